// Microsoft Video 1 frames decoded over the picture a viewer holds, for systems whose own MS
// Video 1 driver we take the place of: skip, fill, 2- and 8-colour blocks, bottom block-row
// first, in 16-bit mode (RGB555 colours) and in 8-bit mode (palette indices).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace capmsvc {

struct Msv1Picture {
  int width = 0, height = 0;     // multiples of 4
  std::vector<uint16_t> pixels;  // RGB555 (8-bit mode: palette indices), rows of width, bottom first
};

// Sizes pic for width x height (multiples of 4, at most 16384) and clears it to black; false
// otherwise or when memory runs out.
bool msv1_picture_init(Msv1Picture &pic, int width, int height);

// Decodes one frame of size bytes over pic. Reads nothing past data + size. False when the
// data end before every block is coded or a skip runs past the last block (the blocks decoded
// so far stay).
bool msv1_decode_frame(const uint8_t *data, std::size_t size, Msv1Picture &pic);

// The same for a frame of the 8-bit mode: block colours are palette indices (a fill is its
// first byte when the second is 0x80 to 0x83 or 0x88 to 0x8F; 0x90 and above begin an 8-colour
// block of 8 index bytes; below 0x80 a 2-colour block of 2).
bool msv1_decode_frame8(const uint8_t *data, std::size_t size, Msv1Picture &pic);

// An 8-bit mode picture as 24-bit B, G, R rows through its palette of `colours` RGBQUAD entries
// (B, G, R, unused); an index past them shows black.
void msv1_picture8_to_bgr(const Msv1Picture &pic, const uint8_t *palette, int colours, uint8_t *bottom_row,
                          std::ptrdiff_t stride);

// The picture as 24-bit B, G, R rows (5-bit values widened by bit replication), from the
// bottom row at bottom_row, stride bytes from a row to the one above it.
void msv1_picture_to_bgr(const Msv1Picture &pic, uint8_t *bottom_row, std::ptrdiff_t stride);

}  // namespace capmsvc
