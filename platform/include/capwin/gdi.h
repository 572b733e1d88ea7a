// capwin GDI: window, memory and screen device contexts, compatible bitmaps at the screen depth,
// solid brushes, pixel transfer (BitBlt, GetPixel, GetDIBits), FillRect and DrawTextA.
#pragma once
#include "capwin/types.h"

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *LPBITMAP;

typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
} LOGBRUSH, *LPLOGBRUSH;

#define CLR_INVALID 0xFFFFFFFFu

// Raster operations for BitBlt.
#define SRCCOPY 0x00CC0020u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

// Map modes.
#define MM_TEXT 1
#define MM_LOMETRIC 2
#define MM_HIMETRIC 3
#define MM_LOENGLISH 4
#define MM_HIENGLISH 5
#define MM_TWIPS 6
#define MM_ISOTROPIC 7
#define MM_ANISOTROPIC 8

// Background modes.
#define TRANSPARENT 1
#define OPAQUE 2

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

#define BS_SOLID 0
#define BS_NULL 1

// GetDeviceCaps indexes.
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14

// DrawTextA formats.
#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_WORDBREAK 0x00000010u
#define DT_SINGLELINE 0x00000020u
#define DT_EXPANDTABS 0x00000040u
#define DT_NOCLIP 0x00000100u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u

CAPWIN_API HDC WINAPI CreateCompatibleDC(HDC hdc);
CAPWIN_API BOOL WINAPI DeleteDC(HDC hdc);
CAPWIN_API HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int width, int height);
CAPWIN_API HBRUSH WINAPI CreateSolidBrush(COLORREF color);
CAPWIN_API HGDIOBJ WINAPI GetStockObject(int index);
CAPWIN_API HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ object);
CAPWIN_API BOOL WINAPI DeleteObject(HGDIOBJ object);
CAPWIN_API int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
CAPWIN_API int WINAPI GetDeviceCaps(HDC hdc, int index);
CAPWIN_API int WINAPI GetMapMode(HDC hdc);
CAPWIN_API int WINAPI SetMapMode(HDC hdc, int mode);
CAPWIN_API COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color);
CAPWIN_API COLORREF WINAPI GetTextColor(HDC hdc);
CAPWIN_API COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color);
CAPWIN_API COLORREF WINAPI GetBkColor(HDC hdc);
CAPWIN_API int WINAPI SetBkMode(HDC hdc, int mode);
CAPWIN_API int WINAPI GetBkMode(HDC hdc);

CAPWIN_API BOOL WINAPI BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y,
                              DWORD rop);
CAPWIN_API COLORREF WINAPI GetPixel(HDC hdc, int x, int y);
CAPWIN_API COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color);
CAPWIN_API int WINAPI FillRect(HDC hdc, const RECT *rect, HBRUSH brush);
// Copies lines of a bitmap (not selected into a DC, or selected into hdc) into a DIB of
// 1, 4, 8, 24 or 32 bits; palettised requests get the colour table written as well. With bits
// NULL only the header is filled in. Returns the number of lines copied, 0 on failure.
CAPWIN_API int WINAPI GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info,
                                UINT usage);
CAPWIN_API int WINAPI DrawTextA(HDC hdc, LPCSTR text, int count, LPRECT rect, UINT format);
