#include "synthetic.h"

#include <cmath>
#include <cstring>

namespace captool {
namespace {

void put_u16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A small deterministic generator for the sensor noise.
uint32_t next_noise(uint32_t &state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

uint8_t clamp8(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v); }

}  // namespace

std::vector<uint8_t> synthetic_frame_bmp(int width, int height, int camera, int frame) {
  const uint32_t row = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t pixels = row * static_cast<uint32_t>(height);
  std::vector<uint8_t> bmp(54 + pixels, 0);
  uint8_t *h = bmp.data();
  h[0] = 'B';
  h[1] = 'M';
  put_u32(h + 2, static_cast<uint32_t>(bmp.size()));
  put_u32(h + 10, 54);
  put_u32(h + 14, 40);
  put_u32(h + 18, static_cast<uint32_t>(width));
  put_u32(h + 22, static_cast<uint32_t>(height));
  put_u16(h + 26, 1);
  put_u16(h + 28, 24);
  put_u32(h + 34, pixels);

  uint32_t noise = 0x9E3779B9u ^ static_cast<uint32_t>(camera * 7919 + frame * 104729 + 1);
  const double hue = camera * 1.3;
  const double sun_x = width * (0.2 + 0.6 * std::fmod(frame * 0.037 + camera * 0.21, 1.0));
  for (int y = 0; y < height; ++y) {
    // Rows are stored bottom-up: file row 0 is the bottom of the picture.
    const int top_y = height - 1 - y;
    uint8_t *p = bmp.data() + 54 + static_cast<size_t>(y) * row;
    for (int x = 0; x < width; ++x) {
      double r, g, b;
      if (top_y < height / 2) {  // sky with a moving sun
        double t = static_cast<double>(top_y) / (height / 2);
        r = 90 + 80 * t + 20 * std::sin(hue);
        g = 140 + 60 * t;
        b = 230 - 40 * t;
        double dx = x - sun_x, dy = top_y - height * 0.18;
        double d = std::sqrt(dx * dx + dy * dy);
        if (d < height * 0.08) r = g = 250, b = 200;
      } else {  // textured ground with a checker of fields
        double tex = 30 * std::sin(x * 0.21 + top_y * 0.13) * std::cos(x * 0.05 - top_y * 0.31);
        bool field = ((x / 40) + (top_y / 30)) % 2 == 0;
        r = (field ? 70 : 120) + tex;
        g = (field ? 130 : 100) + tex + 10 * std::cos(hue);
        b = 50 + tex / 2;
      }
      int n = static_cast<int>(next_noise(noise) % 17) - 8;
      p[3 * x + 0] = clamp8(b + n);
      p[3 * x + 1] = clamp8(g + n);
      p[3 * x + 2] = clamp8(r + n);
    }
  }
  return bmp;
}

}  // namespace captool
