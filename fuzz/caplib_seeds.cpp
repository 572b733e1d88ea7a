// Writes the seed corpora of the capture library fuzz targets into <folder>/<target>/: libraries
// made by the writers themselves (CaplibCreat, the hourly writer, CapLibAdd), and the same cut
// short or with bytes after their end, as a writer killed halfway leaves them.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "capsupport.h"
#include "caplib/hourly.h"
#include "caplib_fuzz_files.h"
#include "seed_files.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Byte i is i * 31 + seed modulo 256, so frames made with different seeds differ; byte 2 with seed
// 1 is 63. Below 4 bytes the start and end markers would overlap or fall outside the buffer, so
// they are left out.
Bytes fake_jpeg(uint32_t size, uint32_t seed) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed);
  if (size >= 4) b[0] = 0xFF, b[1] = 0xD8, b[size - 2] = 0xFF, b[size - 1] = 0xD9;
  return b;
}

// Libraries made by the writers, by name.
std::vector<std::pair<std::string, Bytes>> made_libraries(const fs::path &work) {
  std::vector<std::pair<std::string, Bytes>> libs;
  std::string folder = work.string();
  CaplibCreat((work / "empty.cap").string().c_str());
  libs.emplace_back("empty", caplib_fuzz::get((work / "empty.cap").string()));
  // The frames are 53, 66 and 79 bytes long, so records differ in length as well as content.
  for (uint32_t i = 1; i <= 3; ++i) {
    Bytes f = fake_jpeg(40 + i * 13, i);
    JpgLibAppend(folder.c_str(), 0, "2024/07/03 10:15:00", f.data(), static_cast<uint32_t>(f.size()));
  }
  Bytes three = caplib_fuzz::get((work / "CAPJPGLIB0.cap").string());
  libs.emplace_back("hourly3", three);
  CaplibCreat((work / "merged.cap").string().c_str());
  CapLibAdd(folder.c_str(), "CAPJPGLIB0.cap", folder.c_str(), "merged.cap");
  // The second pass adds the same three records to a destination that already holds some, which
  // gives six.
  CapLibAdd(folder.c_str(), "CAPJPGLIB0.cap", folder.c_str(), "merged.cap");
  libs.emplace_back("merged6", caplib_fuzz::get((work / "merged.cap").string()));
  if (three.size() > 40) {
    // Twenty bytes off the end fall within the last frame's 79, so the header still counts a
    // record that is no longer whole.
    libs.emplace_back("cut", Bytes(three.begin(), three.end() - 20));
    Bytes trailing = three;
    // The 46 bytes copied from offset 28 are fewer than the first frame's 53, so the tail is the
    // beginning of a record, never a whole one.
    trailing.insert(trailing.end(), three.begin() + 28, three.begin() + 28 + 36 + 10);
    libs.emplace_back("trailing", trailing);
  }
  libs.emplace_back("short", Bytes(three.begin(), three.begin() + 20));
  return libs;
}

}  // namespace

int main(int argc, char **argv) {
  fs::path root;
  if (!fuzz_seeds::corpus_folder(argc, argv, &root)) return 2;
  const fs::path work = caplib_fuzz::scratch() / "seeds";
  // The hourly writer appends to a library it finds, so leftovers here would change the record
  // counts.
  fs::remove_all(work);
  fs::create_directories(work);
  auto libs = made_libraries(work);
  // Four libraries are added unconditionally and two more only when the hourly one exceeds 40
  // bytes, so fewer than 5 means that writer failed.
  bool ok = libs.size() >= 5;
  for (const char *target :
       {"fuzz_caplib_format", "fuzz_caplib_inspect", "fuzz_caplib_tool", "fuzz_caplib_hourly", "fuzz_serve_library"}) {
    fs::create_directories(root / target);
    for (const auto &[name, bytes] : libs) ok &= fuzz_seeds::write(root / target / name, bytes);
  }
  // Merge inputs: a 4-byte source length, the source, the destination.
  fs::create_directories(root / "fuzz_caplib_merge");
  for (const auto &[sname, source] : libs) {
    for (const auto &[dname, dest] : libs) {
      // Lowest byte first, as the merge target reads it: the 20-byte "short" gives 14 00 00 00 in
      // hex.
      Bytes input = {static_cast<uint8_t>(source.size()), static_cast<uint8_t>(source.size() >> 8),
                     static_cast<uint8_t>(source.size() >> 16), static_cast<uint8_t>(source.size() >> 24)};
      input.insert(input.end(), source.begin(), source.end());
      input.insert(input.end(), dest.begin(), dest.end());
      ok &= fuzz_seeds::write(root / "fuzz_caplib_merge" / (sname + "_into_" + dname), input);
    }
  }
  fs::remove_all(caplib_fuzz::scratch());
  if (!ok) std::fprintf(stderr, "caplib seeds: a seed could not be made or written\n");
  return ok ? 0 : 1;
}
