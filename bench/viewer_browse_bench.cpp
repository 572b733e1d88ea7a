// Browsing deep into a library of 87,402 records (an hour and a half of a camera) with DspJpgLib,
// against showing record 1 of the same library, which needs no walk: stepping on one record
// at a time from record 80,000, stepping back one at a time from there, and records anywhere
// after the library was walked once. Required: each within 2x of record 1 (ratio >= 0.5). The
// frames are camera-like 160 x 120 JPEGs, so that the decode and draw that every show pays
// stay small beside what the walk would cost. The folder is CAP_BENCH_DIR when set (about
// 500 MB), else the system's temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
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

constexpr uint32_t kRecords = 87402;
constexpr uint32_t kDeep = 80000;

LRESULT CALLBACK pane_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

struct Setup {
  fs::path dir;
  std::string folder;
  HWND text;
};

const Setup &setup() {
  static const Setup s = [] {
    Setup made;
    made.dir = bench_support::fresh_folder("viewer-browse-bench");
    made.folder = made.dir.string();
    std::vector<test_images::Bytes> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(test_images::jpeg_of(test_images::photo(160, 120, 300 + i), 20));
    uintmax_t bytes = bench_support::write_library(made.dir / "lib.cap", frames, kRecords);
    std::printf("library: %u records, %ju bytes\n", kRecords, bytes);
    WNDCLASSA wc{};
    wc.lpfnWndProc = pane_proc;
    wc.lpszClassName = "BrowsePane";
    RegisterClassA(&wc);
    HWND panes[2];
    for (HWND &w : panes)
      w = CreateWindowExA(0, "BrowsePane", "", WS_POPUP | WS_VISIBLE, 0, 0, 160, 120, nullptr, nullptr, nullptr, nullptr);
    made.text = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    Dll_Start_Rtn();
    JpgDispInit(panes[0], panes[1]);
    return made;
  }();
  return s;
}

bool show(uint32_t n) {
  const Setup &s = setup();
  return DspJpgLib(0, s.folder.c_str(), "lib.cap", static_cast<int32_t>(n), s.text) == 1;
}

void record_one(benchmark::State &state) {
  for (auto _ : state)
    if (!show(1)) {
      state.SkipWithError("DspJpgLib failed");
      break;
    }
}

// Shows the records that `next` gives, one per iteration, after showing `start` once untimed.
template <typename Next>
void browse(benchmark::State &state, uint32_t start, Next next) {
  if (!show(start)) state.SkipWithError("DspJpgLib failed");
  uint32_t n = start;
  for (auto _ : state) {
    n = next(n);
    if (!show(n)) {
      state.SkipWithError("DspJpgLib failed");
      break;
    }
  }
}

void step_on(benchmark::State &state) {
  browse(state, kDeep, [](uint32_t n) { return n < kRecords ? n + 1 : kDeep; });
}

void step_back(benchmark::State &state) {
  browse(state, kRecords, [](uint32_t n) { return n > kDeep ? n - 1 : kRecords; });
}

void anywhere(benchmark::State &state) {
  // The walk to the last record passes every other one.
  browse(state, kRecords, [](uint32_t n) { return 1 + static_cast<uint32_t>((uint64_t{n} * 48271u + 11) % kRecords); });
}

}  // namespace

int main(int argc, char **argv) {
  setup();
  bench_support::paired("dsp_jpg_lib_next_after_n/ours", step_on);
  bench_support::paired("dsp_jpg_lib_next_after_n/anchor", record_one);
  bench_support::paired("dsp_jpg_lib_previous_after_n/ours", step_back);
  bench_support::paired("dsp_jpg_lib_previous_after_n/anchor", record_one);
  bench_support::paired("dsp_jpg_lib_any_after_a_walk/ours", anywhere);
  bench_support::paired("dsp_jpg_lib_any_after_a_walk/anchor", record_one);
  int rc = bench_support::run_all(argc, argv, 0.5);
  Dll_End_Rtn();
  fs::remove_all(setup().dir);
  return rc;
}
