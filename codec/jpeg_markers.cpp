#include "jpeg_markers.h"

#include <string.h>

namespace capjpeg {
namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kStuffed = 0x00;   // FF 00 inside entropy-coded data: a data byte FF
constexpr uint8_t kTem = 0x01;
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kCom = 0xFE;

bool is_restart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// Markers followed by a two-byte length: SOFn, DHT, JPG, DAC (C0-CF), SOS, DQT, DNL, DRI, DHP,
// EXP (DA-DF), APPn (E0-EF), COM. Reserved codes and JPGn are not JPEG a decoder takes.
bool has_segment(uint8_t code) {
  return (code >= 0xC0 && code <= 0xCF) || (code >= kSos && code <= 0xDF) || (code >= 0xE0 && code <= 0xEF) ||
         code == kCom;
}

// The code of the marker at `at` (FF, any fill FFs, the code); `at` moves past it. 0 when the
// bytes there are not a marker.
uint8_t marker_at(const uint8_t *jpeg, size_t count, size_t *at) {
  size_t i = *at;
  if (i >= count || jpeg[i] != kMarkerPrefix) return 0;
  while (i < count && jpeg[i] == kMarkerPrefix) ++i;
  if (i >= count) return 0;
  *at = i + 1;
  return jpeg[i];
}

// Moves `at` past entropy-coded data to the marker that ends it; false if none does.
bool skip_entropy_data(const uint8_t *jpeg, size_t count, size_t *at) {
  size_t i = *at;
  for (;;) {
    const void *ff = i < count ? memchr(jpeg + i, kMarkerPrefix, count - i) : nullptr;
    if (ff == nullptr) return false;
    i = static_cast<size_t>(static_cast<const uint8_t *>(ff) - jpeg);
    size_t code_at = i + 1;
    while (code_at < count && jpeg[code_at] == kMarkerPrefix) ++code_at;
    if (code_at >= count) return false;
    const uint8_t code = jpeg[code_at];
    if (code != kStuffed && !is_restart(code)) {
      *at = i;
      return true;
    }
    i = code_at + 1;
  }
}

}  // namespace

bool jpeg_well_formed(const uint8_t *jpeg, size_t count) {
  size_t at = 0;
  if (marker_at(jpeg, count, &at) != kSoi || at != 2) return false;
  bool scanned = false;
  for (;;) {
    const uint8_t code = marker_at(jpeg, count, &at);
    if (code == kEoi) return scanned;
    if (is_restart(code) || code == kTem) continue;
    if (!has_segment(code) || count - at < 2) return false;
    const size_t length = static_cast<size_t>(jpeg[at]) << 8 | jpeg[at + 1];
    if (length < 2 || length > count - at) return false;
    at += length;
    if (code == kSos) {
      if (!skip_entropy_data(jpeg, count, &at)) return false;
      scanned = true;
    }
  }
}

}  // namespace capjpeg
