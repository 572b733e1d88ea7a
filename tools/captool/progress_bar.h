// The progress bar that CapToAviConv fills in its progress window, read back off the window.
#pragma once
#include "win.h"

namespace captool {

// The bar's width in pixels: the run of the bar's colour from the left edge of the window's top
// row, out of `width`.
int progress_bar_width(HWND window, int width);

}  // namespace captool
