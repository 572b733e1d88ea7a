// The encoder's BMP parsing and the compression behind it, on any bytes taken as a BMP file
// image. The JPEG goes into the tail of one heap block allocated once, ending where the block
// ends (ASan sees any write past it); the size's lowest bit picks a roomy capacity or a tight
// one, which takes the engine's other path.
// What comes out must decode back to a picture of the size the BMP header gives.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "capjpeg.h"

namespace {

constexpr size_t kRoomy = CAPJPEG_ENCODE_DEFAULT_CAPACITY;
constexpr size_t kTight = 2048;
constexpr uint64_t kLargestCheck = 64u << 20;  // decoded images checked up to this size

uint32_t u32_at(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void check_round_trip(const uint8_t *bmp, const uint8_t *jpeg, int32_t count) {
  const uint64_t width = u32_at(bmp + 18);
  const int32_t signed_height = static_cast<int32_t>(u32_at(bmp + 22));
  const uint64_t height = signed_height < 0 ? -static_cast<int64_t>(signed_height) : signed_height;
  const uint64_t expected = 54 + (width * 3 + 3) / 4 * 4 * height;
  if (expected > kLargestCheck) return;
  uint8_t *out = static_cast<uint8_t *>(malloc(expected));
  const int32_t n = JpegDecodeBounded(jpeg, count, out, static_cast<int32_t>(expected));
  if (static_cast<uint64_t>(n) != expected || u32_at(out + 18) != width || u32_at(out + 22) != height) abort();
  free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  const size_t capacity = (size & 1) != 0 ? kTight : kRoomy;
  static uint8_t *const block = static_cast<uint8_t *>(malloc(kRoomy));
  uint8_t *out = block + (kRoomy - capacity);
  const int32_t n = JpegEncodeBounded(40, data, static_cast<int32_t>(size), out, static_cast<int32_t>(capacity));
  if (n < 0 || static_cast<size_t>(n) > capacity) abort();
  // Only an accepted BMP gives bytes, and an accepted BMP has its whole header.
  if (n > 0) {
    if (size < 54 || out[0] != 0xFF || out[1] != 0xD8) abort();
    check_round_trip(data, out, n);
  }
  return 0;
}
