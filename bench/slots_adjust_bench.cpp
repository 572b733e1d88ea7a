// BitMapChange on a camera-like 640 x 480 slot picture against the plain double-precision loop
// of the formulas on the same picture: brightening at level 15 with gains (12, 8, 10), and
// colour reduction at level 3 with gains 10. Both sides give the same bytes (checked before the
// run). Required: ratio >= 4.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adjust_reference.h"
#include "capsupport.h"
#include "ratio_reporter.h"
#include "slots/slots.h"
#include "test_images.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr size_t kPixelBytes = static_cast<size_t>(kW) * kH * 3;

struct Change {
  int level, red, green, blue;
};
constexpr Change kBrighten{15, 12, 8, 10};
constexpr Change kReduce{3, 10, 10, 10};

// The packed DIB of a camera-like frame: header, then the rows bottom-up.
const std::vector<uint8_t> &picture() {
  static const std::vector<uint8_t> dib = [] {
    test_images::Picture p = test_images::photo(kW, kH, 42);
    std::vector<uint8_t> d(40 + kPixelBytes);
    BITMAPINFOHEADER h{40, kW, kH, 1, 24, BI_RGB, static_cast<DWORD>(kPixelBytes), 0, 0, 0, 0};
    std::memcpy(d.data(), &h, 40);
    for (int y = 0; y < kH; ++y)
      std::memcpy(d.data() + 40 + static_cast<size_t>(kH - 1 - y) * kW * 3, p.bgr.data() + static_cast<size_t>(y) * kW * 3,
                  kW * 3);
    Dll_Start_Rtn();
    BitDispInit(nullptr);
    return d;
  }();
  return dib;
}

void put_picture() {
  DisplaySlot &slot = bit_disp_state.slots[0];
  std::memcpy(slot.image, picture().data(), picture().size());
  slot.image_size = static_cast<uint32_t>(picture().size());
}

void ours(benchmark::State &state, Change c) {
  picture();
  for (auto _ : state) {
    state.PauseTiming();
    put_picture();
    state.ResumeTiming();
    BitMapChange(0, c.level, c.red, c.green, c.blue);
  }
  state.SetItemsProcessed(state.iterations());
}

void anchor(benchmark::State &state, Change c) {
  std::vector<uint8_t> dib = picture();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(dib.data(), picture().data(), dib.size());
    state.ResumeTiming();
    adjust_reference::RefAdjust(dib.data() + 40, static_cast<size_t>(kW) * kH, c.level, c.red, c.green, c.blue);
    benchmark::DoNotOptimize(dib.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Both sides must give the same bytes, or the comparison means nothing.
bool same_bytes(Change c) {
  std::vector<uint8_t> ref = picture();
  adjust_reference::RefAdjust(ref.data() + 40, static_cast<size_t>(kW) * kH, c.level, c.red, c.green, c.blue);
  put_picture();
  BitMapChange(0, c.level, c.red, c.green, c.blue);
  return std::memcmp(bit_disp_state.slots[0].image, ref.data(), ref.size()) == 0;
}

void brighten_ours(benchmark::State &s) { ours(s, kBrighten); }
void brighten_anchor(benchmark::State &s) { anchor(s, kBrighten); }
void reduce_ours(benchmark::State &s) { ours(s, kReduce); }
void reduce_anchor(benchmark::State &s) { anchor(s, kReduce); }

}  // namespace

int main(int argc, char **argv) {
  if (!same_bytes(kBrighten) || !same_bytes(kReduce)) {
    std::fprintf(stderr, "BitMapChange and the formulas differ\n");
    return 1;
  }
  bench_support::paired("bitmapchange_level15_gains12_8_10/ours", brighten_ours);
  bench_support::paired("bitmapchange_level15_gains12_8_10/anchor", brighten_anchor);
  bench_support::paired("bitmapchange_level3_gains10/ours", reduce_ours);
  bench_support::paired("bitmapchange_level3_gains10/anchor", reduce_anchor);
  int rc = bench_support::run_all(argc, argv, 4.0);
  Dll_End_Rtn();
  return rc;
}
