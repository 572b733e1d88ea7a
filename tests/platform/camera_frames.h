// Camera-like test pictures, made procedurally: a lit scene with smooth shading, fine texture
// and hard edges, objects drifting slowly across it, and fresh sensor noise in every frame.
// Deterministic for a given seed, so that tests and benchmarks see the same frames every run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace camera_frames {

// Frame `index` of a sequence: 24-bit B, G, R, bottom row first, rows padded to 4 bytes (a DIB's
// pixel array). noise is the sensor noise amplitude in 8-bit steps (0 for none).
std::vector<uint8_t> frame(int width, int height, int index, int noise = 3, uint32_t seed = 1);

// A BMP file image of a 24-bit bottom-up picture of that size with its pixels all zero: the
// 14-byte file header and a 40-byte BITMAPINFOHEADER, the pixels from offset 54.
std::vector<uint8_t> bmp_file(int width, int height);

inline std::size_t row_bytes(int width) { return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3}; }

// Peak signal-to-noise ratio over R, G, B of two equally laid out pictures (99 when identical).
double psnr(const uint8_t *a, const uint8_t *b, std::size_t bytes);

}  // namespace camera_frames
