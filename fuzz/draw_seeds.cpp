// Seeds for the slot and viewer fuzz targets: BMP files of a few layouts, camera-like JPEGs,
// and small libraries holding real JPEG frames.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "caplib/format.h"
#include "test_images.h"

namespace fs = std::filesystem;
using test_images::Bytes;

namespace {

// The stream is a temporary, so the file is flushed and closed by the end of the statement.
void write(const fs::path &dir, const std::string &name, const Bytes &b) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                    static_cast<std::streamsize>(b.size()));
}

// Builds the file in memory. h carries the state from one record to the next: each plan starts
// from the header the previous one left, so records must be added to the bytes in the same order,
// header then data, with no gap. An empty list gives a header alone.
Bytes library_of(const std::vector<Bytes> &jpegs) {
  CapLibHeader h = CapHeaderEmpty(2024, 7, 3, 9, 5);
  Bytes file(kCapHeaderSize);
  int i = 0;
  for (const Bytes &j : jpegs) {
    uint8_t ts[kCapTimeStampSize];
    char label[32];
    // The seconds count up from 09:05:00, in the hour and minute the header was created with.
    std::snprintf(label, sizeof label, "2024/07/03 09:05:%02d", i++);
    CapTimeStampFromLabel(label, ts);
    CapRecordHeader r;
    CapLibHeader after;
    CapAppendPlan(h, static_cast<uint32_t>(j.size()), ts, &r, &after);
    uint8_t raw[kCapRecordHeaderSize];
    CapRecordFormat(r, raw);
    file.insert(file.end(), raw, raw + kCapRecordHeaderSize);
    file.insert(file.end(), j.begin(), j.end());
    h = after;
  }
  // The header goes in last, over the space reserved at the front, because its record count and
  // end offset are final only after the last record.
  CapHeaderFormat(h, file.data());
  return file;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_draw_seeds CORPUS_DIR\n");
    return 2;
  }
  fs::path corpus = argv[1];
  test_images::Picture small = test_images::photo(24, 16, 1), tiny = test_images::photo(5, 3, 2);
  write(corpus / "fuzz_slots_bmp", "bmp24.bmp", test_images::make_bmp(small));
  // A row of 5 pixels takes 15 bytes and is padded to 16, while the 24-pixel rows take 72 and need
  // no padding.
  write(corpus / "fuzz_slots_bmp", "bmp24_odd.bmp", test_images::make_bmp(tiny));
  test_images::BmpLayout top_down;
  top_down.top_down = true;
  write(corpus / "fuzz_slots_bmp", "bmp24_top_down.bmp", test_images::make_bmp(small, top_down));
  Bytes j1 = test_images::jpeg_of(small, 20), j2 = test_images::jpeg_of(tiny, 40);
  write(corpus / "fuzz_slots_jpeg", "small.jpg", j1);
  write(corpus / "fuzz_slots_jpeg", "tiny.jpg", j2);
  write(corpus / "fuzz_viewer", "one.cap", library_of({j1}));
  // The small frame on both sides of the tiny one makes the picture size change in each direction
  // between neighbouring records.
  write(corpus / "fuzz_viewer", "three.cap", library_of({j1, j2, j1}));
  write(corpus / "fuzz_viewer", "empty.cap", library_of({}));
  return 0;
}
