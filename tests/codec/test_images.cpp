/*
 * Makes repeatable synthetic pictures, writes them as BMP file images byte by byte, and measures
 * how far a decoded BMP strays from its picture. Pictures are held top row first without padding,
 * while the default file image runs bottom row first with padded rows, so make_bmp and compare
 * both turn the row index over. palette_index and palette_colour must stay exact inverses for
 * palette colours, or posterised pictures would change when stored with 8 bits. No state is kept
 * between calls.
 */
#include "test_images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "capjpeg.h"

namespace test_images {
namespace {

constexpr size_t kHeaders = 54;

// xorshift32: the same numbers everywhere, unlike the standard distributions.
uint32_t next(uint32_t &state) {
  // Zero would map to itself for ever, so the state must not be zero; the + 1 in photo makes seed
  // 0 start from 1.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// The limit comes before the cast because converting a double outside the range of uint8_t is
// undefined. Fractions are cut off, not rounded.
uint8_t clamp_byte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Rounds the bits of a row up to whole 32-bit words: 37 pixels of 8 bits are 296 bits, which take
// 10 words or 40 bytes.
size_t row_bytes(int width, int bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

// The product of the three must stay equal to kPaletteSize.
constexpr int kRedLevels = 6, kGreenLevels = 7, kBlueLevels = 6;

int level_value(int level, int levels) { return level * 255 / (levels - 1); }
// Adding 127, about half of 255, rounds to the nearest level. With 7 levels, level 1 has the value
// 42, and (42 * 6 + 127) / 255 gives 1 again.
int nearest_level(int value, int levels) { return (value * (levels - 1) + 127) / 255; }

// Blue varies fastest and red slowest. The highest levels 5, 6 and 5 of red, green and blue give
// (5 * 7 + 6) * 6 + 5 = 251, the last index.
int palette_index(const uint8_t *bgr) {
  const int b = nearest_level(bgr[0], kBlueLevels);
  const int g = nearest_level(bgr[1], kGreenLevels);
  const int r = nearest_level(bgr[2], kRedLevels);
  return (r * kGreenLevels + g) * kBlueLevels + b;
}

void palette_colour(int index, uint8_t *bgr) {
  bgr[0] = static_cast<uint8_t>(level_value(index % kBlueLevels, kBlueLevels));
  bgr[1] = static_cast<uint8_t>(level_value(index / kBlueLevels % kGreenLevels, kGreenLevels));
  bgr[2] = static_cast<uint8_t>(level_value(index / (kBlueLevels * kGreenLevels), kRedLevels));
}

}  // namespace

Picture photo(int width, int height, uint32_t seed) {
  Picture p{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
  uint32_t state = seed * 2654435761u + 1;
  // A few soft objects of their own colour over a lit backdrop.
  struct Blob {
    double x, y, radius, b, g, r;
  } blobs[4];
  for (Blob &blob : blobs) {
    // Braced initialisers are evaluated from left to right, so the six random numbers go to the
    // same fields with every compiler. Arguments of a function call would not give that guarantee.
    blob = {next(state) % 1000 / 1000.0, next(state) % 1000 / 1000.0, 0.1 + next(state) % 300 / 1000.0,
            double(next(state) % 200), double(next(state) % 200), double(next(state) % 200)};
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width, v = (y + 0.5) / height;
      const double light = 150 - 90 * ((u - 0.5) * (u - 0.5) + (v - 0.4) * (v - 0.4));
      double c[3] = {light * 0.8, light * 0.9, light};
      for (const Blob &blob : blobs) {
        const double d = std::hypot(u - blob.x, v - blob.y) / blob.radius;
        // The weight falls from 1 at the centre to 0 at the rim, so blobs have no hard edge. Later
        // blobs are blended over earlier ones.
        const double w = d < 1 ? (1 - d * d) : 0;
        c[0] += w * (blob.b - c[0]);
        c[1] += w * (blob.g - c[1]);
        c[2] += w * (blob.r - c[2]);
      }
      const double texture = 18 * std::sin(x * 0.7 + 3 * std::sin(y * 0.13)) * std::sin(y * 0.45 + x * 0.05);
      uint8_t *px = &p.bgr[(static_cast<size_t>(y) * width + x) * 3];
      for (int k = 0; k < 3; ++k) px[k] = clamp_byte(c[k] + texture + static_cast<int>(next(state) % 13) - 6);
    }
  }
  return p;
}

Picture posterised(const Picture &picture) {
  Picture p = picture;
  // Input and output are the same pixel, which works because the index is complete before the
  // colour is written.
  for (size_t i = 0; i < p.bgr.size(); i += 3) palette_colour(palette_index(&p.bgr[i]), &p.bgr[i]);
  return p;
}

Bytes make_bmp(const Picture &picture, const BmpLayout &layout) {
  const size_t pitch = row_bytes(picture.width, layout.bits);
  // Only 8-bit images have a colour table, and a colours_used of 0 stands for all 256 entries.
  const uint32_t table_entries = layout.bits != 8 ? 0 : layout.colours_used == 0 ? 256 : layout.colours_used;
  const size_t table_at = 14 + layout.info_size;
  const size_t pixels_at = table_at + table_entries * 4 + layout.gap;
  // The zero fill also supplies what is not written below, such as a compression field of 0
  // (BI_RGB) and the row padding.
  Bytes bmp(pixels_at + pitch * picture.height, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  put_u32(bmp, 2, static_cast<uint32_t>(bmp.size()));
  put_u32(bmp, 10, static_cast<uint32_t>(pixels_at));
  put_u32(bmp, 14, layout.info_size);
  put_u32(bmp, 18, static_cast<uint32_t>(picture.width));
  put_u32(bmp, 22, static_cast<uint32_t>(layout.top_down ? -picture.height : picture.height));
  put_u16(bmp, 26, 1);
  put_u16(bmp, 28, static_cast<uint16_t>(layout.bits));
  put_u32(bmp, 34, static_cast<uint32_t>(pitch * picture.height));
  put_u32(bmp, 46, layout.colours_used);
  // Entries past the palette stay black; with 256 entries these are 252 to 255.
  for (uint32_t i = 0; i < table_entries && i < kPaletteSize; ++i) palette_colour(static_cast<int>(i), &bmp[table_at + i * 4]);
  for (int y = 0; y < picture.height; ++y) {
    const int stored = layout.top_down ? y : picture.height - 1 - y;
    uint8_t *row = &bmp[pixels_at + pitch * stored];
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t *px = &picture.bgr[(static_cast<size_t>(y) * picture.width + x) * 3];
      if (layout.bits == 8) {
        row[x] = static_cast<uint8_t>(palette_index(px));
      } else {
        const int step = layout.bits / 8;
        std::copy(px, px + 3, row + x * step);
        if (step == 4) row[x * 4 + 3] = 0x5A;  // the unused byte carries no meaning
      }
    }
  }
  return bmp;
}

Bytes jpeg_of(const Picture &picture, int setting) {
  const Bytes bmp = make_bmp(picture);
  Bytes out(CAPJPEG_ENCODE_DEFAULT_CAPACITY);
  const int32_t n = JpegEncodeBounded(setting, bmp.data(), static_cast<int32_t>(bmp.size()), out.data(),
                                      static_cast<int32_t>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

uint32_t get_u32(const Bytes &bytes, size_t at) {
  // Only the top byte needs the cast: shifted by 24 as a signed int, a value of 128 or more would
  // overflow.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint16_t get_u16(const Bytes &bytes, size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }

void put_u32(Bytes &bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_u16(Bytes &bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The BMP must have the size of the picture, since its own header is not read, and the picture
// must not be empty, or the mean would divide by zero.
Difference compare(const Bytes &decoded_bmp, const Picture &picture) {
  const size_t pitch = row_bytes(picture.width, 24);
  Difference d;
  double sum = 0;
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t *row = &decoded_bmp[kHeaders + pitch * (picture.height - 1 - y)];
    const uint8_t *want = &picture.bgr[static_cast<size_t>(y) * picture.width * 3];
    for (int i = 0; i < picture.width * 3; ++i) {
      const int delta = std::abs(row[i] - want[i]);
      sum += delta;
      d.largest = std::max(d.largest, delta);
    }
  }
  d.mean = sum / (static_cast<double>(picture.width) * picture.height * 3);
  return d;
}

}  // namespace test_images
