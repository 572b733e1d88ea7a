// Colour adjustment and grid of the display slots: the pixel work behind BitMapChange and
// BitMapMeshSet, and the step both take first (a YUV picture re-rendered to 24-bit RGB).
#pragma once
#include <cstdint>

#include "slots/slots.h"

// The adjustment formulas are defined in IEEE double precision, each operation rounded to
// double. On 32-bit x86 the compiler would otherwise keep intermediates in the x87 unit's wider
// format, whose results differ in the last place now and then; functions that evaluate the
// formulas carry this attribute so that every build gives the same bytes.
#if defined(__i386__) && !defined(__SSE2_MATH__)
#define CAP_DOUBLE_MATH __attribute__((target("sse2", "fpmath=sse")))
#else
#define CAP_DOUBLE_MATH
#endif

constexpr uint32_t kAdjustMax = 20;   // adjustment values run from 0 to 20
constexpr uint32_t kAdjustNone = 10;  // the value that changes nothing

// The per-channel gain: v (0 to 255) scaled by gain / 10 (gain 0 to 20), truncated toward
// zero; above 254 the result is 255.
int32_t SlotGain(int32_t v, int32_t gain);

// Changes count 24-bit pixels (blue, green, red) in place: brightening for level 11 to 20,
// colour reduction for 0 to 10, then the three gains. Values must be 0 to 20. Gives exactly the
// bytes of the double-precision formulas, through per-call tables and vectors.
void AdjustPixels(uint8_t *pixels, uint32_t count, uint32_t level, uint32_t red_gain, uint32_t green_gain,
                  uint32_t blue_gain);

// A slot's picture made ready for the pixel work: a 24-bit uncompressed packed DIB (a YUV
// picture is re-rendered first and replaces the slot's picture) whose pixel bytes, as far as
// the slot holds them, are pixels[0 .. bytes).
struct SlotPicture {
  uint8_t *pixels;  // right after the 40-byte header
  uint32_t bytes;   // pixel bytes the slot holds (image_size - 40)
  int32_t width;    // biWidth
  int32_t height;   // biHeight
};

// False when the picture is to be left as it is: an empty slot, fewer than 12 bits per pixel,
// 16 or 32 bits, a re-render that failed or gave a palettised picture (a screen of 8 bits or
// fewer per pixel).
bool SlotPictureForChange(DisplaySlot &slot, SlotPicture *picture);

// Paints the grid of coloured bands over the picture, clipped to its rows, its columns and the
// bytes the slot holds.
void PaintGrid(const SlotPicture &picture);
