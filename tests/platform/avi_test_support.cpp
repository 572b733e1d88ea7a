/*
 * Writes test AVI files through the AVIFile calls and has ffmpeg and ffprobe read them back, so
 * that the writer is judged by a reader that shares no code with it. write_msvc takes raw frames
 * through a file, a raw stream and a compressed stream. The ffmpeg helpers build shell commands
 * that all pass through run, which hands back the output as text or a text beginning with
 * "<failed". Paths go into those commands in single quotes, so they must not contain one.
 */
#include "avi_test_support.h"

#include <random>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace avi_test {

// Each step runs only while hr is still AVIERR_OK, so the first error is kept and later steps are
// skipped, while the releases at the end happen in every case. positions must have at least as
// many entries as frames, and they must rise.
HRESULT write_msvc(const std::string &path, const StreamSetup &setup, const std::vector<std::vector<uint8_t>> &frames,
                   const std::vector<long> &positions) {
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr, compressed = nullptr;
  HRESULT hr = AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr);
  if (hr == AVIERR_OK) {
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.dwScale = 1;
    // Rate over scale is the number of frames per second, so with a scale of 1 the rate is that
    // number itself.
    info.dwRate = setup.rate;
    std::snprintf(info.szName, sizeof info.szName, "%s", setup.name);
    hr = AVIFileCreateStreamA(file, &raw, &info);
  }
  if (hr == AVIERR_OK) {
    AVICOMPRESSOPTIONS options{};
    options.fccType = streamtypeVIDEO;
    options.fccHandler = mmioFOURCC('M', 'S', 'V', 'C');
    options.dwKeyFrameEvery = setup.key_every;
    options.dwQuality = setup.quality;
    options.dwFlags = setup.flags;
    hr = AVIMakeCompressedStream(&compressed, raw, &options, nullptr);
  }
  if (hr == AVIERR_OK) {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = setup.width;
    bi.biHeight = setup.height;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    // The format goes to the compressed stream and describes the 24-bit frames handed in, not the
    // coded data in the file.
    hr = AVIStreamSetFormat(compressed, 0, &bi, sizeof bi);
  }
  for (std::size_t i = 0; hr == AVIERR_OK && i < frames.size(); ++i) {
    LONG bytes = 0;
    hr = AVIStreamWrite(compressed, positions[i], 1, const_cast<uint8_t *>(frames[i].data()),
                        static_cast<LONG>(frames[i].size()), AVIIF_KEYFRAME, nullptr, &bytes);
  }
  // The order of the releases is free, because the streams hold references of their own on what
  // they still need.
  if (raw) AVIStreamRelease(raw);
  if (compressed) AVIStreamRelease(compressed);
  if (file) AVIFileRelease(file);
  return hr;
}

std::string run(const std::string &command) {
  // Through std::system and a file, so that the tests stay portable C++.
  static int serial = 0;
  // The random number keeps test processes running side by side apart, and the serial number keeps
  // the calls within one process apart.
  const std::string out = (std::filesystem::temp_directory_path() /
                           ("avi_test_out_" + std::to_string(std::random_device{}()) + "_" + std::to_string(++serial)))
                              .string();
  // The redirection is added at the end of the line, so in a chain of commands it catches only the
  // output of the last one.
  int status = std::system((command + " > '" + out + "'").c_str());
  std::vector<unsigned char> bytes = test_support::read_file(out);
  std::remove(out.c_str());
  if (status != 0) return "<failed " + std::to_string(status) + ">";
  return std::string(bytes.begin(), bytes.end());
}

// Both programs are silenced and only the final echo reaches the output file, which happens only
// if both of them ran successfully.
bool have_ffmpeg() { return run("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1 && echo ok") == "ok\n"; }

std::vector<std::vector<uint16_t>> ffmpeg_decode_555(const std::string &path, int width, int height) {
  const std::string out = path + ".555";
  std::vector<std::vector<uint16_t>> frames;
  // -vsync passthrough: one output picture per coded frame, none repeated for empty positions.
  if (run("ffmpeg -v error -y -i '" + path + "' -vsync passthrough -f rawvideo -pix_fmt rgb555le '" + out + "'")
          .rfind("<failed", 0) == 0)
    return frames;
  std::vector<unsigned char> bytes = test_support::read_file(out);
  std::remove(out.c_str());
  // Raw video has no headers, so frames are cut by size alone: 64 x 48 at two bytes a pixel is
  // 6,144 bytes. An incomplete rest at the end is dropped.
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 2;
  for (std::size_t at = 0; at + frame_bytes <= bytes.size(); at += frame_bytes) {
    std::vector<uint16_t> f(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)  // ffmpeg writes the top row first
      for (int x = 0; x < width; ++x) {
        // The bytes of a word come low byte first. The row is turned over on storing: with a
        // height of 48, row 0 of the output goes to row 47.
        std::size_t i = at + (static_cast<std::size_t>(y) * width + x) * 2;
        // The unused top bit of each word is left as the coded stream had it: mask it off.
        f[static_cast<std::size_t>(height - 1 - y) * width + x] = static_cast<uint16_t>((bytes[i] | (bytes[i + 1] << 8)) & 0x7FFF);
      }
    frames.push_back(std::move(f));
  }
  return frames;
}

std::string ffprobe(const std::string &path, const std::string &entries, const std::string &extra) {
  // Without wrappers each field comes as a plain key=value line, which lets the tests compare the
  // whole answer as one string.
  return run("ffprobe -v error -select_streams v:0 " + extra + " -show_entries " + entries +
             " -of default=noprint_wrappers=1 '" + path + "'");
}

}  // namespace avi_test
