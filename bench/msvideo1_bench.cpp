// Our Microsoft Video 1 compressor behind capwin's AVIFile against ffmpeg's msvideo1 encoder on
// the same 200 camera-like 640 x 480 frames, single thread, one key frame every 7 on both sides
// (ours: AVICOMPRESSF_KEYFRAMES with 7, quality 6500 as the AVI export uses; ffmpeg:
// -keyint_min 6). Each iteration turns all 200 frames into an AVI file, so the ratio is the
// ratio of frames per second. The anchor's time includes starting ffmpeg and reading the raw
// frames from a file already in the page cache (about 0.2 s of its 4-6 s).
//
// Afterwards both files are decoded by ffmpeg and compared with the frames: the run fails unless
// ours reaches at least ffmpeg's PSNR with at most 1.1 x its bytes, and at least 10 x its speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "avi_test_support.h"
#include "camera_frames.h"
#include "capwin.h"
#include "ratio_reporter.h"
#include "video_score.h"
#include "test_support.h"
#include "vfw/msvideo1_encoder.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 200;

struct Fixture {
  test_support::ScratchDir dir;
  std::vector<std::vector<uint8_t>> frames;  // DIB pixels, bottom row first
  std::string raw, ours, anchor;
  Fixture() {
    for (int i = 0; i < kFrames; ++i) frames.push_back(camera_frames::frame(kWidth, kHeight, i));
    raw = dir.file("frames.bgr");
    ours = dir.file("ours.avi");
    anchor = dir.file("ffmpeg.avi");
    std::ofstream out(raw, std::ios::binary);
    for (const auto &f : frames)  // rawvideo is top row first
      for (int y = kHeight - 1; y >= 0; --y)
        out.write(reinterpret_cast<const char *>(f.data() + static_cast<std::size_t>(y) * kWidth * 3), kWidth * 3);
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

avi_test::StreamSetup setup() {
  avi_test::StreamSetup s;
  s.width = kWidth;
  s.height = kHeight;
  s.rate = 10;
  s.quality = 6500;
  s.key_every = 7;
  s.flags = AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES;
  return s;
}

void frames_per_second(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations() * kFrames);
}

bool write_ours() {
  Fixture &f = fixture();
  static const std::vector<long> positions = [] {
    std::vector<long> p;
    for (int i = 0; i < kFrames; ++i) p.push_back(i);
    return p;
  }();
  return avi_test::write_msvc(f.ours, setup(), f.frames, positions) == AVIERR_OK;
}

bool write_anchor() {
  Fixture &f = fixture();
  return bench_support::run_ffmpeg("ffmpeg -v error -y -threads 1 -f rawvideo -pix_fmt bgr24 -s 640x480 -r 10 -i '" +
                                   f.raw + "' -c:v msvideo1 -keyint_min 6 '" + f.anchor + "'");
}

void avi_ours(benchmark::State &state) {
  for (auto _ : state)
    if (!write_ours()) state.SkipWithError("AVIFile failed");
  frames_per_second(state);
}

void avi_anchor(benchmark::State &state) {
  for (auto _ : state)
    if (!write_anchor()) state.SkipWithError("ffmpeg failed");
  frames_per_second(state);
}

// The compressor alone, without AVIFile and the file: where the time of our side goes.
void compress_only(benchmark::State &state) {
  Fixture &f = fixture();
  capwin::Msv1Encoder e;
  capwin::msv1_encoder_init(e, kWidth, kHeight, 6500);
  std::vector<uint8_t> out(capwin::msv1_max_frame_bytes(kWidth, kHeight));
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(capwin::msv1_encode_frame(e, f.frames[i % kFrames].data(), kWidth * 3, i % 7 == 0,
                                                       out.data()));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("msvideo1_640x480x200/ours", avi_ours);
  bench_support::paired("msvideo1_640x480x200/anchor", avi_anchor)->Repetitions(3)->Iterations(1);
  benchmark::RegisterBenchmark("msvideo1_compress_only_640x480", compress_only)->Unit(benchmark::kMicrosecond);
  fixture();
  int status = bench_support::run_all(argc, argv, 10.0);

  Fixture &f = fixture();
  // Benchmarks left out on the command line still get their file for the comparison.
  if (!std::filesystem::exists(f.ours)) write_ours();
  if (!std::filesystem::exists(f.anchor)) write_anchor();
  auto source = [&f](std::size_t i) { return f.frames[i].data(); };
  const bench_support::VideoScore ours = bench_support::score_video(f.ours, kWidth, kHeight, f.frames.size(), source),
                                  anchor = bench_support::score_video(f.anchor, kWidth, kHeight, f.frames.size(), source);
  const bool quality_ok = bench_support::print_video_comparison(ours, anchor, kFrames);
  return status != 0 || !quality_ok ? 1 : 0;
}
