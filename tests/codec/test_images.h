// Small pictures for the codec tests, made in memory: a camera-like frame (smooth light,
// texture and sensor noise, never flat), its BMP file images in every accepted layout, and the
// JPEGs the codec makes of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_images {

using Bytes = std::vector<uint8_t>;

// A picture as 24-bit BGR, top row first, 3 bytes a pixel, no padding.
struct Picture {
  int width = 0;
  int height = 0;
  Bytes bgr;
};

// A photographic-like frame; the same seed gives the same picture on every platform.
Picture photo(int width, int height, uint32_t seed);

// The picture with each pixel moved to the nearest of the kPaletteSize colours of palette(),
// so that it can be stored as an 8-bit BMP without loss.
constexpr int kPaletteSize = 252;  // 6 levels of red x 7 of green x 6 of blue
Picture posterised(const Picture &picture);

// How make_bmp lays the picture out.
struct BmpLayout {
  int bits = 24;               // 24, 32, or 8 (the picture must be posterised for 8)
  bool top_down = false;       // negative biHeight
  uint32_t info_size = 40;     // biSize; bytes past 40 are zero
  uint32_t colours_used = 0;   // biClrUsed written; 8-bit: 0 stores 256 entries, else this many
  uint32_t gap = 0;            // zero bytes between the colour table and the pixels
};

Bytes make_bmp(const Picture &picture, const BmpLayout &layout = {});

// The JPEG the codec makes of the picture's 24-bit bottom-up BMP file image at `setting`;
// empty when the codec refuses.
Bytes jpeg_of(const Picture &picture, int setting);

// Little-endian fields of a byte image.
uint32_t get_u32(const Bytes &bytes, size_t at);
uint16_t get_u16(const Bytes &bytes, size_t at);
void put_u32(Bytes &bytes, size_t at, uint32_t value);
void put_u16(Bytes &bytes, size_t at, uint16_t value);

// The mean and the largest absolute difference per channel between a decoded BMP file image
// (24-bit, bottom-up, padded rows at offset 54) and the picture of the same size.
struct Difference {
  double mean = 0;
  int largest = 0;
};
Difference compare(const Bytes &decoded_bmp, const Picture &picture);

}  // namespace test_images
