// Helpers for the AVIFile and compressor tests: writing frames through AVIFile, walking the
// RIFF tree of the result, and asking ffmpeg/ffprobe (the independent reader) about it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "capwin.h"
#include "video/avi_reader.h"

namespace avi_test {

// The RIFF tree and its fields through the one AVI reader (src/video/avi_reader.h).
using Chunk = capavi::Chunk;
// The top-level chunks of a file's bytes (a big file is read through `path` chunk by chunk).
inline std::vector<Chunk> parse(const std::string &path) { return capavi::ReadTree(path); }
inline uint32_t le32(const std::vector<uint8_t> &b, std::size_t at) { return capavi::Le32(b, at); }
inline uint16_t le16(const std::vector<uint8_t> &b, std::size_t at) { return capavi::Le16(b, at); }
// size bytes of the file from offset.
inline std::vector<uint8_t> read_at(const std::string &path, uint64_t offset, std::size_t size) {
  return capavi::ReadBytes(path, offset, size);
}

struct StreamSetup {
  int width = 64, height = 48;
  DWORD rate = 10;
  DWORD quality = 6500;
  DWORD key_every = 7;
  DWORD flags = AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES;
  const char *name = "test stream";
};

// Writes frames (24-bit bottom-up DIB pixels of setup's size) at the given positions through a
// compressed MSVC stream, then releases everything; the HRESULT of the first failing call.
HRESULT write_msvc(const std::string &path, const StreamSetup &setup, const std::vector<std::vector<uint8_t>> &frames,
                   const std::vector<long> &positions);

// Runs a shell command line; its standard output, or "<failed N>" when it exits with N.
std::string run(const std::string &command);
bool have_ffmpeg();

// ffmpeg's decoding of every frame of the file as RGB555 words, bottom row first (the
// reference decoder's layout), one vector per decoded frame.
std::vector<std::vector<uint16_t>> ffmpeg_decode_555(const std::string &path, int width, int height);

// ffprobe's one-line answers: `entries` like "stream=codec_name,width" for the first video stream.
std::string ffprobe(const std::string &path, const std::string &entries, const std::string &extra = "");

}  // namespace avi_test
