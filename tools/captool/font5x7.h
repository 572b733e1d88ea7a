// The 5 x 7 pixel font that captool draws its own texts with: the synthetic cameras' labels and
// the time stamps drawn into serve's MP4 exports.
#pragma once
#include <cstdint>

namespace captool {

// The seven rows of a character's glyph, the top row first, bit 4 the leftmost pixel; lower-case
// letters are drawn as capitals. nullptr for a character the font lacks.
const uint8_t *font5x7_rows(char ch);

}  // namespace captool
