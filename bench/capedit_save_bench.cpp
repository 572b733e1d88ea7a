// Opening a library of about 500 MB for editing and saving it unedited (the editor copies it
// twice: into the working copy, then out of it), against two `cp` runs of the same file in the
// same run (library to a copy, that copy to another). Required: ratio >= 0.8. The folder is
// CAP_BENCH_DIR when set (it needs about 2 GB), else the system's temporary folder; the working
// copy goes to the user's temporary folder as always.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capsupport.h"
#include "library_maker.h"
#include "ratio_reporter.h"
#include "test_images.h"
#include "win.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecords = 10000;  // of about 50 KB each

struct Setup {
  fs::path dir;
  uintmax_t bytes;
};

// The library, written once by the format's append rule from a few camera frames.
const Setup &setup() {
  static const Setup s = [] {
    Setup made;
    made.dir = bench_support::fresh_folder("capedit-save-bench");
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(test_images::jpeg_of(test_images::photo(640, 480, 300 + i), 15));
    made.bytes = bench_support::write_library(made.dir / "big.cap", frames, kRecords);
    std::printf("library: %u records, %ju bytes\n", kRecords, made.bytes);
    return made;
  }();
  return s;
}

fs::path work_copy() {
  char temp[1024];
  DWORD n = GetTempPathA(sizeof temp, temp);
  return fs::path(std::string(temp, n < sizeof temp ? n : 0)) / "big.cap";
}

void open_save_ours(benchmark::State &state) {
  const Setup &s = setup();
  std::string folder = s.dir.string();
  for (auto _ : state) {
    // Like the anchor's copies, the working copy and the saved library are new files each time.
    state.PauseTiming();
    fs::remove(s.dir / "saved.cap");
    fs::remove(work_copy());
    state.ResumeTiming();
    if (CapEditOpen(folder.c_str(), "big.cap") != 0) state.SkipWithError("CapEditOpen failed");
    if (CapEditSave(folder.c_str(), "saved.cap") != 0) state.SkipWithError("CapEditSave failed");
    CapEditClose();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
  if (fs::file_size(s.dir / "saved.cap") != s.bytes) state.SkipWithError("saved library differs in size");
  fs::remove(s.dir / "saved.cap");
}

void open_save_anchor(benchmark::State &state) {
  const Setup &s = setup();
  const fs::path big = s.dir / "big.cap", first = s.dir / "copy1.cap", second = s.dir / "copy2.cap";
  const std::string cmd1 = "cp '" + big.string() + "' '" + first.string() + "'";
  const std::string cmd2 = "cp '" + first.string() + "' '" + second.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(first);
    fs::remove(second);
    state.ResumeTiming();
    if (std::system(cmd1.c_str()) != 0 || std::system(cmd2.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
  fs::remove(first);
  fs::remove(second);
}

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("open_save_500MB/ours", open_save_ours)->Iterations(1);
  bench_support::paired("open_save_500MB/anchor", open_save_anchor)->Iterations(1);
  int rc = bench_support::run_all(argc, argv, 0.8);
  fs::remove(work_copy());
  fs::remove_all(setup().dir);
  return rc;
}
