// The colour adjustment's formulas as written, one pixel at a time in double precision: the
// reference that the fast path is tested and measured against.
#pragma once
#include <cstddef>
#include <cstdint>

#include "slots/adjust.h"

namespace adjust_reference {

CAP_DOUBLE_MATH inline int RefGain(int v, int gain) {
  if (gain == 10) return v;
  if (gain < 10) return static_cast<int>((gain / 10.0) * v);
  int t = static_cast<int>(((gain - 10) / 10.0) * v + v);
  return t > 254 ? 255 : t;
}

CAP_DOUBLE_MATH inline void RefAdjust(uint8_t *p, size_t count, int level, int red, int green, int blue) {
  for (size_t i = 0; i < count; ++i, p += 3) {
    int b = p[0], g = p[1], r = p[2];
    int out[3];
    if (level > 10) {
      double k = (level - 10) / 10.0;
      int in[3] = {b, g, r};
      for (int c = 0; c < 3; ++c) {
        double x = in[c] * k + in[c];
        out[c] = x > 254.0 ? 255 : static_cast<int>(x);
      }
    } else {
      double f = level / 10.0;
      double m = (r + g + b) / 3.0;
      out[0] = static_cast<int>(m - (m - b) * f);
      out[1] = static_cast<int>(m - (m - g) * f);
      out[2] = static_cast<int>(m - (m - r) * f);
    }
    p[2] = static_cast<uint8_t>(RefGain(out[2], red));
    p[1] = static_cast<uint8_t>(RefGain(out[1], green));
    p[0] = static_cast<uint8_t>(RefGain(out[0], blue));
  }
}

}  // namespace adjust_reference
