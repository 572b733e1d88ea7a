/*
 * Gives tests a window whose procedure logs each message to one shared list and then either fills
 * the client area or passes the message to DefWindowProcA. The window class is registered once,
 * when the first window is made. The fill colour is shared by all these windows and read at each
 * WM_PAINT, so it must be set before the paint it should affect. Nothing here empties the list, so
 * it keeps growing until a caller clears it.
 */
#include "gui_support.h"

namespace gui_test {
namespace {

COLORREF paint_color = CLR_INVALID;

LRESULT CALLBACK test_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  seen().push_back(Seen{hwnd, message, wparam, lparam});
  if (message == WM_PAINT && paint_color != CLR_INVALID) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    HBRUSH brush = CreateSolidBrush(paint_color);
    FillRect(hdc, &r, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

const char *class_name() {
  static const char *name = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = test_proc;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "CapTestWindow";
    RegisterClassA(&wc);
    return "CapTestWindow";
  }();
  return name;
}

}  // namespace

std::vector<Seen> &seen() {
  static std::vector<Seen> s;
  return s;
}

void set_paint_color(COLORREF color) { paint_color = color; }

WNDPROC test_window_proc() { return test_proc; }

HWND make_window(int width, int height, const char *text) {
  HWND hwnd = CreateWindowExA(0, class_name(), text, WS_POPUP | WS_VISIBLE, 10, 10, width, height, nullptr,
                              nullptr, nullptr, nullptr);
  if (hwnd != nullptr) {
    // UpdateWindow sends WM_PAINT straight to the procedure, past the queue; pump() then handles
    // what was posted.
    UpdateWindow(hwnd);
    pump();
  }
  return hwnd;
}

void pump() {
  MSG msg;
  // A window system may deliver a few more messages a moment after showing a window; a second
  // round after a short pause picks them up as well.
  for (int round = 0; round < 2; ++round) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // The pause comes once, between the two rounds.
    if (round == 0 && on_wine()) Sleep(50);
  }
}

COLORREF window_pixel(HWND hwnd, int x, int y) {
  HDC hdc = GetDC(hwnd);
  COLORREF c = GetPixel(hdc, x, y);
  ReleaseDC(hwnd, hdc);
  return c;
}

bool on_wine() {
#ifdef _WIN32
  static bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
#else
  return false;
#endif
}

}  // namespace gui_test
