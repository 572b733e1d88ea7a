// Microsoft Video 1 frames (16-bit mode) decoded over the picture a viewer holds, for systems
// whose own MS Video 1 driver we take the place of: skip, fill, 2- and 8-colour blocks, bottom
// block-row first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace capmsvc {

struct Msv1Picture {
  int width = 0, height = 0;     // multiples of 4
  std::vector<uint16_t> pixels;  // RGB555, rows of width words, bottom row first
};

// Sizes pic for width x height (multiples of 4, at most 16384) and clears it to black; false
// otherwise or when memory runs out.
bool msv1_picture_init(Msv1Picture &pic, int width, int height);

// Decodes one frame of size bytes over pic. Reads nothing past data + size. False when the
// data end before every block is coded or a skip runs past the last block (the blocks decoded
// so far stay).
bool msv1_decode_frame(const uint8_t *data, std::size_t size, Msv1Picture &pic);

// The picture as 24-bit B, G, R rows (5-bit values widened by bit replication), from the
// bottom row at bottom_row, stride bytes from a row to the one above it.
void msv1_picture_to_bgr(const Msv1Picture &pic, uint8_t *bottom_row, std::ptrdiff_t stride);

}  // namespace capmsvc
