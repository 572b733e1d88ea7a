// capwin Video for Windows: DrawDib contexts and drawing.
#pragma once
#include "capwin/types.h"

typedef struct HDRAWDIB__ *HDRAWDIB;

CAPWIN_API HDRAWDIB WINAPI DrawDibOpen(void);
CAPWIN_API BOOL WINAPI DrawDibClose(HDRAWDIB hdd);
// capwin-only: how many DrawDib contexts are open in this process (tests check that a second
// start opens none).
CAPWIN_API int capwin_test_drawdib_open_count(void);
// capwin-only: how many drawings found their context drawing for another thread already. A
// DrawDib context serves one thread at a time (Wine's crashes when two draw through one at
// once); such a drawing draws nothing and returns FALSE, and is counted here.
CAPWIN_API int capwin_test_drawdib_overlaps(void);

#ifndef mmioFOURCC
#define mmioFOURCC(a, b, c, d) \
  ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))
#endif

// Draws a packed DIB's pixels stretched (nearest neighbour) from the source rectangle onto the
// destination rectangle of hdc. Sources: 24-bit BI_RGB, and the planar YUV 4:2:0 formats
// "I420" and "IYUV" (BT.601, studio range). A source width or height of -1 takes the whole
// source; a destination width or height of -1 takes the source's. FALSE for other formats, and
// while another thread draws through the same context (see capwin_test_drawdib_overlaps).
CAPWIN_API BOOL WINAPI DrawDibDraw(HDRAWDIB hdd, HDC hdc, int x_dst, int y_dst, int dx_dst, int dy_dst,
                                   LPBITMAPINFOHEADER header, LPVOID bits, int x_src, int y_src, int dx_src,
                                   int dy_src, UINT flags);
