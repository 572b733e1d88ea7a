#include "camera_frames.h"

#include <cmath>
#include <cstring>

namespace camera_frames {
namespace {

inline uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

inline int clamp8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

std::vector<uint8_t> frame(int width, int height, int index, int noise, uint32_t seed) {
  const std::size_t stride = row_bytes(width);
  std::vector<uint8_t> out(stride * height);
  const double t = index;
  // Two objects drift about one pixel per frame; the light changes slowly.
  const double ox = width * 0.2 + t * 1.1, oy = height * 0.55 + 8 * std::sin(t * 0.05);
  const double cx = width * 0.7 - t * 0.6, cy = height * 0.3 + t * 0.3;
  const double light = 1.0 + 0.05 * std::sin(t * 0.03);
  for (int row = 0; row < height; ++row) {
    const int y = height - 1 - row;  // y counts from the top of the scene
    uint8_t *p = out.data() + static_cast<std::size_t>(row) * stride;
    for (int x = 0; x < width; ++x) {
      // Wall: a vertical gradient with gentle shading and a fixed fine texture.
      double r = 90 + 60.0 * y / height, g = 100 + 40.0 * x / width, b = 120 - 30.0 * y / height;
      int grain = static_cast<int>(hash((static_cast<uint32_t>(x) * 7919u + static_cast<uint32_t>(y) * 104729u) ^ seed) % 17) - 8;
      r += grain;
      g += grain;
      b += grain;
      // Floor: tiles with dark grout lines in the lower third.
      if (y > height * 2 / 3) {
        bool grout = (x % 40) < 2 || (y % 24) < 2;
        r = grout ? 50 : 170 + 20 * std::sin(x * 0.02);
        g = grout ? 45 : 150;
        b = grout ? 40 : 110;
      }
      // A window with a bright sky and a frame.
      if (x > width * 0.55 && x < width * 0.9 && y > height * 0.08 && y < height * 0.45) {
        bool bar = std::abs(x - width * 0.725) < 3 || std::abs(y - height * 0.265) < 3;
        r = bar ? 240 : 150 + 40.0 * y / height;
        g = bar ? 240 : 190 + 30.0 * y / height;
        b = bar ? 235 : 250;
      }
      // A moving box with stripes and a moving round object with a soft highlight.
      if (std::abs(x - ox) < 45 && std::abs(y - oy) < 35) {
        bool stripe = static_cast<int>(x - ox + 45) / 6 % 2 == 0;
        r = stripe ? 200 : 120;
        g = stripe ? 60 : 40;
        b = stripe ? 40 : 30;
      }
      double dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
      if (d2 < 40 * 40) {
        double hl = std::exp(-((dx + 12) * (dx + 12) + (dy + 12) * (dy + 12)) / 200.0);
        r = 40 + 200 * hl;
        g = 120 + 130 * hl;
        b = 60 + 190 * hl;
      }
      int n = 0;
      if (noise > 0) {
        uint32_t h = hash((static_cast<uint32_t>(index) * 1000003u) ^ static_cast<uint32_t>(y * width + x) ^ (seed * 0x9E3779B9u));
        // Roughly bell-shaped: the sum of two uniform values.
        n = static_cast<int>(h % (2 * noise + 1)) + static_cast<int>((h >> 16) % (2 * noise + 1)) - 2 * noise;
        n /= 2;
      }
      p[x * 3 + 0] = static_cast<uint8_t>(clamp8(static_cast<int>(b * light) + n));
      p[x * 3 + 1] = static_cast<uint8_t>(clamp8(static_cast<int>(g * light) + n));
      p[x * 3 + 2] = static_cast<uint8_t>(clamp8(static_cast<int>(r * light) + n));
    }
  }
  return out;
}

std::vector<uint8_t> bmp_file(int width, int height) {
  std::vector<uint8_t> bmp(54 + row_bytes(width) * static_cast<std::size_t>(height), 0);
  auto put32 = [&](std::size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  bmp[26] = 1;
  bmp[28] = 24;
  return bmp;
}

double psnr(const uint8_t *a, const uint8_t *b, std::size_t bytes) {
  double sse = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    sse += d * d;
  }
  if (sse == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(bytes) / sse);
}

}  // namespace camera_frames
