// CapToAviConv on photographic frames of four kinds against `ffmpeg -threads 1 -f mjpeg -i
// frames -c:v msvideo1` on the same JPEG frames (640 x 480, key frame every 7, quality 6500):
//   fixed: one view of a photo with fresh sensor noise (sigma 2) in every frame;
//   pan:   the view moves 2 pixels right and 1 down per frame over the photo, same noise;
//   night: the fixed view darkened to a third, with heavy noise (sigma 28);
//   storm: the same darkened view under far heavier noise (sigma 110), where ffmpeg's video
//          scores about 19 dB, and nearly every block takes two or eight colours.
// The photo is one that a Debian package ships (mate-backgrounds), halved so that the view sees
// a scene rather than a detail; the frames are made at run time and kept as JPEG records.
//
// Required, per kind:
// - one processor (the benchmark runs itself under `taskset -c 0`): frames per second at least
//   20 x ffmpeg's on the fixed view, 15 x on the pan, 5 x at night and in the storm;
// - bytes at most ffmpeg's and PSNR at least ffmpeg's + 1 dB;
// - three processors (`taskset -c 0-2`): at least 2.5 x the one-processor frames per second;
// - every processor: time per frame within 1.5 x of (JPEG decode + compression) / processors,
//   both measured alone on one thread in the same run.
// Each time is the best of three runs.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera_frames.h"
#include "capjpeg.h"
#include "capsupport.h"
#include "caplib_fixtures.h"
#include "test_support.h"
#include "video/avi_export.h"
#include "video_score.h"
#include "vfw/msvideo1_encoder.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 140, kRuns = 3;
const char *const kPhotos[] = {"/usr/share/backgrounds/mate/nature/Garden.jpg",
                               "/usr/share/backgrounds/mate/nature/LadyBird.jpg",
                               "/usr/share/backgrounds/mate/nature/RainDrops.jpg",
                               "/usr/share/backgrounds/mate/abstract/Elephants.jpg"};

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The photo as B, G, R rows, bottom first, halved by 2 x 2 means.
struct Photo {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // w x h x 3, no padding
};

bool load_photo(Photo *photo) {
  for (const char *path : kPhotos) {
    std::vector<uint8_t> jpeg = test_support::read_file(path);
    if (jpeg.empty()) continue;
    std::vector<uint8_t> bmp(static_cast<std::size_t>(64) << 20);
    int32_t n = JpegDecodeBounded(jpeg.data(), static_cast<int32_t>(jpeg.size()), bmp.data(),
                                  static_cast<int32_t>(bmp.size()));
    if (n <= 54) continue;
    int32_t w, h;
    std::memcpy(&w, bmp.data() + 18, 4);
    std::memcpy(&h, bmp.data() + 22, 4);
    if (w < 2 * kWidth + 600 || h < 2 * kHeight + 300) continue;
    const std::size_t row = camera_frames::row_bytes(w);
    photo->w = w / 2;
    photo->h = h / 2;
    photo->px.resize(static_cast<std::size_t>(photo->w) * photo->h * 3);
    for (int y = 0; y < photo->h; ++y)
      for (int x = 0; x < photo->w; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint8_t *a = bmp.data() + 54 + (2 * y) * row + (2 * x) * 3 + c;
          photo->px[(static_cast<std::size_t>(y) * photo->w + x) * 3 + c] =
              static_cast<uint8_t>((a[0] + a[3] + a[row] + a[row + 3] + 2) / 4);
        }
    std::printf("photo: %s (%d x %d, halved)\n", path, w, h);
    return true;
  }
  return false;
}

enum Kind { kFixed, kPan, kNight, kStorm };
const char *const kKindNames[] = {"fixed", "pan", "night", "storm"};

// Frame i of a kind as a BMP file image.
std::vector<uint8_t> make_frame(const Photo &photo, Kind kind, int i, std::mt19937 &rng) {
  std::vector<uint8_t> bmp = camera_frames::bmp_file(kWidth, kHeight);
  const int ox = kind == kPan ? 2 * i : 100, oy = kind == kPan ? i : 60;
  const bool dark = kind == kNight || kind == kStorm;
  std::normal_distribution<double> noise(0.0, kind == kStorm ? 110.0 : kind == kNight ? 28.0 : 2.0);
  const std::size_t row = camera_frames::row_bytes(kWidth);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = photo.px[(static_cast<std::size_t>(y + oy) * photo.w + (x + ox)) * 3 + c];
        if (dark) v = v / 3.0 + 8.0;
        v += noise(rng);
        bmp[54 + y * row + x * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
      }
  return bmp;
}

