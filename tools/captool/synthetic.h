// Synthetic camera frames for the demonstration: a BMP file image (24-bit, bottom-up) with a
// textured scene that differs per camera and per frame, so that JPEG sizes look like a real
// camera's.
#pragma once
#include <cstdint>
#include <vector>

namespace captool {

std::vector<uint8_t> synthetic_frame_bmp(int width, int height, int camera, int frame);

}  // namespace captool
