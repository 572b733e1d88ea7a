// BMP file images as the codec takes and gives them: the parser of an incoming image (encoding)
// and the writer of the 54-byte header in front of a decoded one.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace capjpeg {

constexpr size_t kBmpFileHeaderBytes = 14;  // BITMAPFILEHEADER
constexpr size_t kBmpInfoHeaderBytes = 40;  // BITMAPINFOHEADER
constexpr size_t kBmpHeadersBytes = kBmpFileHeaderBytes + kBmpInfoHeaderBytes;
// The largest side a JPEG can carry through the engines (libjpeg's JPEG_MAX_DIMENSION).
constexpr uint32_t kMaxSide = 65500;

enum class BmpPixels { bgr24, bgrx32, indexed8 };

// An accepted BMP file image, seen in place: nothing is copied out of the caller's bytes.
struct BmpPicture {
  BmpPixels pixels;           // how one pixel is stored
  uint32_t width;             // pixels per row, 1..kMaxSide
  uint32_t height;            // rows, 1..kMaxSide
  bool bottom_up;             // true when the first row in memory is the picture's bottom row
  const uint8_t *rows;        // the pixel area: `height` rows of `pitch` bytes
  size_t pitch;               // bytes from one row to the next in memory (padded to 4)
  const uint8_t *palette;     // indexed8 only: `palette_count` RGBQUADs (blue, green, red, 0)
  uint32_t palette_count;     // indexed8 only: 1..256
};

// Bytes of one DIB row of `width` pixels at `bits` per pixel, padded to 4 bytes.
uint64_t bmp_row_bytes(uint64_t width, unsigned bits);

// Checks the `size` bytes at `file` as a BMP file image of an accepted kind (BI_RGB at 8 bits
// with a colour table, 24 or 32 bits; bottom-up or top-down) whose headers, colour table and
// pixel area all lie inside `size`. Fills `picture` and returns true, or returns false.
bool bmp_parse(const uint8_t *file, size_t size, BmpPicture *picture);

// Writes the 8-bit picture as 24-bit BGR rows of `pitch` bytes in the same row order, through
// its colour table; an index past the table gives black.
void bmp_expand_indexed(const BmpPicture &picture, uint8_t *rows, size_t pitch);

// Size of the decoded BMP file image of a width x height picture: 54 + padded row x height.
uint64_t bmp_decoded_size(uint32_t width, uint32_t height);

// Writes the 14-byte file header and the 40-byte info header of a 24-bit bottom-up BI_RGB image
// of width x height at `out` (54 bytes). The caller has checked bmp_decoded_size against its
// buffer.
void bmp_write_header(uint8_t *out, uint32_t width, uint32_t height);

}  // namespace capjpeg