// The export is timed over the frames repeated this many times, so that its start (threads,
// buffers, the video's file) weighs in the figures as little as it does in an hour of frames.
constexpr int kTimedRounds = 10;

struct Content {
  std::vector<caplib_test::Frame> frames;
  std::string library, timed_library, mjpeg;  // the frames once, and kTimedRounds times
};

bool make_content(const Photo &photo, Kind kind, const test_support::ScratchDir &dir, Content *c) {
  std::mt19937 rng(7 + kind);
  c->library = dir.file(std::string(kKindNames[kind]) + ".cap");
  c->mjpeg = dir.file(std::string(kKindNames[kind]) + ".mjpeg");
  std::ofstream stream(c->mjpeg, std::ios::binary);
  std::vector<uint8_t> jpeg(CAPJPEG_ENCODE_DEFAULT_CAPACITY);
  for (int i = 0; i < kFrames; ++i) {
    std::vector<uint8_t> bmp = make_frame(photo, kind, i, rng);
    int32_t n = JpegEncode(40, bmp.data(), static_cast<int32_t>(bmp.size()), jpeg.data());
    if (n <= 0) return false;
    c->frames.push_back({"2024-07-03 22:15:00", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + n)});
    stream.write(reinterpret_cast<const char *>(jpeg.data()), n);
  }
  stream.close();
  std::vector<caplib_test::Frame> repeated;
  for (int round = 0; round < kTimedRounds; ++round) repeated.insert(repeated.end(), c->frames.begin(), c->frames.end());
  c->timed_library = dir.file(std::string(kKindNames[kind]) + "-timed.cap");
  return test_support::write_file(c->library, caplib_test::BuildLibrary(c->frames)) &&
         test_support::write_file(c->timed_library, caplib_test::BuildLibrary(repeated));
}

// Seconds for the best of kRuns conversions of library into avi.
double time_export(const std::string &library, const std::string &avi) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point t = Clock::now();
    if (CapToAviConv(nullptr, library.c_str(), avi.c_str(), nullptr, 0, 10, 0) != 0) return -1;
    best = std::min(best, seconds_since(t));
  }
  return best;
}

// The same conversion in a child of this program pinned to the given processors.
double time_export_on(const char *cpus, const std::string &self, const std::string &library, const std::string &avi) {
  const std::string command = std::string("taskset -c ") + cpus + " '" + self + "' --time-export '" + library + "' '" +
                              avi + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double t = -1;
  if (std::fscanf(pipe, "%lf", &t) != 1) t = -1;
  pclose(pipe);
  return t;
}

double time_ffmpeg(const Content &c, const std::string &avi) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point t = Clock::now();
    if (!bench_support::run_ffmpeg("ffmpeg -v error -y -threads 1 -f mjpeg -r 10 -i '" + c.mjpeg +
                                   "' -c:v msvideo1 -keyint_min 6 '" + avi + "'"))
      return -1;
    best = std::min(best, seconds_since(t));
  }
  return best;
}

// JPEG decode and compression alone, one thread, seconds for all frames (best of kRuns each).
void time_parts(const Content &c, double *decode, double *compress) {
  std::vector<std::vector<uint8_t>> images(c.frames.size(), std::vector<uint8_t>(kAviFrameBufferSize));
  *decode = *compress = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    Clock::time_point t = Clock::now();
    for (std::size_t i = 0; i < c.frames.size(); ++i)
      JpegDecodeBounded(c.frames[i].jpeg.data(), static_cast<int32_t>(c.frames[i].jpeg.size()), images[i].data(),
                        static_cast<int32_t>(images[i].size()));
    *decode = std::min(*decode, seconds_since(t));
    capwin::Msv1Encoder e;
    e.threads = 1;
    capwin::msv1_encoder_init(e, kWidth, kHeight, 6500);
    std::vector<uint8_t> out(capwin::msv1_max_frame_bytes(kWidth, kHeight));
    t = Clock::now();
    for (std::size_t i = 0; i < c.frames.size(); ++i)
      capwin::msv1_encode_frame(e, images[i].data() + 54, kWidth * 3, i % 7 == 0, out.data());
    *compress = std::min(*compress, seconds_since(t));
  }
}

