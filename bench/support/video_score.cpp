/*
 * Scores a video file by picture quality and by size, and judges two such scores against each
 * other. Quality comes from decoding the file with ffmpeg and comparing the frames with their
 * sources; size comes from walking the file's chunks. The two measurements are separate, so the
 * byte count does not depend on what was decoded.
 */
#include "video_score.h"

#include <cstdio>
#include <vector>

#include "avi_test_support.h"
#include "camera_frames.h"
#include "msvideo1_reference.h"

namespace bench_support {

VideoScore score_video(const std::string &path, int width, int height, std::size_t sources,
                       const std::function<const uint8_t *(std::size_t)> &source) {
  VideoScore s;
  // All frames are decoded into memory at once, as 16-bit 5-5-5 pixels; to_bgr below turns each
  // into the 24-bit form of its source.
  std::vector<std::vector<uint16_t>> decoded = avi_test::ffmpeg_decode_555(path, width, height);
  s.frames = decoded.size();
  const std::size_t pixel_bytes = static_cast<std::size_t>(width) * height * 3;
  // Stops at the shorter of the two, so source is never asked for a frame it does not have.
  for (std::size_t i = 0; i < decoded.size() && i < sources; ++i) {
    const uint8_t *expected = source(i);
    msv1_reference::Picture pic(width, height);
    pic.pixels = decoded[i];
    std::vector<uint8_t> shown = msv1_reference::to_bgr(pic);
    s.psnr += camera_frames::psnr(shown.data(), expected, pixel_bytes);
  }
  // With no decoded frames the score stays 0 instead of becoming 0/0.
  if (s.frames) s.psnr /= static_cast<double>(s.frames);
  // Only "00dc" chunks directly inside a movi list are summed, which leaves out the rest of the
  // container.
  for (const avi_test::Chunk &top : avi_test::parse(path))
    if (const avi_test::Chunk *movi = top.find("movi"))
      for (const avi_test::Chunk &c : movi->children)
        if (c.tag == "00dc") s.bytes += c.size;
  return s;
}

bool print_video_comparison(const VideoScore &ours, const VideoScore &anchor, std::size_t frames) {
  std::printf("\n%-8s %8s %10s %14s %12s\n", "", "frames", "PSNR (dB)", "bytes", "bytes/frame");
  std::printf("%-8s %8zu %10.2f %14llu %12.0f\n", "ours", ours.frames, ours.psnr,
              static_cast<unsigned long long>(ours.bytes), ours.frames ? double(ours.bytes) / ours.frames : 0.0);
  std::printf("%-8s %8zu %10.2f %14llu %12.0f\n", "ffmpeg", anchor.frames, anchor.psnr,
              static_cast<unsigned long long>(anchor.bytes),
              anchor.frames ? double(anchor.bytes) / anchor.frames : 0.0);
  const double byte_ratio = anchor.bytes ? double(ours.bytes) / anchor.bytes : 0;
  // Both frame counts must match first, since a video that lost frames would also be smaller. At
  // 1,050,000 bytes against 1,000,000 the ratio is 1.05 and passes.
  const bool quality_ok = ours.frames == frames && anchor.frames == frames && ours.psnr >= anchor.psnr &&
                          byte_ratio <= 1.1;
  std::printf("PSNR difference %+.2f dB (required >= 0), bytes ours/ffmpeg %.3f (required <= 1.1): %s\n",
              ours.psnr - anchor.psnr, byte_ratio, quality_ok ? "ok" : "BELOW");
  return quality_ok;
}

// rfind with position 0 matches only at the very start, so "<failed" later in the command's output
// does not count as a failure.
bool run_ffmpeg(const std::string &command) { return avi_test::run(command).rfind("<failed", 0) != 0; }

}  // namespace bench_support
