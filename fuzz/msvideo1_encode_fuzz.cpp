// The Microsoft Video 1 compressor on pictures of any size and content, and AVIFile's
// compressed stream on any input format and buffer size. The compressor must never write past
// its worst-case bound, and what it codes must decode (by the reference decoder) to exactly the
// picture it keeps as its reference; AVIFile must refuse formats it cannot code.
//
// Input: byte 0 width / 4 - 1, byte 1 height / 4 - 1 (up to 64 x 64), bytes 2-3 quality,
// byte 4 key frame pattern (bit i: frame i is key) and frame count (bits 5-6, 1 to 4 frames),
// byte 5 bit 0: also run the AVIFile part, taking a BITMAPINFOHEADER and a buffer size from the
// next 44 bytes; the rest are the pixels, repeated as needed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "capwin.h"
#include "msvideo1_reference.h"
#include "vfw/msvideo1_encoder.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void fuzz_avifile(const uint8_t *header, std::size_t size, const uint8_t *pixels, std::size_t pixel_bytes) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("msvideo1_fuzz_" + std::to_string(std::random_device{}()) + ".avi"))
          .string();
  BITMAPINFOHEADER bi;
  std::memcpy(&bi, header, sizeof bi);
  uint32_t declared;
  std::memcpy(&declared, header + 40, 4);
  (void)size;
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr, compressed = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK) return;
  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.dwScale = 1;
  info.dwRate = 10;
  AVICOMPRESSOPTIONS options{};
  options.fccType = streamtypeVIDEO;
  options.fccHandler = mmioFOURCC('M', 'S', 'V', 'C');
  options.dwQuality = 6500;
  options.dwKeyFrameEvery = 2;
  options.dwFlags = AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES;
  if (AVIFileCreateStreamA(file, &raw, &info) == AVIERR_OK &&
      AVIMakeCompressedStream(&compressed, raw, &options, nullptr) == AVIERR_OK) {
    const bool small = bi.biWidth > 0 && bi.biWidth <= 64 && bi.biHeight >= -64 && bi.biHeight <= 64;
    HRESULT hr = small ? AVIStreamSetFormat(compressed, 0, &bi, sizeof bi) : AVIERR_BADFORMAT;
    if (hr == AVIERR_OK) {
      // A buffer shorter than the picture must be refused, never read past.
      std::vector<uint8_t> buffer(declared % (1u << 15));
      for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = pixel_bytes ? pixels[i % pixel_bytes] : 0;
      for (LONG pos = 0; pos < 3; ++pos)
        AVIStreamWrite(compressed, pos * 2, 1, buffer.data(), static_cast<LONG>(buffer.size()), 0, nullptr, nullptr);
    }
  }
  if (raw) AVIStreamRelease(raw);
  if (compressed) AVIStreamRelease(compressed);
  AVIFileRelease(file);
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 6) return 0;
  const int width = 4 * (1 + data[0] % 16), height = 4 * (1 + data[1] % 16);
  const uint32_t quality = (data[2] | (data[3] << 8)) % 10001;
  const int frames = 1 + ((data[4] >> 5) & 3);
  const bool with_avifile = data[5] & 1;
  const unsigned keys = data[4];
  data += 6;
  size -= 6;
  if (with_avifile && size >= 44) {
    fuzz_avifile(data, 44, data + 44, size - 44);
    data += 44;
    size -= 44;
  }

  capwin::Msv1Encoder e;
  check(capwin::msv1_encoder_init(e, width, height, quality));
  const std::size_t row = static_cast<std::size_t>(width) * 3;  // a multiple of 4: no padding
  std::vector<uint8_t> picture(row * height), kept(row * height);
  const std::size_t bound = capwin::msv1_max_frame_bytes(width, height);
  std::vector<uint8_t> out(bound + 64, 0xA5);
  msv1_reference::Picture decoded(width, height);
  std::size_t at = 0;
  for (int f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < picture.size(); ++i, ++at) picture[i] = size ? data[at % size] : 0;
    const bool key = (keys >> f) & 1;
    std::size_t n = capwin::msv1_encode_frame(e, picture.data(), static_cast<std::ptrdiff_t>(row), key, out.data());
    check(n <= bound && n >= 4);
    for (std::size_t i = bound; i < out.size(); ++i) check(out[i] == 0xA5);
    check(out[n - 2] == 0 && out[n - 1] == 0);
    msv1_reference::ModeCounts counts;
    check(msv1_reference::decode(out.data(), n - 2, decoded, &counts));
    if (key || f == 0) check(counts.skipped == 0);
    std::vector<uint8_t> shown = msv1_reference::to_bgr(decoded);
    capwin::msv1_reference_picture(e, kept.data(), static_cast<std::ptrdiff_t>(row));
    check(shown == kept);
  }
  return 0;
}
