// The slot store's encoding step, shared by JpgWrtLib and its tests.
#pragma once
#include <cstdint>

#include "slots/slots.h"

// Builds, in encode_work, the BMP file image of slot_no's picture for the encoder: the 14-byte
// file header ("BM", bfSize = 14 + the packed DIB's size, reserved words 0, bfOffBits 54), then
// the packed DIB (a YUV picture re-rendered to 24-bit RGB). Returns bfSize, or 0 when the
// picture gives no JPEG bytes: the slots are not set up, the slot is empty, its size is not 160,
// 320 or 640 wide and 120, 240 or 480 high, it is not 24-bit RGB or YUV, or the re-render failed
// or was palettised. Called with store_lock held.
uint32_t BuildEncoderImage(int32_t slot_no);
