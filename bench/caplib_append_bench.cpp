// The hourly writer against a plain loop that opens the file, appends the same bytes and closes it
// once per frame, both through the same file calls, with camera-like 640 x 480 JPEG frames. The
// writer opens up to three times per frame by design (header read, and append; a create at the
// hour's turn): it must cost nothing beyond that. Required: ratio >= 0.5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "caplib/format.h"
#include "caplib/hourly.h"
#include "ratio_reporter.h"
#include "test_images.h"
#include "win.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 16;
constexpr uintmax_t kRestartBytes = 256u << 20;  // start a new file past this, outside the timing

struct Setup {
  fs::path dir;
  std::vector<test_images::Bytes> frames;  // JPEGs of distinct photos, about 40-60 KB each
};

const Setup &setup() {
  static const Setup s = [] {
    Setup made;
    made.dir = fs::temp_directory_path() / "caplib-append-bench";
    fs::remove_all(made.dir);
    fs::create_directories(made.dir);
    for (int i = 0; i < kFrames; ++i) {
      made.frames.push_back(test_images::jpeg_of(test_images::photo(640, 480, 100 + i), 15));
    }
    std::printf("frames: %zu to %zu bytes\n", made.frames.front().size(), made.frames.back().size());
    return made;
  }();
  return s;
}

void restart_if_large(benchmark::State &state, const fs::path &file) {
  std::error_code ec;
  if (fs::file_size(file, ec) < kRestartBytes || ec) return;
  state.PauseTiming();
  fs::remove(file, ec);
  state.ResumeTiming();
}

void append_ours(benchmark::State &state) {
  const Setup &s = setup();
  std::string folder = s.dir.string();
  fs::path file = s.dir / "CAPJPGLIB0.cap";
  fs::remove(file);
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const auto &f = s.frames[i++ % kFrames];
    if (JpgLibAppend(folder.c_str(), 0, "2024/07/03 10:15:00", f.data(), static_cast<uint32_t>(f.size())) != 1) {
      state.SkipWithError("JpgLibAppend failed");
      break;
    }
    bytes += f.size() + kCapRecordHeaderSize;
    restart_if_large(state, file);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void append_anchor(benchmark::State &state) {
  const Setup &s = setup();
  fs::path file = s.dir / "plain.bin";
  fs::remove(file);
  std::string path = file.string();
  uint8_t record[kCapRecordHeaderSize] = {};
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const auto &f = s.frames[i++ % kFrames];
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    SetFilePointer(h, 0, nullptr, FILE_END);
    WriteFile(h, record, sizeof record, &put, nullptr);
    WriteFile(h, f.data(), static_cast<DWORD>(f.size()), &put, nullptr);
    CloseHandle(h);
    bytes += f.size() + kCapRecordHeaderSize;
    restart_if_large(state, file);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("hourly_append_640x480/ours", append_ours);
  bench_support::paired("hourly_append_640x480/anchor", append_anchor);
  int rc = bench_support::run_all(argc, argv, 0.5);
  fs::remove_all(setup().dir);
  return rc;
}
