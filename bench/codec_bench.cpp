// The codec's decode and encode of a 640 x 480 camera frame against libjpeg-turbo's own
// tjDecompress2/tjCompress2 on the same bytes, with the same output layout (24-bit BGR rows,
// bottom-up, padded to 4 bytes) and the same quality and subsampling. Anchor handles are made
// once, as a caller that owns its handles would; the codec's are its own per-thread ones.
// The "fresh_handle" rows show what making a handle per call would cost.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <vector>

#include "capjpeg.h"
#include "ratio_reporter.h"
#include "test_images.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kSetting = 40;  // what the slot store uses: quality 60
constexpr int kQuality = 100 - kSetting;
constexpr size_t kPitch = (kWidth * 3 + 3) / 4 * 4;
constexpr size_t kBmpBytes = 54 + kPitch * kHeight;

struct Frame {
  test_images::Bytes bmp;   // BMP file image, 24-bit bottom-up
  test_images::Bytes jpeg;  // the codec's JPEG of it
};

const Frame &frame() {
  static const Frame f = [] {
    Frame made;
    const test_images::Picture p = test_images::photo(kWidth, kHeight, 2024);
    made.bmp = test_images::make_bmp(p);
    made.jpeg = test_images::jpeg_of(p, kSetting);
    return made;
  }();
  return f;
}

void set_throughput(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
}

void decode_ours(benchmark::State &state) {
  const Frame &f = frame();
  std::vector<unsigned char> out(kBmpBytes);
  for (auto _ : state) {
    const int32_t n = JpegDecodeBounded(f.jpeg.data(), static_cast<int32_t>(f.jpeg.size()), out.data(),
                                        static_cast<int32_t>(out.size()));
    if (n != static_cast<int32_t>(kBmpBytes)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  set_throughput(state);
}

void decode_anchor(benchmark::State &state) {
  const Frame &f = frame();
  std::vector<unsigned char> out(kBmpBytes);
  tjhandle handle = tjInitDecompress();
  for (auto _ : state) {
    if (tjDecompress2(handle, f.jpeg.data(), f.jpeg.size(), out.data() + 54, kWidth, kPitch, kHeight, TJPF_BGR,
                      TJFLAG_BOTTOMUP) != 0)
      state.SkipWithError("tjDecompress2 failed");
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(handle);
  set_throughput(state);
}

void encode_ours(benchmark::State &state) {
  const Frame &f = frame();
  std::vector<unsigned char> out(CAPJPEG_ENCODE_DEFAULT_CAPACITY);
  for (auto _ : state) {
    const int32_t n = JpegEncodeBounded(kSetting, f.bmp.data(), static_cast<int32_t>(f.bmp.size()), out.data(),
                                        static_cast<int32_t>(out.size()));
    if (n <= 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  set_throughput(state);
}

void encode_anchor(benchmark::State &state) {
  const Frame &f = frame();
  std::vector<unsigned char> out(tjBufSize(kWidth, kHeight, TJSAMP_420));
  tjhandle handle = tjInitCompress();
  for (auto _ : state) {
    unsigned char *dest = out.data();
    unsigned long size = 0;
    if (tjCompress2(handle, f.bmp.data() + 54, kWidth, kPitch, kHeight, TJPF_BGR, &dest, &size, TJSAMP_420, kQuality,
                    TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC) != 0)
      state.SkipWithError("tjCompress2 failed");
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(handle);
  set_throughput(state);
}

// The anchors again, with a handle made and destroyed around every call.
void decode_fresh_handle(benchmark::State &state) {
  const Frame &f = frame();
  std::vector<unsigned char> out(kBmpBytes);
  for (auto _ : state) {
    tjhandle handle = tjInitDecompress();
    if (tjDecompress2(handle, f.jpeg.data(), f.jpeg.size(), out.data() + 54, kWidth, kPitch, kHeight, TJPF_BGR,
                      TJFLAG_BOTTOMUP) != 0)
      state.SkipWithError("tjDecompress2 failed");
    tjDestroy(handle);
    benchmark::DoNotOptimize(out.data());
  }
  set_throughput(state);
}

void encode_fresh_handle(benchmark::State &state) {
  const Frame &f = frame();
  std::vector<unsigned char> out(tjBufSize(kWidth, kHeight, TJSAMP_420));
  for (auto _ : state) {
    tjhandle handle = tjInitCompress();
    unsigned char *dest = out.data();
    unsigned long size = 0;
    if (tjCompress2(handle, f.bmp.data() + 54, kWidth, kPitch, kHeight, TJPF_BGR, &dest, &size, TJSAMP_420, kQuality,
                    TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC) != 0)
      state.SkipWithError("tjCompress2 failed");
    tjDestroy(handle);
    benchmark::DoNotOptimize(out.data());
  }
  set_throughput(state);
}

}  // namespace

int main(int argc, char **argv) {
  const struct {
    const char *name;
    void (*run)(benchmark::State &);
  } pairs[] = {{"decode_640x480/ours", decode_ours},
                {"decode_640x480/anchor", decode_anchor},
                {"encode_640x480/ours", encode_ours},
                {"encode_640x480/anchor", encode_anchor}};
  for (const auto &b : pairs) bench_support::paired(b.name, b.run);
  benchmark::RegisterBenchmark("decode_640x480_fresh_handle", decode_fresh_handle)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("encode_640x480_fresh_handle", encode_fresh_handle)->Unit(benchmark::kMicrosecond);
  return bench_support::run_all(argc, argv, 0.95);
}
