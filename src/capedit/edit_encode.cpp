// Reading and encoding a BMP file for a new or replaced record.
#include "capedit/edit_encode.h"

#include "capjpeg.h"
#include "caplib/libfile.h"

namespace {

// bfSize of a BMP file header: the size of the whole file image.
uint32_t BmpFileSize(const uint8_t *file_header) { return CapLoadU32(file_header + 2); }

// Reads the file image into bmp_buffer; its size, or 0 when the file cannot be used.
uint32_t ReadBmpFile(EditState *s, const char *bmp_file) {
  if (bmp_file == nullptr) return 0;
  HANDLE file = CapOpenForReading(bmp_file);
  if (file == INVALID_HANDLE_VALUE) return 0;
  uint32_t size = 0;
  DWORD got = 0;  // a file just opened is read from its start: no seek
  if (ReadFile(file, s->bmp_buffer, 14, &got, nullptr) && got == 14 && s->bmp_buffer[0] == 'B' && s->bmp_buffer[1] == 'M') {
    size = BmpFileSize(s->bmp_buffer);
    // The size decides how far the buffer is filled: checked before the read.
    if (size < kEditBmpMinSize || size > kEditBmpBufferSize) {
      size = 0;
    } else {
      if (!ReadFile(file, s->bmp_buffer + 14, size - 14, &got, nullptr) || got != size - 14) size = 0;
    }
  }
  CloseHandle(file);
  return size;
}

}  // namespace

uint32_t EditEncodeBmp(EditState *s, const char *bmp_file) {
  uint32_t size = ReadBmpFile(s, bmp_file);
  if (size == 0) return 0;
  int32_t n = JpegEncodeBounded(kEditJpegSetting, s->bmp_buffer, static_cast<int32_t>(size), s->jpeg_buffer,
                                static_cast<int32_t>(kEditJpegBufferSize));
  return n > 0 && static_cast<uint32_t>(n) <= kEditJpegBufferSize ? static_cast<uint32_t>(n) : 0;
}
