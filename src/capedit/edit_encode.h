// Reading a BMP file into bmp_buffer and encoding it into jpeg_buffer.
#pragma once
#include <cstdint>

#include "capedit/edit_state.h"

constexpr int32_t kEditJpegSetting = 20;  // the codec's compression setting for edited records
constexpr uint32_t kEditBmpMinSize = 54;  // a file header and a BITMAPINFOHEADER

// The JPEG byte count left in s->jpeg_buffer, or 0 when the file cannot be used: missing, not
// "BM", a bfSize below 54 or above the BMP buffer, shorter than its bfSize, or refused by the
// encoder (a record of 0 JPEG bytes would be no picture).
uint32_t EditEncodeBmp(EditState *s, const char *bmp_file);
