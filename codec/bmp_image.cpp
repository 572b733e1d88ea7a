// Method: the incoming header is read through a cursor that yields 0 and turns `ok` off once it
// would pass the end, so however short or false the image is, no read leaves the caller's
// bytes; every offset and length it gives is then checked, in 64 bits, against the size before
// the pixels are looked at.
#include "bmp_image.h"

#include <string.h>

namespace capjpeg {
namespace {

constexpr uint16_t kBmpMagic = 0x4D42;  // "BM" read little-endian
constexpr uint32_t kBiRgb = 0;          // uncompressed
constexpr uint32_t kMaxPalette = 256;   // entries of an 8-bit colour table
constexpr size_t kRgbQuadBytes = 4;

struct Cursor {
  const uint8_t *at;  // next byte to read
  size_t left;        // bytes left before the end
  bool ok;            // false once a read went past the end; stays false
};

uint32_t take(Cursor *c, unsigned bytes) {
  if (!c->ok || c->left < bytes) {
    c->ok = false;
    return 0;
  }
  uint32_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(c->at[i]) << (8 * i);
  c->at += bytes;
  c->left -= bytes;
  return v;
}

uint16_t take_u16(Cursor *c) { return static_cast<uint16_t>(take(c, 2)); }
uint32_t take_u32(Cursor *c) { return take(c, 4); }
int32_t take_i32(Cursor *c) { return static_cast<int32_t>(take(c, 4)); }

uint8_t *put_u16(uint8_t *at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  return at + 2;
}

uint8_t *put_u32(uint8_t *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
  return at + 4;
}

}  // namespace

uint64_t bmp_row_bytes(uint64_t width, unsigned bits) { return (width * bits + 31) / 32 * 4; }

bool bmp_parse(const uint8_t *file, size_t size, BmpPicture *picture) {
  Cursor c{file, file != nullptr ? size : 0, true};
  const uint16_t type = take_u16(&c);         // bfType
  take_u32(&c);                               // bfSize: the caller's size is the bound
  take_u32(&c);                               // bfReserved1, bfReserved2
  const uint32_t off_bits = take_u32(&c);     // bfOffBits
  const uint32_t info_size = take_u32(&c);    // biSize
  const int32_t width = take_i32(&c);         // biWidth
  const int32_t height = take_i32(&c);        // biHeight, negative for top-down rows
  take_u16(&c);                               // biPlanes
  const uint16_t bits = take_u16(&c);         // biBitCount
  const uint32_t compression = take_u32(&c);  // biCompression
  take_u32(&c);                               // biSizeImage
  take_u32(&c);                               // biXPelsPerMeter
  take_u32(&c);                               // biYPelsPerMeter
  const uint32_t colours_used = take_u32(&c); // biClrUsed
  take_u32(&c);                               // biClrImportant
  if (!c.ok || type != kBmpMagic || info_size < kBmpInfoHeaderBytes || compression != kBiRgb) return false;
  if (bits != 8 && bits != 24 && bits != 32) return false;

  const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  if (width <= 0 || rows == 0 || static_cast<uint64_t>(width) > kMaxSide || rows > kMaxSide) return false;

  // Layout: file header, info header (biSize bytes, later versions included), colour table,
  // then the pixels at bfOffBits; each part must end where the next may begin.
  const uint64_t table_at = kBmpFileHeaderBytes + static_cast<uint64_t>(info_size);
  uint32_t palette_count = 0;
  if (bits == 8) {
    palette_count = colours_used == 0 ? kMaxPalette : colours_used;
    if (palette_count > kMaxPalette) return false;
  }
  if (table_at + uint64_t{palette_count} * kRgbQuadBytes > off_bits) return false;
  const uint64_t pitch = bmp_row_bytes(static_cast<uint64_t>(width), bits);
  if (uint64_t{off_bits} + pitch * static_cast<uint64_t>(rows) > size) return false;

  picture->pixels = bits == 8 ? BmpPixels::indexed8 : bits == 24 ? BmpPixels::bgr24 : BmpPixels::bgrx32;
  picture->width = static_cast<uint32_t>(width);
  picture->height = static_cast<uint32_t>(rows);
  picture->bottom_up = height > 0;
  picture->rows = file + off_bits;
  picture->pitch = static_cast<size_t>(pitch);
  picture->palette = bits == 8 ? file + table_at : nullptr;
  picture->palette_count = palette_count;
  return true;
}

void bmp_expand_indexed(const BmpPicture &picture, uint8_t *rows, size_t pitch) {
  uint8_t bgr[kMaxPalette][3];
  memset(bgr, 0, sizeof bgr);
  for (uint32_t i = 0; i < picture.palette_count; ++i) memcpy(bgr[i], picture.palette + i * kRgbQuadBytes, 3);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t *src = picture.rows + y * picture.pitch;
    uint8_t *dst = rows + y * pitch;
    for (uint32_t x = 0; x < picture.width; ++x, dst += 3) memcpy(dst, bgr[src[x]], 3);
  }
}

uint64_t bmp_decoded_size(uint32_t width, uint32_t height) {
  return kBmpHeadersBytes + bmp_row_bytes(width, 24) * height;
}

void bmp_write_header(uint8_t *out, uint32_t width, uint32_t height) {
  const uint32_t image_bytes = static_cast<uint32_t>(bmp_row_bytes(width, 24) * height);
  uint8_t *at = out;
  at = put_u16(at, kBmpMagic);                                    // bfType "BM"
  at = put_u32(at, static_cast<uint32_t>(kBmpHeadersBytes) + image_bytes);  // bfSize
  at = put_u32(at, 0);                                            // bfReserved1, bfReserved2
  at = put_u32(at, static_cast<uint32_t>(kBmpHeadersBytes));      // bfOffBits
  at = put_u32(at, static_cast<uint32_t>(kBmpInfoHeaderBytes));   // biSize
  at = put_u32(at, width);                                        // biWidth
  at = put_u32(at, height);                                       // biHeight, positive: bottom-up
  at = put_u16(at, 1);                                            // biPlanes
  at = put_u16(at, 24);                                           // biBitCount
  at = put_u32(at, kBiRgb);                                       // biCompression
  at = put_u32(at, image_bytes);                                  // biSizeImage
  at = put_u32(at, 0);                                            // biXPelsPerMeter
  at = put_u32(at, 0);                                            // biYPelsPerMeter
  at = put_u32(at, 0);                                            // biClrUsed
  put_u32(at, 0);                                                 // biClrImportant
}

}  // namespace capjpeg
