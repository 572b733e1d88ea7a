// The progress bar that CapToAviConv fills in its progress window, read back off the window.
#pragma once
#include "win.h"

namespace captool {

// A hidden window one pixel high and `width` wide for CapToAviConv to draw its bar into, white
// to begin with so that the bar read back starts empty; nullptr when no window can be made.
HWND make_progress_window(int width);

// The bar's width in pixels: the run of the bar's colour from the left edge of the window's top
// row, out of `width`.
int progress_bar_width(HWND window, int width);

}  // namespace captool
