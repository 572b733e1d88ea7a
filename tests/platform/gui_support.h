// Helpers for the window and drawing tests: one test window class whose procedure records the
// messages it gets and can paint a colour, a message pump that runs until the queue is idle, and
// pixel reading the Windows way. Portable over the real API and capwin.
#pragma once
#ifdef _WIN32
#include <windows.h>
#include <vfw.h>
#else
#include "capwin.h"
#endif

#include <string>
#include <vector>

namespace gui_test {

// What the test procedure saw, in order.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
std::vector<Seen> &seen();
// The colour the test procedure fills the client area with on WM_PAINT (through
// BeginPaint/EndPaint); CLR_INVALID paints nothing.
void set_paint_color(COLORREF color);

// The test class's window procedure.
WNDPROC test_window_proc();
// A visible pop-up window of the test class with a client area of width x height.
HWND make_window(int width, int height, const char *text = "");
// Runs the queue's messages until none is left.
void pump();
// The colour at (x, y) of a window's client area, read through its device context.
COLORREF window_pixel(HWND hwnd, int x, int y);
// True when the program runs under Wine (the reference platform here).
bool on_wine();

}  // namespace gui_test
