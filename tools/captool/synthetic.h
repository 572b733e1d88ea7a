// Synthetic pictures for the demonstration, as BMP file images (24-bit, bottom-up): a textured
// outdoor scene, a moving test card that shows its camera number and frame counter, and a
// title card. Everything is drawn by code, so the frames are the same on every machine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace captool {

// A scene that differs per camera and per frame, so that JPEG sizes look like a real camera's.
std::vector<uint8_t> synthetic_frame_bmp(int width, int height, int camera, int frame);

// A test card: colour bars, a ball that moves with the frame number, and "CAM n" and the
// six-digit frame counter written large.
std::vector<uint8_t> synthetic_test_card_bmp(int width, int height, int camera, int frame);

// A dark card with up to three centred lines of text (letters, digits, blank, '-', ':', '/', '.').
std::vector<uint8_t> synthetic_title_bmp(int width, int height, const std::vector<std::string> &lines);

}  // namespace captool
