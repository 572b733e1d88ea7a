// Reading and replacing a window's procedure (GWL_WNDPROC). On 32-bit Windows the value is a
// LONG; capwin widens it so that a 64-bit address survives. Both go through LONG_PTR here.
#pragma once
#include "win.h"

inline WNDPROC GetWndProc(HWND window) { return reinterpret_cast<WNDPROC>(GetWindowLongA(window, GWL_WNDPROC)); }

inline void SetWndProc(HWND window, WNDPROC proc) {
  SetWindowLongA(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
}