bool check(bool good, const char *what, double value, double least) {
  std::printf("  %-44s %9.2f  (required %s %.2f) %s\n", what, value, "at least", least, good ? "ok" : "BELOW");
  return good;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--time-export") == 0) {
    Dll_Start_Rtn();
    CapAviInit();
    std::printf("%.6f\n", time_export(argv[2], argv[3]));
    CapAviEnd();
    Dll_End_Rtn();
    return 0;
  }
  Photo photo;
  if (!load_photo(&photo)) {
    std::printf("no photo of mate-backgrounds found (scripts/packages.sh installs it)\n");
    return 1;
  }
  // --make FOLDER: leaves the four libraries in FOLDER (for a profiler's --time-export runs).
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
    test_support::ScratchDir unused;
    for (int k = kFixed; k <= kStorm; ++k) {
      Content c;
      if (!make_content(photo, static_cast<Kind>(k), unused, &c)) return 1;
      test_support::write_file(std::string(argv[2]) + "/" + kKindNames[k] + ".cap", caplib_test::BuildLibrary(c.frames));
    }
    return 0;
  }
  const std::string self = argv[0];
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  test_support::ScratchDir dir;
  Dll_Start_Rtn();
  CapAviInit();
  const double least_single[] = {20.0, 15.0, 5.0, 5.0};
  bool all_good = true;
  for (int k = kFixed; k <= kStorm; ++k) {
    const Kind kind = static_cast<Kind>(k);
    Content c;
    if (!make_content(photo, kind, dir, &c)) {
      std::printf("%s: cannot make the frames\n", kKindNames[kind]);
      return 1;
    }
    const std::string ours = dir.file("ours.avi"), anchor = dir.file("ffmpeg.avi");
    // Seconds per frame; the video that is scored is the frames' own, made last.
    const int timed = kTimedRounds * kFrames;
    // The machine's speed drifts from minute to minute, so one processor and three take turns
    // and each keeps its best.
    double one = 1e9, three = 1e9;
    for (int round = 0; round < kRuns; ++round) {
      one = std::min(one, time_export_on("0", self, c.timed_library, ours) / timed);
      three = std::min(three, time_export_on("0-2", self, c.timed_library, ours) / timed);
    }
    const double every = time_export(c.timed_library, ours) / timed;
    const bool made = time_export(c.library, ours) > 0;
    const double ffmpeg = time_ffmpeg(c, anchor) / kFrames;
    double decode, compress;
    time_parts(c, &decode, &compress);
    std::vector<uint8_t> image(kAviFrameBufferSize);
    auto source = [&](std::size_t i) {
      JpegDecode(c.frames[i].jpeg.data(), static_cast<int32_t>(c.frames[i].jpeg.size()), image.data());
      return static_cast<const uint8_t *>(image.data() + 54);
    };
    const bench_support::VideoScore s_ours = bench_support::score_video(ours, kWidth, kHeight, kFrames, source);
    const bench_support::VideoScore s_anchor = bench_support::score_video(anchor, kWidth, kHeight, kFrames, source);
    std::printf("\n%s: frames per second: ours %.0f on 1 processor, %.0f on 3, %.0f on %d; ffmpeg %.0f\n",
                kKindNames[kind], 1 / one, 1 / three, 1 / every, cpus, 1 / ffmpeg);
    std::printf("  per frame: JPEG decode %.3f ms, compression %.3f ms; PSNR ours %.2f ffmpeg %.2f dB, bytes %llu / %llu\n",
                decode * 1e3 / kFrames, compress * 1e3 / kFrames, s_ours.psnr, s_anchor.psnr,
                static_cast<unsigned long long>(s_ours.bytes), static_cast<unsigned long long>(s_anchor.bytes));
    if (one <= 0 || three <= 0 || every <= 0 || ffmpeg <= 0 || !made || s_ours.frames != kFrames || s_anchor.frames != kFrames) {
      std::printf("  a run failed\n");
      all_good = false;
      continue;
    }
    bool good = true;
    good &= check(ffmpeg / one >= least_single[k], "one processor, x ffmpeg -threads 1", ffmpeg / one, least_single[k]);
    good &= check(s_ours.psnr >= s_anchor.psnr + 1.0, "PSNR over ffmpeg's (dB)", s_ours.psnr - s_anchor.psnr, 1.0);
    good &= check(s_ours.bytes <= s_anchor.bytes, "ffmpeg's bytes / ours", double(s_anchor.bytes) / double(s_ours.bytes), 1.0);
    good &= check(one / three >= 2.5, "three processors, x one", one / three, 2.5);
    const double floor = (decode + compress) / kFrames / cpus;
    good &= check(floor * 1.5 >= every, "every processor: 1.5 x floor / ours", floor * 1.5 / every, 1.0);
    all_good &= good;
  }
  CapAviEnd();
  Dll_End_Rtn();
  std::printf("\n%s\n", all_good ? "all required ratios reached" : "some required ratio is BELOW");
  return all_good ? 0 : 1;
}
