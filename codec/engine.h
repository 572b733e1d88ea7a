// What the front asks of a JPEG engine (turbojpeg/engine.cpp on Linux, wic/engine.cpp on
// Windows). The front has checked every size against the buffers before it calls; the engine
// must still never write outside the buffer it is given. All functions may run on several
// threads at once.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace capjpeg {

// Rows of 24-bit BGR or 32-bit BGRX pixels in memory, ready to compress.
struct EncodeSource {
  const uint8_t *rows;  // the lowest-addressed row
  uint32_t width;       // 1..kMaxSide
  uint32_t height;      // 1..kMaxSide
  size_t pitch;         // bytes from one row to the next in memory
  bool bottom_up;       // the lowest-addressed row is the picture's bottom row
  bool bgrx;            // 4 bytes a pixel (blue, green, red, unused) instead of 3
};

// Called when the first start arrives and when the last end leaves. The operations work
// without them; a start only readies what would otherwise be made per call.
bool engine_start();
void engine_end();

// Compresses at `quality` (1..100) with 4:2:0 chroma subsampling into `out`. Returns the byte
// count written (at most `capacity`), or 0 when the JPEG would not fit or compression failed.
size_t engine_encode(const EncodeSource &source, int quality, uint8_t *out, size_t capacity);

// Decoding runs in two steps so that nothing is written before the front has checked the
// picture's size: open reads the header, rows decodes into the buffer the front then gives.
struct DecodeJob;  // the engine's own; lives until engine_decode_close

// Reads the JPEG's header; returns a job and the picture's size, or nullptr when the bytes are
// not a JPEG the engine can read.
DecodeJob *engine_decode_open(const uint8_t *jpeg, size_t count, uint32_t *width, uint32_t *height);

// Decodes the whole picture as 24-bit BGR rows, bottom row first, `pitch` bytes apart, at
// `pixels` (pitch x height bytes). Returns false when any part of the picture did not decode
// cleanly: a truncated or corrupt JPEG is a failure, not a partly grey picture.
bool engine_decode_rows(DecodeJob *job, uint8_t *pixels, size_t pitch);

void engine_decode_close(DecodeJob *job);

}  // namespace capjpeg
