/*
 * Makes a one-pixel-high white window and finds by binary search how far blue reaches across it.
 */
#include "progress_bar.h"

namespace captool {
namespace {

constexpr COLORREF kBarColour = RGB(0, 0, 255);

}  // namespace

HWND make_progress_window(int width) {
  HWND bar = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, width, 1, nullptr, nullptr, nullptr, nullptr);
  if (bar == nullptr) return nullptr;
  HDC dc = GetDC(bar);
  RECT all = {0, 0, width, 1};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &all, white);
  DeleteObject(white);
  ReleaseDC(bar, dc);
  return bar;
}

int progress_bar_width(HWND window, int width) {
  HDC dc = GetDC(window);
  if (dc == nullptr) return 0;
  int low = 0, high = width;  // pixels [0, low) are blue; [high, width) are not
  // The halving needs the blue pixels to be one run from the left. With width 100 and 30 blue, mid
  // 50 gives high 50, mid 25 gives low 26, and low ends at 30.
  while (low < high) {
    int mid = (low + high) / 2;
    if (GetPixel(dc, mid, 0) == kBarColour) low = mid + 1;
    else high = mid;
  }
  ReleaseDC(window, dc);
  return low;
}

}  // namespace captool
