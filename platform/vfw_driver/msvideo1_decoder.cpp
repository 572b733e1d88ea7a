/*
 * Decodes Microsoft Video 1 frames into a picture and expands that picture to 24-bit rows. The
 * picture is the state carried between frames: a skipped block keeps what an earlier frame left
 * there, so frames must be decoded in order into the same picture, sized once beforehand. Both
 * decoders walk 4 x 4 blocks from left to right, bottom row first. They share one pixel buffer for
 * RGB555 colours or palette indices, and the picture does not record which, so the caller must
 * pair each decoder with its own converter.
 */
#include "vfw_driver/msvideo1_decoder.h"

#include <new>

namespace capmsvc {

bool msv1_picture_init(Msv1Picture &pic, int width, int height) {
  if (width <= 0 || height <= 0 || width % 4 != 0 || height % 4 != 0 || width > 16384 || height > 16384)
    return false;
  try {
    pic.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  // Set only after the allocation succeeded, so a failed call leaves the old width and height.
  pic.width = width;
  pic.height = height;
  return true;
}

bool msv1_decode_frame(const uint8_t *data, std::size_t size, Msv1Picture &pic) {
  const long blocks_wide = pic.width / 4, total = blocks_wide * (pic.height / 4);
  std::size_t at = 0;
  auto word = [&](unsigned &w) {
    // at never passes size, so the unsigned subtraction cannot wrap.
    if (size - at < 2) return false;
    w = static_cast<unsigned>(data[at] | data[at + 1] << 8);
    at += 2;
    return true;
  };
  for (long block = 0; block < total;) {
    unsigned w;
    if (!word(w)) return false;
    // Tested before the fill, since skip codes have the top bit set too. 0x8401 skips one block
    // and 0x87FF skips 1023; a run may cross block rows.
    if ((w >> 8) >= 0x84 && (w >> 8) <= 0x87) {  // skip w - 0x8400 blocks, this one included
      const long n = static_cast<long>(w - 0x8400);
      if (n == 0 || block + n > total) return false;
      block += n;
      continue;
    }
    // With width 8 there are 2 blocks to a row, so block 3 starts at 1 * 4 * 8 + 1 * 4 = 36: row
    // 4, column 4.
    uint16_t *origin = pic.pixels.data() + static_cast<std::size_t>(block / blocks_wide) * 4 * pic.width +
                       static_cast<std::size_t>(block % blocks_wide) * 4;
    auto px = [&](int x, int y) -> uint16_t & { return origin[static_cast<std::size_t>(y) * pic.width + x]; };
    ++block;
    if (w & 0x8000) {  // fill
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) px(x, y) = static_cast<uint16_t>(w & 0x7FFF);
      continue;
    }
    // Bit 15 is clear here, so pixel (3, 3) always takes its pair's second colour.
    const unsigned flags = w;  // bit y * 4 + x set: the pair's first colour
    unsigned c[8];
    if (!word(c[0]) || !word(c[1])) return false;
    if (c[0] & 0x8000) {  // eight colours: a pair for each 2 x 2 quarter
      for (int i = 2; i < 8; ++i)
        if (!word(c[i])) return false;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          // Pixel (3, 2) gives pair 1 * 2 + 1 = 3, so flag bit 11 picks c[6] when set and c[7]
          // when clear.
          const int pair = (y / 2) * 2 + x / 2;
          px(x, y) = static_cast<uint16_t>(c[pair * 2 + (((flags >> (y * 4 + x)) & 1) ? 0 : 1)] & 0x7FFF);
        }
    } else {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) px(x, y) = static_cast<uint16_t>(((flags >> (y * 4 + x)) & 1) ? c[0] : c[1]);
    }
  }
  return true;
}

bool msv1_decode_frame8(const uint8_t *data, std::size_t size, Msv1Picture &pic) {
  const long blocks_wide = pic.width / 4, total = blocks_wide * (pic.height / 4);
  std::size_t at = 0;
  for (long block = 0; block < total;) {
    if (size - at < 2) return false;
    const unsigned a = data[at], b = data[at + 1];
    at += 2;
    if (b >= 0x84 && b <= 0x87) {  // skip, this block included
      // Bytes 0x02, 0x85 give 1 << 8 | 2 = 258 blocks.
      const long n = static_cast<long>(((b - 0x84) << 8) | a);
      if (n == 0 || block + n > total) return false;
      block += n;
      continue;
    }
    uint16_t *origin = pic.pixels.data() + static_cast<std::size_t>(block / blocks_wide) * 4 * pic.width +
                       static_cast<std::size_t>(block % blocks_wide) * 4;
    auto px = [&](int x, int y) -> uint16_t & { return origin[static_cast<std::size_t>(y) * pic.width + x]; };
    ++block;
    const unsigned flags = b << 8 | a;
    if (b < 0x80 || b >= 0x90) {  // 2 colours, or 8: a pair for each 2 x 2 quarter
      const std::size_t colours = b < 0x80 ? 2 : 8;
      // Colours are one byte each here, so the count is also the byte count.
      if (size - at < colours) return false;
      const uint8_t *c = data + at;
      at += colours;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const int pair = colours == 2 ? 0 : (y / 2) * 2 + x / 2;
          px(x, y) = c[pair * 2 + (((flags >> (y * 4 + x)) & 1) ? 0 : 1)];
        }
      continue;
    }
    for (int y = 0; y < 4; ++y)  // fill
      for (int x = 0; x < 4; ++x) px(x, y) = static_cast<uint16_t>(a);
  }
  return true;
}

void msv1_picture8_to_bgr(const Msv1Picture &pic, const uint8_t *palette, int colours, uint8_t *bottom_row,
                          std::ptrdiff_t stride) {
  for (int y = 0; y < pic.height; ++y) {
    const uint16_t *in = pic.pixels.data() + static_cast<std::size_t>(y) * pic.width;
    uint8_t *out = bottom_row + stride * y;
    for (int x = 0; x < pic.width; ++x) {
      const int i = in[x];
      // The index is checked before the palette is read; index 5 takes bytes 20 to 22.
      for (int k = 0; k < 3; ++k) out[3 * x + k] = i < colours ? palette[4 * i + k] : 0;
    }
  }
}

void msv1_picture_to_bgr(const Msv1Picture &pic, uint8_t *bottom_row, std::ptrdiff_t stride) {
  // The top bits refill the low ones, so 31 becomes 248 | 7 = 255 and 0 stays 0.
  auto widen = [](unsigned v5) { return static_cast<uint8_t>((v5 << 3) | (v5 >> 2)); };
  for (int y = 0; y < pic.height; ++y) {
    const uint16_t *in = pic.pixels.data() + static_cast<std::size_t>(y) * pic.width;
    uint8_t *out = bottom_row + stride * y;
    for (int x = 0; x < pic.width; ++x) {
      const unsigned v = in[x];
      out[3 * x] = widen(v & 31);
      out[3 * x + 1] = widen((v >> 5) & 31);
      out[3 * x + 2] = widen((v >> 10) & 31);
    }
  }
}

}  // namespace capmsvc
