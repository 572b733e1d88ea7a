// The codec's decode and encode of a 640 x 480 camera frame against libjpeg-turbo's own
// tjDecompress2/tjCompress2 on the same bytes, with the same output layout (24-bit BGR rows,
// bottom-up, padded to 4 bytes) and the same quality and subsampling. Anchor handles are made
// once; the codec makes one per call. The "fresh_handle" rows are the anchors with a handle
// made per call too: what that choice costs.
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

// The anchors keep one handle for the run, as a caller that owns its handles would, or with
// `fresh` make and destroy one around every call.
void decode_with_turbojpeg(benchmark::State &state, bool fresh) {
  const Frame &f = frame();
  std::vector<unsigned char> out(kBmpBytes);
  tjhandle handle = fresh ? nullptr : tjInitDecompress();
  for (auto _ : state) {
    tjhandle h = fresh ? tjInitDecompress() : handle;
    if (tjDecompress2(h, f.jpeg.data(), f.jpeg.size(), out.data() + 54, kWidth, kPitch, kHeight, TJPF_BGR,
                      TJFLAG_BOTTOMUP) != 0)
      state.SkipWithError("tjDecompress2 failed");
    if (fresh) tjDestroy(h);
    benchmark::DoNotOptimize(out.data());
  }
  if (!fresh) tjDestroy(handle);
  set_throughput(state);
}

void encode_with_turbojpeg(benchmark::State &state, bool fresh) {
  const Frame &f = frame();
  std::vector<unsigned char> out(tjBufSize(kWidth, kHeight, TJSAMP_420));
  tjhandle handle = fresh ? nullptr : tjInitCompress();
  for (auto _ : state) {
    tjhandle h = fresh ? tjInitCompress() : handle;
    unsigned char *dest = out.data();
    unsigned long size = 0;
    if (tjCompress2(h, f.bmp.data() + 54, kWidth, kPitch, kHeight, TJPF_BGR, &dest, &size, TJSAMP_420, kQuality,
                    TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC) != 0)
      state.SkipWithError("tjCompress2 failed");
    if (fresh) tjDestroy(h);
    benchmark::DoNotOptimize(out.data());
  }
  if (!fresh) tjDestroy(handle);
  set_throughput(state);
}

void decode_anchor(benchmark::State &state) { decode_with_turbojpeg(state, false); }
void decode_fresh_handle(benchmark::State &state) { decode_with_turbojpeg(state, true); }
void encode_anchor(benchmark::State &state) { encode_with_turbojpeg(state, false); }
void encode_fresh_handle(benchmark::State &state) { encode_with_turbojpeg(state, true); }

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
