// YUV 4:2:0 pictures ("I420", "IYUV": a Y plane, then U and V at half width and height, rows
// top first) to RGB, BT.601 studio range. One formula for capwin's DrawDib and for the
// decompressor of the Windows driver, so that both platforms show the same pixels.
#pragma once
#include <cstddef>
#include <cstdint>

namespace capwin {

inline uint32_t yuv_clamp_byte(int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// 0x00RRGGBB of one pixel (Y 16..235, U and V 16..240).
inline uint32_t yuv_to_rgb(int y, int u, int v) {
  int c = 298 * (y - 16), d = u - 128, e = v - 128;
  uint32_t r = yuv_clamp_byte((c + 409 * e + 128) >> 8);
  uint32_t g = yuv_clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
  uint32_t b = yuv_clamp_byte((c + 516 * d + 128) >> 8);
  return (r << 16) | (g << 8) | b;
}

// Bytes of a width x height I420 picture.
inline std::size_t yuv420_bytes(int width, int height) {
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

}  // namespace capwin
