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
#include "msvideo1_reference.h"
#include "ratio_reporter.h"
#include "test_support.h"
#include "vfw/msvideo1_encoder.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 200;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 3;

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
  return avi_test::run("ffmpeg -v error -y -threads 1 -f rawvideo -pix_fmt bgr24 -s 640x480 -r 10 -i '" + f.raw +
                       "' -c:v msvideo1 -keyint_min 6 '" + f.anchor + "'")
             .rfind("<failed", 0) != 0;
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

struct Score {
  double psnr = 0;
  uint64_t bytes = 0;  // frame data (the sum of the chunk sizes)
  std::size_t frames = 0;
};

Score score(const std::string &path) {
  Fixture &f = fixture();
  Score s;
  std::vector<std::vector<uint16_t>> decoded = avi_test::ffmpeg_decode_555(path, kWidth, kHeight);
  s.frames = decoded.size();
  for (std::size_t i = 0; i < decoded.size() && i < f.frames.size(); ++i) {
    msv1_reference::Picture pic(kWidth, kHeight);
    pic.pixels = decoded[i];
    std::vector<uint8_t> shown = msv1_reference::to_bgr(pic);
    s.psnr += camera_frames::psnr(shown.data(), f.frames[i].data(), kFrameBytes);
  }
  if (s.frames) s.psnr /= static_cast<double>(s.frames);
  for (const avi_test::Chunk &top : avi_test::parse(path))
    if (const avi_test::Chunk *movi = top.find("movi"))
      for (const avi_test::Chunk &c : movi->children)
        if (c.tag == "00dc") s.bytes += c.size;
  return s;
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
  const Score ours = score(f.ours), anchor = score(f.anchor);
  std::printf("\n%-8s %8s %10s %14s %12s\n", "", "frames", "PSNR (dB)", "bytes", "bytes/frame");
  std::printf("%-8s %8zu %10.2f %14llu %12.0f\n", "ours", ours.frames, ours.psnr,
              static_cast<unsigned long long>(ours.bytes), ours.frames ? double(ours.bytes) / ours.frames : 0.0);
  std::printf("%-8s %8zu %10.2f %14llu %12.0f\n", "ffmpeg", anchor.frames, anchor.psnr,
              static_cast<unsigned long long>(anchor.bytes),
              anchor.frames ? double(anchor.bytes) / anchor.frames : 0.0);
  const double byte_ratio = anchor.bytes ? double(ours.bytes) / anchor.bytes : 0;
  const bool quality_ok = ours.frames == kFrames && anchor.frames == kFrames && ours.psnr >= anchor.psnr &&
                          byte_ratio <= 1.1;
  std::printf("PSNR difference %+.2f dB (required >= 0), bytes ours/ffmpeg %.3f (required <= 1.1): %s\n",
              ours.psnr - anchor.psnr, byte_ratio, quality_ok ? "ok" : "BELOW");
  return status != 0 || !quality_ok ? 1 : 0;
}
