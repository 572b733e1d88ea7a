// capwin Video for Windows: the DrawDib context. Drawing arrives with the window manager.
#pragma once
#include "capwin/types.h"

typedef struct HDRAWDIB__ *HDRAWDIB;

CAPWIN_API HDRAWDIB WINAPI DrawDibOpen(void);
CAPWIN_API BOOL WINAPI DrawDibClose(HDRAWDIB hdd);
// capwin-only: how many DrawDib contexts are open in this process (tests check that a second
// start opens none).
CAPWIN_API int capwin_test_drawdib_open_count(void);
