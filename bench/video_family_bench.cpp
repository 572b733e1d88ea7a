// The video family's own code against anchors that need no other program, so that the same
// ratios come from the Linux build and from the 32-bit DLL under Wine (bench/run-wine.sh):
// - compress_640x480: our Microsoft Video 1 compressor on one thread (msv1_encode_frame, key
//   frame every 7) against one plain pass over the same frames that sums the squared
//   differences to the frame before (the least any delta coder reads and computes);
// - export_640x480: CapToAviConv of the frames (through capwin natively, through the platform's
//   AVIFile and our registered driver under Wine) against decoding their JPEGs alone, the floor
//   of the export.
// - compress_640x480_heavy_noise: the same pair on the same picture under heavy noise (sigma
//   about 37), where nearly every block is fitted in two and in eight colours.
// Frames: a photographic picture (the codec tests' maker) with fresh noise in every frame, at
// 640 x 480. Reported, not required: what matters is how the 32-bit ratios compare.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capjpeg.h"
#include "capsupport.h"
#include "caplib_fixtures.h"
#include "ratio_reporter.h"
#include "test_images.h"
#include "test_support.h"
#include "video/avi_export.h"
#include "vfw/msvideo1_encoder.h"

namespace {

constexpr int kW = 640, kH = 480, kFrames = 28;

struct Fixture {
  test_support::ScratchDir dir;
  std::vector<std::vector<uint8_t>> pixels;  // bottom row first, rows of kW x 3
  std::vector<std::vector<uint8_t>> noisy;   // the same under heavy noise
  std::vector<caplib_test::Frame> records;
  std::string library, avi;
  Fixture() {
    const test_images::Picture photo = test_images::photo(kW, kH, 7);
    uint32_t state = 99, heavy_state = 7;
    // Each pixel value moved by ((lcg >> shift) & mask) - half, clamped; lcg steps once a value.
    auto noised = [&photo](uint32_t &lcg, int shift, unsigned mask, int half) {
      test_images::Picture p = photo;
      for (uint8_t &v : p.bgr) {
        lcg = lcg * 1664525u + 1013904223u;
        const int x = v + static_cast<int>((lcg >> shift) & mask) - half;
        v = static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
      }
      return p;
    };
    auto bottom_up = [](const test_images::Picture &p) {
      std::vector<uint8_t> rows(static_cast<std::size_t>(kW) * kH * 3);
      for (int y = 0; y < kH; ++y)
        std::memcpy(rows.data() + static_cast<std::size_t>(kH - 1 - y) * kW * 3,
                    p.bgr.data() + static_cast<std::size_t>(y) * kW * 3, kW * 3);
      return rows;
    };
    for (int i = 0; i < kFrames; ++i) {
      const test_images::Picture p = noised(state, 28, 7, 3);  // about sigma 2
      pixels.push_back(bottom_up(p));
      records.push_back({"2024-07-03 10:15:00", test_images::jpeg_of(p, 40)});
      noisy.push_back(bottom_up(noised(heavy_state, 24, 127, 64)));  // about sigma 37
    }
    library = dir.file("family.cap");
    avi = dir.file("family.avi");
    test_support::write_file(library, caplib_test::BuildLibrary(records));
    Dll_Start_Rtn();
    CapAviInit();
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void compress(benchmark::State &state, const std::vector<std::vector<uint8_t>> &frames) {
  capwin::Msv1Encoder e;
  e.threads = 1;
  capwin::msv1_encoder_init(e, kW, kH, 6500);
  std::vector<uint8_t> out(capwin::msv1_max_frame_bytes(kW, kH));
  for (auto _ : state)
    for (int i = 0; i < kFrames; ++i)
      benchmark::DoNotOptimize(capwin::msv1_encode_frame(e, frames[i].data(), kW * 3, i % 7 == 0, out.data()));
}
void compress_ours(benchmark::State &state) { compress(state, fixture().pixels); }
void compress_noisy_ours(benchmark::State &state) { compress(state, fixture().noisy); }

// The anchor's pass, kept scalar in every build so that both builds time the same code.
__attribute__((noinline, optimize("no-tree-vectorize"))) uint64_t squared_differences(const uint8_t *a,
                                                                                      const uint8_t *b,
                                                                                      std::size_t n) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int d = a[i] - b[i];
    sum += static_cast<uint64_t>(d * d);
  }
  return sum;
}

void differences(benchmark::State &state, const std::vector<std::vector<uint8_t>> &frames) {
  for (auto _ : state)
    for (int i = 0; i < kFrames; ++i)
      benchmark::DoNotOptimize(
          squared_differences(frames[i].data(), frames[i == 0 ? kFrames - 1 : i - 1].data(), frames[i].size()));
}
void compress_anchor(benchmark::State &state) { differences(state, fixture().pixels); }
void compress_noisy_anchor(benchmark::State &state) { differences(state, fixture().noisy); }

void export_ours(benchmark::State &state) {
  Fixture &f = fixture();
  for (auto _ : state)
    if (CapToAviConv(nullptr, f.library.c_str(), f.avi.c_str(), nullptr, 0, 10, 0) != 0)
      state.SkipWithError("CapToAviConv failed (no Microsoft Video 1 compressor?)");
}

void export_anchor(benchmark::State &state) {
  Fixture &f = fixture();
  std::vector<uint8_t> image(kAviFrameBufferSize);
  for (auto _ : state)
    for (const caplib_test::Frame &r : f.records)
      benchmark::DoNotOptimize(JpegDecodeBounded(r.jpeg.data(), static_cast<int32_t>(r.jpeg.size()), image.data(),
                                                 static_cast<int32_t>(image.size())));
}

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("compress_640x480/ours", compress_ours);
  bench_support::paired("compress_640x480/anchor", compress_anchor);
  bench_support::paired("compress_640x480_heavy_noise/ours", compress_noisy_ours);
  bench_support::paired("compress_640x480_heavy_noise/anchor", compress_noisy_anchor);
  bench_support::paired("export_640x480/ours", export_ours)->Repetitions(5);
  bench_support::paired("export_640x480/anchor", export_anchor)->Repetitions(5);
  fixture();
  const int rc = bench_support::run_all(argc, argv, 0.0);
  CapAviEnd();
  Dll_End_Rtn();
  return rc;
}
