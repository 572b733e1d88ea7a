// Scratch files for the capture library fuzz targets: each process writes its inputs to files of
// its own in the temporary folder, since the readers under test open files by name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "caplib/format.h"
#include "win.h"

namespace caplib_fuzz {

inline const std::filesystem::path &scratch() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("caplib-fuzz-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

inline std::string put(const char *name, const uint8_t *data, size_t size) {
  auto path = scratch() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  return path.string();
}

inline std::vector<uint8_t> get(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void drop(const std::string &path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// A property of the code under test failed: stop with a crash libFuzzer keeps.
inline void require(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n", what);
    __builtin_trap();
  }
}

namespace detail {
inline uint32_t read_bytes(void *ctx, uint32_t offset, uint8_t *buf, uint32_t n) {
  const auto &b = *static_cast<const std::vector<uint8_t> *>(ctx);
  if (offset >= b.size()) return 0;
  uint32_t got = static_cast<uint32_t>(b.size() - offset < n ? b.size() - offset : n);
  std::copy(b.begin() + offset, b.begin() + offset + got, buf);
  return got;
}
inline void count_invariant_problems(void *ctx, const CapProblem &p) {
  if (p.kind != kCapNoJpegMarker && p.kind != kCapTrailingBytes && p.kind != kCapBadCreation) {
    ++*static_cast<uint32_t *>(ctx);
  }
}
}  // namespace detail

// The checker on bytes in memory. *invariant_problems (when given) counts the findings other than
// a missing JPEG marker, trailing bytes and creation fields out of range: the writers copy record
// data and creation fields as they are, so a record that is no JPEG stays one.
inline CapCheckSummary check_bytes(const std::vector<uint8_t> &b, uint32_t *invariant_problems = nullptr) {
  uint32_t count = 0;
  CapCheckSummary s = CapCheck(detail::read_bytes, const_cast<std::vector<uint8_t> *>(&b), static_cast<uint32_t>(b.size()),
                               detail::count_invariant_problems, &count);
  if (invariant_problems != nullptr) *invariant_problems = count;
  return s;
}

// The JPEG data of the counted records read one after the other from offset 28, each whole; stops
// at the first record that does not parse or runs past the end.
inline std::vector<std::vector<uint8_t>> records(const std::vector<uint8_t> &b) {
  std::vector<std::vector<uint8_t>> out;
  CapLibHeader h;
  if (!CapHeaderParse(b.data(), b.size(), &h)) return out;
  size_t at = kCapFirstOffset;
  for (uint32_t n = 0; n < h.record_count; ++n) {
    CapRecordHeader r;
    if (at + kCapRecordHeaderSize > b.size() || !CapRecordParse(b.data() + at, b.size() - at, &r)) break;
    size_t end = at + kCapRecordHeaderSize + r.jpeg_size;
    if (end > b.size()) break;
    out.emplace_back(b.begin() + static_cast<long>(at + kCapRecordHeaderSize), b.begin() + static_cast<long>(end));
    at = end;
  }
  return out;
}

}  // namespace caplib_fuzz
