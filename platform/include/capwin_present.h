// What only capwin has: whether a window reached a real screen through the presenter. A host
// that needs its window seen (captool view) asks after showing it; on Windows a shown window is
// always on the screen, so no such question exists there.
#pragma once
#include "capwin/types.h"

// TRUE when hwnd is a shown top-level window with a caption and the presenter has the X server
// that DISPLAY names open, with a screen it can draw on (24-bit TrueColor); FALSE otherwise.
CAPWIN_API BOOL WINAPI capwin_presented(HWND hwnd);
