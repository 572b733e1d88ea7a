// A reference decoder for Microsoft Video 1 frames (16-bit mode), written from the format's
// description and nothing else, so that the compressor's output can be checked against it and
// against ffmpeg's decoder. The picture is kept as RGB555 words, bottom row first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace msv1_reference {

struct ModeCounts {
  long skipped = 0;  // blocks left as they were by skip codes
  long fill = 0;
  long two = 0;
  long eight = 0;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint16_t> pixels;  // width * height RGB555 words, bottom row first
  Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}
};

// Decodes one frame over pic (which holds the previous frame). False when the data end before
// every block is coded or a skip runs past the last block; the blocks decoded so far stay.
bool decode(const uint8_t *data, std::size_t size, Picture &pic, ModeCounts *counts = nullptr);

// The 8-bit value a 5-bit component is shown as (bit replication).
inline uint8_t widen(unsigned v5) { return static_cast<uint8_t>((v5 << 3) | (v5 >> 2)); }

// The picture as 24-bit B, G, R rows (bottom row first, rows of width * 3 bytes).
std::vector<uint8_t> to_bgr(const Picture &pic);

}  // namespace msv1_reference
