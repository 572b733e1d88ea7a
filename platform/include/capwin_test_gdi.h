// A hook that only capwin has, for tests of drawing on screens of other depths. Never called by
// family code.
#pragma once
#include "capwin/types.h"

// The screen's depth in bits per pixel: 32 by default; 24, 16 or 8 for a test. Bitmaps made
// compatible with a window or the screen take this depth; other values are ignored.
CAPWIN_API void capwin_test_set_screen_depth(int bpp);
