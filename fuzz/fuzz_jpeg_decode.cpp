// The decoder on any bytes, into an output buffer of a capacity the input chooses. The buffer is
// the tail of one heap block allocated once, so that it ends where the block ends and
// AddressSanitizer sees any write past it.
//
// Input: one byte choosing the capacity, then the JPEG bytes. A first byte below 0xC0 gives a
// capacity of 4 MiB, room for most pictures, so that the decoding itself is fuzzed; from 0xC0 on,
// the next two bytes (little-endian) times 64 give it, down to 0, for the refusals.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "capjpeg.h"

namespace {

constexpr size_t kRoomy = 4u << 20;
constexpr size_t kLargest = 0xFFFF * 64 > kRoomy ? 0xFFFF * 64 : kRoomy;

uint32_t u32_at(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The written BMP file image must describe itself: "BM", its own size, 24-bit rows padded to 4.
void check_image(const uint8_t *out, int32_t size, size_t capacity) {
  if (size == 0) return;
  if (size < 54 || static_cast<size_t>(size) > capacity || out[0] != 'B' || out[1] != 'M') abort();
  const uint64_t width = u32_at(out + 18), height = u32_at(out + 22);
  const uint64_t expected = 54 + (width * 3 + 3) / 4 * 4 * height;
  if (u32_at(out + 2) != static_cast<uint32_t>(size) || u32_at(out + 10) != 54 || expected != static_cast<uint64_t>(size))
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  size_t capacity = kRoomy;
  size_t skip = 1;
  if (data[0] >= 0xC0) {
    capacity = (static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8) * 64;
    skip = 3;
  }
  static uint8_t *const block = static_cast<uint8_t *>(malloc(kLargest));
  uint8_t *out = block + (kLargest - capacity);
  const int32_t n = JpegDecodeBounded(data + skip, static_cast<int32_t>(size - skip), out, static_cast<int32_t>(capacity));
  check_image(out, n, capacity);
  return 0;
}
