// What the slot and viewer fuzz targets set up once per process: the library started, the
// display slots and the viewer initialised, and windows to draw into (capwin needs no display).
#pragma once
#include "capsupport.h"
#include "win.h"

namespace draw_fuzz {

struct Windows {
  HWND slot;     // attached to slot 0
  HWND panes[2];
  HWND text;
};

inline LRESULT CALLBACK plain_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

inline HWND make(int width, int height) {
  return CreateWindowExA(0, "DrawFuzz", "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr, nullptr,
                         nullptr);
}

inline const Windows &setup() {
  static const Windows w = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = plain_proc;
    wc.lpszClassName = "DrawFuzz";
    RegisterClassA(&wc);
    Dll_Start_Rtn();
    Windows made{make(64, 48), {make(40, 30), make(40, 30)}, nullptr};
    made.text = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    BitDispInit(made.slot);
    BitDispWindSet(0, made.slot);
    JpgDispInit(made.panes[0], made.panes[1]);
    return made;
  }();
  return w;
}

// Runs the messages a draw posted (the slot's and panes' redraws after a paint).
inline void paint_and_pump(HWND window) {
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

}  // namespace draw_fuzz
