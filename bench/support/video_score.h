// How close a Microsoft Video 1 file comes to its source frames, for the benchmarks that set our
// compressor against ffmpeg's: ffmpeg decodes the file, each frame is compared with its source,
// and the frame data bytes are summed from the movi list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace bench_support {

struct VideoScore {
  double psnr = 0;      // mean over the decoded frames
  uint64_t bytes = 0;   // frame data (the sum of the chunk sizes)
  std::size_t frames = 0;
};

// The score of the video at path, of width x height frames. Decoded frame i (for i < sources) is
// compared with source(i): 24-bit B, G, R pixels, bottom row first.
VideoScore score_video(const std::string &path, int width, int height, std::size_t sources,
                       const std::function<const uint8_t *(std::size_t)> &source);

// Prints both scores and the verdict; true when both sides hold `frames` frames and ours reaches
// at least ffmpeg's PSNR with at most 1.1 x its bytes.
bool print_video_comparison(const VideoScore &ours, const VideoScore &anchor, std::size_t frames);

// Runs an ffmpeg command line; false when it fails.
bool run_ffmpeg(const std::string &command);

}  // namespace bench_support
