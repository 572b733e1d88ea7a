// What the GDI, the window manager and DrawDib share inside capwin: pixel surfaces, device
// contexts and the one lock that guards them.
#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "capwin/gdi.h"
#include "capwin/user.h"

namespace capwin_gdi {

// A bitmap's pixels, top row first. Every pixel is held as 0x00RRGGBB (the byte order of a
// 32-bit DIB), already reduced to what the bitmap's depth can hold, so that reading back gives
// what a real bitmap of that depth would give.
struct Surface {
  int width = 0;
  int height = 0;
  int bpp = 32;  // 1, 8, 16, 24 or 32
  std::vector<uint32_t> px;
};

// Guards every surface, device context and GDI object. Held for the whole of each GDI call;
// never held while a window procedure runs.
std::recursive_mutex &gdi_lock();

int screen_depth();
std::shared_ptr<Surface> make_surface(int width, int height, int bpp);
// The colour a surface of this depth holds for the given 0x00RRGGBB.
uint32_t reduce(int bpp, uint32_t rgb);
inline uint32_t rgb_of(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
inline COLORREF colorref_of(uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

// Device contexts of windows and of the screen, made by GetDC/BeginPaint and ended by
// ReleaseDC/EndPaint.
HDC create_window_dc(HWND window, std::shared_ptr<Surface> surface);
BOOL release_window_dc(HWND window, HDC hdc);

struct DcState {
  enum Kind { kWindow, kMemory, kScreen } kind = kMemory;
  HWND window = nullptr;
  std::shared_ptr<Surface> target;  // where drawing lands
  HBITMAP bitmap = nullptr;         // memory DCs: the selected bitmap
  HBRUSH brush = nullptr;
  HGDIOBJ font = nullptr;
  int map_mode = MM_TEXT;
  COLORREF text_color = 0x000000;
  COLORREF bk_color = 0xFFFFFF;
  int bk_mode = OPAQUE;
};
// The state of a live DC, or null. Call with gdi_lock() held.
DcState *find_dc(HDC hdc);

// The colour tables of palettised DIBs: 2 entries for 1 bit (black, white), the 16 VGA colours
// for 4 bits, and for 8 bits the 20 static colours around a 6 x 6 x 6 cube and 20 greys.
const RGBQUAD *palette(int bits);
int palette_size(int bits);
// The index of the palette entry nearest to 0x00RRGGBB.
int nearest_index(int bits, uint32_t rgb);

// The colour of a brush handle (a brush object, or a system colour index + 1); false for the
// null brush and unknown handles.
bool brush_color(HBRUSH brush, COLORREF *color);
// The pixels of a bitmap handle, or null; selected_in (optional) gets the memory DC holding it.
std::shared_ptr<Surface> bitmap_surface(HBITMAP bitmap, HDC *selected_in);

// Rows between 0x00RRGGBB pixels and 24-bit DIB bytes (B, G, R), width pixels each; neither
// touches a byte past the row's 3 x width.
void pack_bgr(const uint32_t *src, BYTE *dst, int width);
void unpack_bgr(const BYTE *src, uint32_t *dst, int width);

// Fills a rectangle of a surface (clipped) with 0x00RRGGBB.
void fill(Surface &s, int left, int top, int right, int bottom, uint32_t rgb);

}  // namespace capwin_gdi
