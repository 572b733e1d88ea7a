// Pictures and windows for the drawing, slot and viewer tests, built by the tests themselves:
// packed DIBs and BMP files of block patterns (every colour fills whole 4 x 4 blocks, so a
// stretched or shrunk picture can be checked pixel by pixel on any platform), JPEG files from
// the codec, and the library's start with the display slots set up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui_support.h"

namespace draw_test {

using Bytes = std::vector<uint8_t>;

// The colour of block (bx, by) of pattern `seed`.
COLORREF BlockColour(int bx, int by, int seed);
// The colour at pixel (x, y), counted from the top, of a w x h block picture.
inline COLORREF PatternAt(int x, int y, int seed) { return BlockColour(x / 4, y / 4, seed); }

// A 24-bit bottom-up packed DIB (40-byte header, padded rows) of the block pattern.
Bytes PatternDib(int width, int height, int seed);
// The same as a BMP file image: 14-byte file header ("BM", bfSize, bfOffBits 54) + packed DIB.
Bytes PatternBmp(int width, int height, int seed);
// A planar I420 packed DIB (header + Y, U, V) of a w x h picture with flat chroma blocks.
Bytes PatternI420(int width, int height);
// A JPEG file of a camera-like picture from the codec.
Bytes CameraJpeg(int width, int height, uint32_t seed);

// The colour of a pixel of a 24-bit bottom-up packed DIB (y from the top).
COLORREF DibPixel(const uint8_t *dib, int x, int y);

// Whether the window's client area (w x h) shows the pattern of a picture of pw x ph stretched
// over it, checked at a grid of points that lie inside whole source blocks.
bool ShowsPattern(HWND window, int w, int h, int pw, int ph, int seed);
// Whether every checked point of the window has this colour.
bool ShowsColour(HWND window, int w, int h, COLORREF colour);

bool WriteFile(const std::string &path, const Bytes &bytes);

}  // namespace draw_test
