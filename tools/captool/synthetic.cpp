#include "synthetic.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "font5x7.h"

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

uint32_t row_bytes(int width) { return (static_cast<uint32_t>(width) * 3 + 3) & ~3u; }

// A black picture with its file header and info header filled in.
std::vector<uint8_t> blank_bmp(int width, int height) {
  const uint32_t pixels = row_bytes(width) * static_cast<uint32_t>(height);
  std::vector<uint8_t> bmp(54 + pixels, 0);
  uint8_t *h = bmp.data();
  h[0] = 'B';
  h[1] = 'M';
  put_u32(h + 2, static_cast<uint32_t>(bmp.size()));  // bfSize
  put_u32(h + 10, 54);                                // bfOffBits
  put_u32(h + 14, 40);                                // biSize
  put_u32(h + 18, static_cast<uint32_t>(width));      // biWidth
  put_u32(h + 22, static_cast<uint32_t>(height));     // biHeight: positive, rows bottom-up
  put_u16(h + 26, 1);                                 // biPlanes
  put_u16(h + 28, 24);                                // biBitCount
  put_u32(h + 34, pixels);                            // biSizeImage
  return bmp;
}

// Pixels addressed from the top-left corner, as one draws them.
struct Canvas {
  std::vector<uint8_t> &bmp;
  int width, height;
  void put(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t *p = bmp.data() + 54 + static_cast<size_t>(height - 1 - y) * row_bytes(width) + 3 * static_cast<size_t>(x);
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
  void fill(int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) put(x, y, r, g, b);
  }
};

// Writes text with its top-left corner at (x, y), each font pixel a scale x scale square, on a
// backing of the colour (br, bg, bb) one font pixel wide around it.
void draw_text(Canvas &c, int x, int y, int scale, const std::string &text, uint8_t r, uint8_t g, uint8_t b,
               uint8_t br, uint8_t bg, uint8_t bb) {
  const int advance = 6 * scale;
  c.fill(x - scale, y - scale, advance * static_cast<int>(text.size()) + scale, 9 * scale, br, bg, bb);
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t *rows = font5x7_rows(text[i]);
    if (rows == nullptr) continue;  // a character the font lacks stays blank
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (rows[row] & (0x10 >> col))
          c.fill(x + static_cast<int>(i) * advance + col * scale, y + row * scale, scale, scale, r, g, b);
  }
}

int text_width(const std::string &text, int scale) { return 6 * scale * static_cast<int>(text.size()) - scale; }

}  // namespace

std::vector<uint8_t> synthetic_frame_bmp(int width, int height, int camera, int frame) {
  std::vector<uint8_t> bmp = blank_bmp(width, height);
  const uint32_t row = row_bytes(width);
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

std::vector<uint8_t> synthetic_test_card_bmp(int width, int height, int camera, int frame) {
  std::vector<uint8_t> bmp = blank_bmp(width, height);
  Canvas c{bmp, width, height};
  // Seven colour bars over the upper two thirds, a grey ramp under them.
  static const uint8_t bars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                     {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
  const int bar_height = height * 2 / 3;
  for (int i = 0; i < 7; ++i) {
    const int x0 = width * i / 7, x1 = width * (i + 1) / 7;
    c.fill(x0, 0, x1 - x0, bar_height, bars[i][0], bars[i][1], bars[i][2]);
  }
  for (int x = 0; x < width; ++x) {
    const uint8_t v = static_cast<uint8_t>(255 * x / (width > 1 ? width - 1 : 1));
    c.fill(x, bar_height, 1, height - bar_height, v, v, v);
  }
  // A white ball that crosses the card and bounces back, one step per frame.
  const int radius = height / 12 + 1;
  const int span = width - 2 * radius;
  int pos = span > 0 ? (frame * 7 + camera * span / 3) % (2 * span) : 0;
  if (pos > span) pos = 2 * span - pos;
  const int cx = radius + pos, cy = bar_height - radius - 2;
  for (int y = -radius; y <= radius; ++y)
    for (int x = -radius; x <= radius; ++x)
      if (x * x + y * y <= radius * radius) c.put(cx + x, cy + y, 255, 255, 255);
  // The camera number and the frame counter, large, on black.
  const int scale = height >= 240 ? 4 : 2;
  char counter[16];
  std::snprintf(counter, sizeof counter, "%06d", frame % 1000000);
  const std::string name = "CAM " + std::to_string(camera);
  draw_text(c, (width - text_width(name, scale)) / 2, height / 10, scale, name, 255, 255, 255, 0, 0, 0);
  draw_text(c, (width - text_width(counter, scale)) / 2, height / 10 + 10 * scale, scale, counter, 255, 255, 0, 0, 0,
            0);
  return bmp;
}

std::vector<uint8_t> synthetic_title_bmp(int width, int height, const std::vector<std::string> &lines) {
  std::vector<uint8_t> bmp = blank_bmp(width, height);
  Canvas c{bmp, width, height};
  c.fill(0, 0, width, height, 16, 32, 72);
  c.fill(0, height - height / 8, width, height / 8, 200, 120, 0);
  const int count = static_cast<int>(lines.size() < 3 ? lines.size() : 3);
  for (int i = 0; i < count; ++i) {
    int scale = i == 0 ? 3 : 2;
    while (scale > 1 && text_width(lines[i], scale) > width - 8) --scale;
    const int y = height / 4 + i * height / 5;
    draw_text(c, (width - text_width(lines[i], scale)) / 2, y, scale, lines[i], 255, 255, 255, 16, 32, 72);
  }
  return bmp;
}

}  // namespace captool
