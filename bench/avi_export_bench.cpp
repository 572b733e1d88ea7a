// CapToAviConv of a 200-record 640 x 480 library, time stamp on (position code 4), against
// `ffmpeg -threads 1 -f mjpeg -i frames -c:v msvideo1 -keyint_min 6` on the same JPEG frames:
// frames per second (required ratio >= 10). Then, in the same run, both videos decoded by ffmpeg
// and compared with the decoded JPEG frames (ours converted without a stamp for this, so that
// the same pictures are compared): PSNR at least ffmpeg's at no more than 1.1 x its bytes. The
// split of our time per frame (JPEG decode, re-render with text, compression, writing) is
// measured step by step on the same frames and printed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "avi_test_support.h"
#include "camera_frames.h"
#include "capjpeg.h"
#include "capsupport.h"
#include "caplib_fixtures.h"
#include "frame/dib_draw.h"
#include "ratio_reporter.h"
#include "video_score.h"
#include "test_support.h"
#include "video/avi_export.h"
#include "vfw/msvideo1_encoder.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kRecords = 200;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight * 3;

struct Fixture {
  test_support::ScratchDir dir;
  std::vector<caplib_test::Frame> frames;
  std::string library, mjpeg, ours, plain, anchor;
  HWND progress = nullptr;
  Fixture() {
    library = dir.file("lib.cap");
    mjpeg = dir.file("frames.mjpeg");
    ours = dir.file("ours.avi");
    plain = dir.file("plain.avi");
    anchor = dir.file("ffmpeg.avi");
    std::vector<uint8_t> bmp = camera_frames::bmp_file(kWidth, kHeight), jpeg(CAPJPEG_ENCODE_DEFAULT_CAPACITY);
    std::ofstream stream(mjpeg, std::ios::binary);
    for (int i = 0; i < kRecords; ++i) {
      std::vector<uint8_t> pixels = camera_frames::frame(kWidth, kHeight, i);
      std::memcpy(bmp.data() + 54, pixels.data(), kPixels);
      int32_t n = JpegEncode(40, bmp.data(), static_cast<int32_t>(bmp.size()), jpeg.data());
      frames.push_back({"2024-07-03 10:15:00", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + (n > 0 ? n : 0))});
      stream.write(reinterpret_cast<const char *>(jpeg.data()), n);
    }
    stream.close();
    test_support::write_file(library, caplib_test::BuildLibrary(frames));
    Dll_Start_Rtn();
    CapAviInit();
    progress = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 300, 20, nullptr, nullptr, nullptr, nullptr);
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

bool convert(const std::string &avi, int32_t position) {
  Fixture &f = fixture();
  return CapToAviConv(nullptr, f.library.c_str(), avi.c_str(), f.progress, 0, 10, position) == 0;
}

bool write_anchor() {
  Fixture &f = fixture();
  return bench_support::run_ffmpeg("ffmpeg -v error -y -threads 1 -f mjpeg -r 10 -i '" + f.mjpeg +
                                   "' -c:v msvideo1 -keyint_min 6 '" + f.anchor + "'");
}

void conv_ours(benchmark::State &state) {
  for (auto _ : state)
    if (!convert(fixture().ours, 4)) state.SkipWithError("CapToAviConv failed");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void conv_anchor(benchmark::State &state) {
  for (auto _ : state)
    if (!write_anchor()) state.SkipWithError("ffmpeg failed");
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Our time per frame, step by step, on the same records.
void print_split() {
  Fixture &f = fixture();
  using Clock = std::chrono::steady_clock;
  double decode = 0, render = 0, compress = 0, write = 0;
  std::vector<uint8_t> image(kAviFrameBufferSize);
  std::vector<std::vector<uint8_t>> coded;
  capwin::Msv1Encoder e;
  capwin::msv1_encoder_init(e, kWidth, kHeight, 6500);
  std::vector<uint8_t> out(capwin::msv1_max_frame_bytes(kWidth, kHeight));
  for (int i = 0; i < kRecords; ++i) {
    auto t0 = Clock::now();
    JpegDecodeBounded(f.frames[i].jpeg.data(), static_cast<int32_t>(f.frames[i].jpeg.size()), image.data(),
                      static_cast<int32_t>(image.size()));
    auto t1 = Clock::now();
    uint8_t *dib = image.data() + 14;
    DibRenderText(nullptr, kWidth, kHeight, dib, kAviFrameBufferSize - 14, dib, kAviFrameBufferSize - 14, 4,
                  "  2024-07-03 10:15:00 ");
    auto t2 = Clock::now();
    std::size_t n = capwin::msv1_encode_frame(e, dib + 40, kWidth * 3, i % 7 == 0, out.data());
    auto t3 = Clock::now();
    coded.emplace_back(out.begin(), out.begin() + n);
    decode += std::chrono::duration<double, std::milli>(t1 - t0).count();
    render += std::chrono::duration<double, std::milli>(t2 - t1).count();
    compress += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  // Writing: the coded frames through an uncompressed AVIFile stream.
  auto t0 = Clock::now();
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr;
  AVIFileOpenA(&file, f.dir.file("write.avi").c_str(), OF_CREATE | OF_WRITE, nullptr);
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1;
  info.dwRate = 10;
  AVIFileCreateStreamA(file, &raw, &info);
  BITMAPINFOHEADER bi{};
  bi.biSize = 40;
  bi.biWidth = kWidth;
  bi.biHeight = kHeight;
  bi.biPlanes = 1;
  bi.biBitCount = 16;
  bi.biCompression = mmioFOURCC('C', 'R', 'A', 'M');
  AVIStreamSetFormat(raw, 0, &bi, sizeof bi);
  for (int i = 0; i < kRecords; ++i)
    AVIStreamWrite(raw, i, 1, coded[i].data(), static_cast<LONG>(coded[i].size()), i % 7 ? 0 : AVIIF_KEYFRAME,
                   nullptr, nullptr);
  AVIStreamRelease(raw);
  AVIFileRelease(file);
  write = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::printf("\nour time per frame (ms): JPEG decode %.3f, re-render with text %.3f, compression %.3f, writing %.3f\n",
              decode / kRecords, render / kRecords, compress / kRecords, write / kRecords);
}

}  // namespace

int main(int argc, char **argv) {
  bench_support::paired("avi_export_640x480x200/ours", conv_ours);
  bench_support::paired("avi_export_640x480x200/anchor", conv_anchor)->Repetitions(3)->Iterations(1);
  fixture();
  int status = bench_support::run_all(argc, argv, 10.0);
  print_split();

  Fixture &f = fixture();
  convert(f.plain, 0);
  write_anchor();
  // The stored JPEGs as decoded, the pictures both videos were made from.
  std::vector<uint8_t> image(kAviFrameBufferSize);
  auto source = [&](std::size_t i) {
    JpegDecode(f.frames[i].jpeg.data(), static_cast<int32_t>(f.frames[i].jpeg.size()), image.data());
    return static_cast<const uint8_t *>(image.data() + 54);
  };
  const bench_support::VideoScore ours = bench_support::score_video(f.plain, kWidth, kHeight, f.frames.size(), source),
                                  anchor = bench_support::score_video(f.anchor, kWidth, kHeight, f.frames.size(), source);
  const bool quality_ok = bench_support::print_video_comparison(ours, anchor, kRecords);
  CapAviEnd();
  Dll_End_Rtn();
  return status != 0 || !quality_ok ? 1 : 0;
}
