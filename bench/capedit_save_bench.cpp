// Opening a library of about 1.9 GB for editing and saving it unedited (the editor copies it
// twice: into the working copy, then out of it), against two `cp` runs of the same file in the
// same run (library to a copy, that copy to another), the second copy then put on the disk
// (`sync FILE`), as the save puts its file on the disk before it renames it. Required: ratio >=
// 0.8. Without that flush the anchor would time the disk rather than the copies: on a disk that
// writes 630 MB/s the flush of 1.9 GB alone takes three seconds, twice the two copies in the
// page cache. A row of its own reports the two copies without the flush. cp copies inside the
// kernel (copy_file_range); another row shows the same two copies through a buffer of the
// program's own, as the editor must make them (it reads record by record and writes the
// records it has gathered in its record buffer about a megabyte at a time). The folder is
// CAP_BENCH_DIR when set (it needs about 8 GB), else the system's temporary folder; the working
// copy goes to the edit's own folder in the user's temporary folder as always. The save writes
// beside the destination, flushes that file to the disk and renames it over the destination.
// Every timed run starts with the data of the runs before it on the disk (settle_writes): at this
// size a run that inherits gigabytes of pending write-back is held back for it, which cost
// whichever side came next a third of its speed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "capsupport.h"
#include "library_maker.h"
#include "ratio_reporter.h"
#include "test_images.h"
#include "win.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecords = 34700;  // of about 55 KB each: 1.9 GB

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

// An unedited save gives the library byte for byte: the measured work was the whole work.
bool same_bytes(const fs::path &a, const fs::path &b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return fa.eof() && fb.eof();
}

void open_save_ours(benchmark::State &state) {
  const Setup &s = setup();
  std::string folder = s.dir.string();
  for (auto _ : state) {
    // Like the anchor's copies, the working copy and the saved library are new files each time.
    state.PauseTiming();
    fs::remove(s.dir / "saved.cap");
    bench_support::settle_writes(s.dir);
    state.ResumeTiming();
    if (CapEditOpen(folder.c_str(), "big.cap") != 0) state.SkipWithError("CapEditOpen failed");
    if (CapEditSave(folder.c_str(), "saved.cap") != 0) state.SkipWithError("CapEditSave failed");
    // The close removes the working copy, as the anchor's copies are removed: untimed in both.
    state.PauseTiming();
    CapEditClose();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
  if (!same_bytes(s.dir / "saved.cap", s.dir / "big.cap")) state.SkipWithError("saved library differs from the library");
  fs::remove(s.dir / "saved.cap");
}

// The two cp runs, the second copy flushed to the disk when `flushed`.
void two_cp(benchmark::State &state, bool flushed) {
  const Setup &s = setup();
  const fs::path big = s.dir / "big.cap", first = s.dir / "copy1.cap", second = s.dir / "copy2.cap";
  const std::string cmd1 = "cp '" + big.string() + "' '" + first.string() + "'";
  const std::string cmd2 = "cp '" + first.string() + "' '" + second.string() + "'" +
                           (flushed ? " && sync '" + second.string() + "'" : "");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(first);
    fs::remove(second);
    bench_support::settle_writes(s.dir);
    state.ResumeTiming();
    if (std::system(cmd1.c_str()) != 0 || std::system(cmd2.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
  fs::remove(first);
  fs::remove(second);
}

void open_save_anchor(benchmark::State &state) { two_cp(state, true); }
void two_cp_unflushed(benchmark::State &state) { two_cp(state, false); }

// For comparison, not the anchor: the same two copies through a 1 MB buffer of the program's own
// (read, write), which is how the editor copies by design, against cp's in-kernel copy.
bool copy_through_buffer(const fs::path &from, const fs::path &to, std::vector<uint8_t> *buffer) {
  HANDLE in = CreateFileA(from.string().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileA(to.string().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE;
  for (DWORD got = 1; ok && got > 0;) {
    DWORD put = 0;
    ok = ReadFile(in, buffer->data(), static_cast<DWORD>(buffer->size()), &got, nullptr) &&
         (got == 0 || (WriteFile(out, buffer->data(), got, &put, nullptr) && put == got));
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  return ok;
}

void buffered_copies(benchmark::State &state) {
  const Setup &s = setup();
  const fs::path big = s.dir / "big.cap", first = s.dir / "copy1.cap", second = s.dir / "copy2.cap";
  std::vector<uint8_t> buffer(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(first);
    fs::remove(second);
    bench_support::settle_writes(s.dir);
    state.ResumeTiming();
    if (!copy_through_buffer(big, first, &buffer) || !copy_through_buffer(first, second, &buffer)) {
      state.SkipWithError("copy failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
  fs::remove(first);
  fs::remove(second);
}

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("open_save_1.9GB/ours", open_save_ours)->Iterations(1);
  bench_support::paired("open_save_1.9GB/anchor", open_save_anchor)->Iterations(1);
  // Reported, not required: the fastest of ten, like the pair's sides.
  const std::pair<const char *, void (*)(benchmark::State &)> reported[] = {
      {"two_cp_without_the_flush", two_cp_unflushed}, {"two_copies_through_a_1MB_buffer", buffered_copies}};
  for (const auto &[name, run] : reported) {
    benchmark::RegisterBenchmark(name, run)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(1)
        ->Repetitions(10)
        ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true);
  }
  int rc = bench_support::run_all(argc, argv, 0.8);
  fs::remove_all(setup().dir);
  return rc;
}
