// Pictures for the tests of our Microsoft Video 1 compressor: made by a function of the pixel
// position, pseudo-random noise, and a mix of blocks that each win with a different coding.
#pragma once
#include <cstdint>
#include <vector>

#include "camera_frames.h"

namespace msv1_pictures {

using Pixels = std::vector<uint8_t>;

// A picture of w x h filled by f(x, y) -> 0xRRGGBB, y = 0 the bottom row.
template <class F>
Pixels picture(int w, int h, F f) {
  Pixels p(camera_frames::row_bytes(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = f(x, y);
      uint8_t *px = p.data() + y * camera_frames::row_bytes(w) + x * 3;
      px[0] = static_cast<uint8_t>(c);
      px[1] = static_cast<uint8_t>(c >> 8);
      px[2] = static_cast<uint8_t>(c >> 16);
    }
  return p;
}

inline uint32_t noise(int x, int y, int salt) {
  uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ static_cast<uint32_t>(salt) * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  return v ^ (v >> 15);
}

// Blocks chosen so that each coding wins somewhere: flat areas (fill), hard two-tone edges
// (2-colour), four different two-tone quads (8-colour), and noise.
inline Pixels mode_mix(int w, int h) {
  return picture(w, h, [](int x, int y) -> uint32_t {
    int bx = x / 4, by = y / 4, kind = (bx + 3 * by) % 4;
    switch (kind) {
      case 0: return 0x406080u + (bx % 5) * 0x080808u;
      case 1: return (x % 4 + y % 4) < 4 ? 0xF0F0F0u : 0x101828u;
      case 2: {
        static const uint32_t pairs[4][2] = {
            {0xFF0000u, 0x00FF00u}, {0x0000FFu, 0xFFFF00u}, {0x00FFFFu, 0xFF00FFu}, {0x000000u, 0xFFFFFFu}};
        int quad = (y % 4 / 2) * 2 + x % 4 / 2;
        return pairs[quad][(x + y) & 1];
      }
      default: return noise(x, y, 1) & 0xFFFFFFu;
    }
  });
}

}  // namespace msv1_pictures
