// The video driver's Microsoft Video 1 decoder on any frame bytes: it must never read past the
// bytes given or write past the picture, and it must show exactly what the reference decoder
// shows, whole frame or cut one, over the same previous picture.
//
// Input: byte 0 width / 4 - 1 (bit 7: the 8-bit mode, which has no reference decoder and is
// only run), byte 1 height / 4 - 1 (up to 64 x 64); the rest is a sequence of frames, each a
// 2-byte little-endian length and that many bytes (cut at the end of the input).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "msvideo1_reference.h"
#include "vfw_driver/msvideo1_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const int w = ((data[0] & 15) + 1) * 4, h = ((data[1] & 15) + 1) * 4;
  capmsvc::Msv1Picture ours;
  if (!capmsvc::msv1_picture_init(ours, w, h)) __builtin_trap();
  msv1_reference::Picture ref(w, h);
  std::size_t at = 2;
  while (at + 2 <= size) {
    std::size_t n = static_cast<std::size_t>(data[at] | data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = size - at;
    // A copy of exactly the frame's bytes, so that the sanitizer sees any read past them.
    std::vector<uint8_t> frame(data + at, data + at + n);
    at += n;
    if (data[0] & 0x80) {
      capmsvc::msv1_decode_frame8(frame.data(), frame.size(), ours);
      uint8_t palette[4 * 16] = {};
      std::vector<uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
      capmsvc::msv1_picture8_to_bgr(ours, palette, 16, bgr.data(), w * 3);
      continue;
    }
    const bool a = capmsvc::msv1_decode_frame(frame.data(), frame.size(), ours);
    const bool b = msv1_reference::decode(frame.data(), frame.size(), ref);
    if (a != b || ours.pixels != ref.pixels) __builtin_trap();
    std::vector<uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
    capmsvc::msv1_picture_to_bgr(ours, bgr.data(), w * 3);
    if (bgr != msv1_reference::to_bgr(ref)) __builtin_trap();
  }
  return 0;
}
