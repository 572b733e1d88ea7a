// The codec's operations, the same over either engine: the BMP side (parsing what comes in,
// the header of what goes out, the size checks) lives here, the JPEG side in the engine.
//
// Start and end are counted: the first start readies the engine, the last end releases it,
// surplus ends are ignored. No operation needs a start: without one the engine makes per call
// what a start would have readied, so a caller that never starts still encodes and decodes.
#include "capjpeg.h"

#include <stdlib.h>

#include <mutex>

#include "bmp_image.h"
#include "engine.h"
#include "jpeg_markers.h"

namespace capjpeg {
namespace {

constexpr int64_t kFullQuality = 100;

std::mutex lifecycle_lock;  // orders starts and ends only; the operations never take it
int start_count = 0;        // starts not yet matched by an end

int32_t start_one() {
  std::lock_guard<std::mutex> hold(lifecycle_lock);
  if (start_count++ == 0) return engine_start() ? 1 : 0;
  return 1;
}

int32_t end_one() {
  std::lock_guard<std::mutex> hold(lifecycle_lock);
  if (start_count == 0) return 0;
  if (--start_count == 0) engine_end();
  return 1;
}

// The setting is a compression strength: 0 is the best picture.
int quality_of(int32_t setting) {
  int64_t q = kFullQuality - setting;
  if (q < 1) q = 1;
  if (q > kFullQuality) q = kFullQuality;
  return static_cast<int>(q);
}

int32_t encode(int32_t setting, const uint8_t *bmp, int32_t bmp_size, uint8_t *out, int32_t capacity) {
  if (bmp == nullptr || out == nullptr || bmp_size <= 0 || capacity <= 0) return 0;
  BmpPicture picture;
  if (!bmp_parse(bmp, static_cast<size_t>(bmp_size), &picture)) return 0;

  EncodeSource source{picture.rows, picture.width, picture.height, picture.pitch, picture.bottom_up,
                      picture.pixels == BmpPixels::bgrx32};
  uint8_t *expanded = nullptr;  // 8-bit pictures only: their pixels through the colour table
  if (picture.pixels == BmpPixels::indexed8) {
    const uint64_t pitch = bmp_row_bytes(picture.width, 24);
    const uint64_t bytes = pitch * picture.height;
    if (bytes > SIZE_MAX) return 0;
    expanded = static_cast<uint8_t *>(malloc(static_cast<size_t>(bytes)));
    if (expanded == nullptr) return 0;
    bmp_expand_indexed(picture, expanded, static_cast<size_t>(pitch));
    source.rows = expanded;
    source.pitch = static_cast<size_t>(pitch);
  }
  const size_t written = engine_encode(source, quality_of(setting), out, static_cast<size_t>(capacity));
  free(expanded);
  return static_cast<int32_t>(written);
}

int32_t decode(const uint8_t *jpeg, int32_t count, uint8_t *out, int32_t capacity) {
  if (jpeg == nullptr || out == nullptr || count <= 0 || capacity <= 0) return 0;
  if (!jpeg_well_formed(jpeg, static_cast<size_t>(count))) return 0;
  uint32_t width = 0;
  uint32_t height = 0;
  DecodeJob *job = engine_decode_open(jpeg, static_cast<size_t>(count), &width, &height);
  if (job == nullptr) return 0;

  // Size first: a picture that would not fit is refused before any byte of `out` is written.
  int32_t result = 0;
  const uint64_t total = bmp_decoded_size(width, height);
  if (width > 0 && height > 0 && total <= static_cast<uint64_t>(capacity) &&
      engine_decode_rows(job, out + kBmpHeadersBytes, static_cast<size_t>(bmp_row_bytes(width, 24)))) {
    bmp_write_header(out, width, height);
    result = static_cast<int32_t>(total);
  }
  engine_decode_close(job);
  return result;
}

}  // namespace
}  // namespace capjpeg

using capjpeg::decode;
using capjpeg::encode;

extern "C" {

CAPJPEG_API int32_t CAPJPEG_CALL JpegEncStart(void) { return capjpeg::start_one(); }
CAPJPEG_API int32_t CAPJPEG_CALL JpegDecStart(void) { return capjpeg::start_one(); }
CAPJPEG_API int32_t CAPJPEG_CALL JpegEncEnd(void) { return capjpeg::end_one(); }
CAPJPEG_API int32_t CAPJPEG_CALL JpegDecEnd(void) { return capjpeg::end_one(); }

CAPJPEG_API int32_t CAPJPEG_CALL JpegEncodeBounded(int32_t setting, const void *bmp, int32_t bmp_size, void *out,
                                                   int32_t capacity) {
  return encode(setting, static_cast<const uint8_t *>(bmp), bmp_size, static_cast<uint8_t *>(out), capacity);
}

CAPJPEG_API int32_t CAPJPEG_CALL JpegDecodeBounded(const void *jpeg, int32_t count, void *out, int32_t capacity) {
  return decode(static_cast<const uint8_t *>(jpeg), count, static_cast<uint8_t *>(out), capacity);
}

CAPJPEG_API int32_t CAPJPEG_CALL JpegEncode(int32_t setting, const void *bmp, int32_t bmp_size, void *out) {
  return JpegEncodeBounded(setting, bmp, bmp_size, out, CAPJPEG_ENCODE_DEFAULT_CAPACITY);
}

CAPJPEG_API int32_t CAPJPEG_CALL JpegDecode(const void *jpeg, int32_t count, void *out) {
  return JpegDecodeBounded(jpeg, count, out, CAPJPEG_DECODE_DEFAULT_CAPACITY);
}

}  // extern "C"
