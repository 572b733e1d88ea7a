/*
 * Decoding walks the 4 x 4 blocks row by row from the bottom left, reading little-endian 16-bit
 * words whose top bits choose between skip, fill, two and eight colours. Skipped blocks keep the
 * pixels already in the picture, so frames must be decoded in order into the same Picture. The
 * result can then be turned into 24-bit rows for comparison.
 */
#include "msvideo1_reference.h"

namespace msv1_reference {

bool decode(const uint8_t *data, std::size_t size, Picture &pic, ModeCounts *counts) {
  ModeCounts local;
  ModeCounts &n = counts ? *counts : local;
  const int blocks_wide = pic.width / 4, blocks_high = pic.height / 4;
  const long total = static_cast<long>(blocks_wide) * blocks_high;
  std::size_t at = 0;
  auto word = [&](unsigned &w) {
    if (size - at < 2) return false;
    w = data[at] | (data[at + 1] << 8);
    at += 2;
    return true;
  };
  long skip = 0;
  for (long block = 0; block < total; ++block) {
    if (skip > 0) {
      --skip;
      ++n.skipped;
      continue;
    }
    const int bx = static_cast<int>(block % blocks_wide), by = static_cast<int>(block / blocks_wide);
    auto px = [&](int x, int y) -> uint16_t & {
      return pic.pixels[static_cast<std::size_t>(by * 4 + y) * pic.width + bx * 4 + x];
    };
    unsigned w;
    if (!word(w)) return false;
    // Skip codes have the top bit set too, so they must be tested before fill. For example, 0x8403
    // skips this block and two more, while 0x8400 would skip none and is refused.
    if ((w >> 8) >= 0x84 && (w >> 8) <= 0x87) {  // skip w - 0x8400 blocks, this one included
      skip = static_cast<long>(w - 0x8400) - 1;
      if (skip < 0 || block + skip >= total) return false;
      ++n.skipped;
      continue;
    }
    if (w & 0x8000) {  // fill
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) px(x, y) = static_cast<uint16_t>(w & 0x7FFF);
      ++n.fill;
      continue;
    }
    const unsigned flags = w;
    unsigned c[8];
    if (!word(c[0]) || !word(c[1])) return false;
    if (c[0] & 0x8000) {  // 8 colours: a pair per 2 x 2 quad
      for (int i = 2; i < 8; ++i)
        if (!word(c[i])) return false;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          int pair = (y / 2) * 2 + x / 2;
          // Bit 0 is the bottom left pixel, and a set bit takes the first colour of its quad's
          // pair. Pixel (2, 1) reads bit 6 and pair 1, so c[2] or c[3].
          bool first = (flags >> (y * 4 + x)) & 1;
          px(x, y) = static_cast<uint16_t>(c[pair * 2 + (first ? 0 : 1)] & 0x7FFF);
        }
      ++n.eight;
    } else {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) px(x, y) = static_cast<uint16_t>(((flags >> (y * 4 + x)) & 1) ? c[0] : c[1]);
      ++n.two;
    }
  }
  return skip == 0;
}

std::vector<uint8_t> to_bgr(const Picture &pic) {
  std::vector<uint8_t> out(pic.pixels.size() * 3);
  for (std::size_t i = 0; i < pic.pixels.size(); ++i) {
    unsigned v = pic.pixels[i];
    // Blue sits in the low five bits and goes out first.
    out[i * 3 + 0] = widen(v & 31);
    out[i * 3 + 1] = widen((v >> 5) & 31);
    out[i * 3 + 2] = widen((v >> 10) & 31);
  }
  return out;
}

}  // namespace msv1_reference
