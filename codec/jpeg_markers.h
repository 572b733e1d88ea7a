// A walk over a JPEG's marker structure, done before any engine sees the bytes, so that both
// engines refuse the same malformed input: the Windows Imaging Component (Wine's at least)
// decodes a JPEG whose data is cut or broken by stray markers into a partly grey picture and
// reports success, where libjpeg-turbo warns.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace capjpeg {

// True when the bytes begin with SOI and run, segment by segment (each length inside the bytes,
// each marker one that may stand in a JPEG), through at least one scan to an EOI. Entropy-coded
// data may hold only stuffed FF 00 and restart markers. Bytes after the EOI are not looked at.
bool jpeg_well_formed(const uint8_t *jpeg, size_t count);

}  // namespace capjpeg
