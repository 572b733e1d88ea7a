// CapLibAdd of a library of about 1.9 GB into an empty one, against `cp` of the same file in the
// same run. Required: ratio >= 0.8. The folder is CAP_BENCH_DIR when set (it needs about 6 GB),
// else the system's temporary folder. Every timed run starts with the data of the runs before it
// on the disk (settle_writes), so that neither side is held back for the other's write-back.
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

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecords = 34700;  // of about 55 KB each: 1.9 GB

struct Setup {
  fs::path dir;
  fs::path source;
  uintmax_t bytes;
};

// The source library, written once by the format module's rule from a few camera frames.
const Setup &setup() {
  static const Setup s = [] {
    Setup made;
    made.dir = bench_support::fresh_folder("caplib-merge-bench");
    made.source = made.dir / "source.cap";
    std::vector<test_images::Bytes> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(test_images::jpeg_of(test_images::photo(640, 480, 200 + i), 15));
    made.bytes = bench_support::write_library(made.source, frames, kRecords);
    std::printf("source: %u records, %ju bytes\n", kRecords, made.bytes);
    return made;
  }();
  return s;
}

void merge_ours(benchmark::State &state) {
  const Setup &s = setup();
  std::string folder = s.dir.string();
  fs::path dest = s.dir / "dest.cap";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dest);
    if (CaplibCreat(dest.string().c_str()) != 0) state.SkipWithError("CaplibCreat failed");
    bench_support::settle_writes(s.dir);
    state.ResumeTiming();
    if (CapLibAdd(folder.c_str(), "source.cap", folder.c_str(), "dest.cap") != 0) state.SkipWithError("CapLibAdd failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
  fs::remove(dest);
}

void merge_anchor(benchmark::State &state) {
  const Setup &s = setup();
  fs::path dest = s.dir / "copy.cap";
  std::string cmd = "cp '" + s.source.string() + "' '" + dest.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dest);
    bench_support::settle_writes(s.dir);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
  fs::remove(dest);
}

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("merge_1.9GB/ours", merge_ours)->Iterations(1);
  bench_support::paired("merge_1.9GB/anchor", merge_anchor)->Iterations(1);
  int rc = bench_support::run_all(argc, argv, 0.8);
  fs::remove_all(setup().dir);
  return rc;
}
