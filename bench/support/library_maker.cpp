/*
 * Prepares the files that benchmarks read: it writes a library record by record, flushes pending
 * writes to disk and makes a folder of its own for each process. The library is built by chaining,
 * where the header state after one record is the input for planning the next. Only the last state
 * in that chain describes the whole file.
 */
#include "library_maker.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "caplib/format.h"
#include "win.h"

namespace bench_support {

uintmax_t write_library(const std::filesystem::path &path, const std::vector<std::vector<uint8_t>> &frames,
                        uint32_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  CapLibHeader h = CapHeaderEmpty(2024, 7, 3, 10, 15);
  // One buffer serves both kinds of header, so the library header must not be longer than a record
  // header.
  uint8_t bytes[kCapRecordHeaderSize];
  CapHeaderFormat(h, bytes);
  // This first header only reserves the space; it is overwritten once the last record is planned.
  out.write(reinterpret_cast<const char *>(bytes), kCapHeaderSize);
  const uint8_t ts[kCapTimeStampSize] = {'2', '0', '2', '4'};
  for (uint32_t i = 0; i < count; ++i) {
    // The frames repeat in turn: with 3 frames, record 4 holds frame 1. The list must not be empty
    // unless count is 0.
    const auto &f = frames[i % frames.size()];
    CapRecordHeader r;
    CapLibHeader after;
    CapAppendPlan(h, static_cast<uint32_t>(f.size()), ts, &r, &after);
    CapRecordFormat(r, bytes);
    out.write(reinterpret_cast<const char *>(bytes), kCapRecordHeaderSize);
    out.write(reinterpret_cast<const char *>(f.data()), static_cast<std::streamsize>(f.size()));
    h = after;
  }
  CapHeaderFormat(h, bytes);
  out.seekp(0);
  out.write(reinterpret_cast<const char *>(bytes), kCapHeaderSize);
  // Closing flushes the stream, so file_size below sees every byte written.
  out.close();
  return std::filesystem::file_size(path);
}

void settle_writes(const std::filesystem::path &dir) {
  const std::string cmd = "sync -f '" + dir.string() + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sync -f failed\n");
}

std::filesystem::path fresh_folder(const char *stem) {
  const char *base = std::getenv("CAP_BENCH_DIR");
  std::filesystem::path dir = std::filesystem::path(base != nullptr ? base : std::filesystem::temp_directory_path().string()) /
                              (std::string(stem) + "-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace bench_support
