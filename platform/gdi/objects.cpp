// GDI objects and device contexts: bitmaps, brushes, the stock objects, memory, window and
// screen DCs, selection, map modes and text colours. Everything runs under gdi_lock().
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "capwin_test_gdi.h"
#include "gdi/gdi_internal.h"

namespace capwin_gdi {
namespace {

// GDI handles here are simply the addresses of these records, and a handle counts as live while
// its record is in objects(). The type decides which of the other fields mean anything; a font
// carries none of its own.
struct GdiObject {
  enum Type { kBitmap, kBrush, kFont } type;
  std::shared_ptr<Surface> surface;  // bitmaps
  // Stays null for the default bitmap, which many memory DCs can hold at once.
  HDC selected_in = nullptr;         // bitmaps: the memory DC holding it
  COLORREF color = 0;                // brushes
  bool null_brush = false;
  // Stock objects outlive DeleteObject, which reports success for them but keeps the record.
  bool stock = false;
};

// Owns each object under its own address. Being a static inside a function, the map is built on
// first use, so it is ready whatever order static initialisers run in. Callers hold gdi_lock().
std::map<GdiObject *, std::unique_ptr<GdiObject>> &objects() {
  static std::map<GdiObject *, std::unique_ptr<GdiObject>> m;
  return m;
}
std::map<DcState *, std::unique_ptr<DcState>> &dcs() {
  static std::map<DcState *, std::unique_ptr<DcState>> m;
  return m;
}
// Atomic because capwin_test_set_screen_depth writes it without taking gdi_lock().
std::atomic<int> depth{32};

// The handle is only compared as an address and is not dereferenced before it is found, so a null,
// unknown or already deleted handle gives null instead of a bad read.
GdiObject *find_object(HGDIOBJ h) {
  auto *o = reinterpret_cast<GdiObject *>(h);
  auto it = objects().find(o);
  return it == objects().end() ? nullptr : o;
}

// The raw pointer is taken first because the unique_ptr is empty after the move. The map owns the
// object from here on.
HGDIOBJ add_object(std::unique_ptr<GdiObject> o) {
  GdiObject *raw = o.get();
  objects()[raw] = std::move(o);
  return reinterpret_cast<HGDIOBJ>(raw);
}

// The first call builds the whole table, and later calls only index it. Slots that neither loop
// fills stay null, so an index in range can still give null. The caller holds gdi_lock(), since
// building adds to objects().
GdiObject *stock(int index) {
  static GdiObject *table[DEFAULT_GUI_FONT + 1] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    const COLORREF brush_colors[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    for (int i = 0; i <= NULL_BRUSH; ++i) {
      auto o = std::make_unique<GdiObject>(GdiObject{GdiObject::kBrush, nullptr});
      o->stock = true;
      if (i == NULL_BRUSH) o->null_brush = true;
      else o->color = brush_colors[i];
      table[i] = reinterpret_cast<GdiObject *>(add_object(std::move(o)));
    }
    for (int i : {SYSTEM_FONT, DEFAULT_GUI_FONT}) {
      auto o = std::make_unique<GdiObject>(GdiObject{GdiObject::kFont, nullptr});
      o->stock = true;
      table[i] = reinterpret_cast<GdiObject *>(add_object(std::move(o)));
    }
  });
  if (index < 0 || index > DEFAULT_GUI_FONT) return nullptr;
  return table[index];
}

// The 1 x 1 monochrome bitmap that a fresh memory DC holds.
HBITMAP default_bitmap() {
  // One bitmap serves every fresh memory DC. The stock flag is what makes that work: SelectObject
  // records no holder for it, so the next DC is not refused, and DeleteObject cannot remove it.
  static HBITMAP bitmap = [] {
    auto o = std::make_unique<GdiObject>(GdiObject{GdiObject::kBitmap, nullptr});
    o->surface = make_surface(1, 1, 1);
    o->surface->px[0] = 0;
    o->stock = true;
    return reinterpret_cast<HBITMAP>(add_object(std::move(o)));
  }();
  return bitmap;
}

// Fills in the default font and brush before the DC becomes visible in dcs(), so SelectObject has
// a previous handle to return from the first selection on.
HDC add_dc(std::unique_ptr<DcState> dc) {
  if (dc->font == nullptr) dc->font = reinterpret_cast<HGDIOBJ>(stock(SYSTEM_FONT));
  if (dc->brush == nullptr) dc->brush = reinterpret_cast<HBRUSH>(stock(WHITE_BRUSH));
  DcState *raw = dc.get();
  dcs()[raw] = std::move(dc);
  return reinterpret_cast<HDC>(raw);
}

// A change of screen depth replaces the screen with a new, all black surface. Screen DCs made
// earlier still share the old one through their target pointer.
std::shared_ptr<Surface> screen_surface() {
  static std::shared_ptr<Surface> screen;
  if (!screen || screen->bpp != screen_depth()) screen = make_surface(1024, 768, screen_depth());
  return screen;
}

}  // namespace

// Recursive, so that a thread already holding the lock can call a GDI function, which takes it
// again, without deadlocking.
std::recursive_mutex &gdi_lock() {
  static std::recursive_mutex m;
  return m;
}

int screen_depth() { return depth.load(); }

// The new surface is black. Both sizes must be non-negative; they are widened before the
// multiplication so that the product is not formed in int.
std::shared_ptr<Surface> make_surface(int width, int height, int bpp) {
  auto s = std::make_shared<Surface>();
  s->width = width;
  s->height = height;
  s->bpp = bpp;
  s->px.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  return s;
}

uint32_t reduce(int bpp, uint32_t rgb) {
  switch (bpp) {
    case 32:
    case 24:
      return rgb & 0xFFFFFF;
    // Keeps the top 5, 6 and 5 bits, then repeats the high bits in the low ones so that full
    // intensity returns to 255 rather than 248. For example 0x123456 gives the parts 2, 13 and 10
    // and comes back as 0x103452; reducing that again changes nothing.
    case 16: {
      uint32_t r = (rgb >> 19) & 0x1F, g = (rgb >> 10) & 0x3F, b = (rgb >> 3) & 0x1F;
      return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
    }
    // Palettised depths store the colour of the chosen palette entry, not its index, so the code
    // that reads a surface needs no palette.
    default: {
      int bits = bpp <= 1 ? 1 : bpp <= 4 ? 4 : 8;
      const RGBQUAD &q = palette(bits)[nearest_index(bits, rgb)];
      return (static_cast<uint32_t>(q.rgbRed) << 16) | (q.rgbGreen << 8) | q.rgbBlue;
    }
  }
}

void fill(Surface &s, int left, int top, int right, int bottom, uint32_t rgb) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, s.width);
  bottom = std::min(bottom, s.height);
  // Reduced once for the whole rectangle, which keeps the palette search out of the row loop. The
  // right and bottom edges are exclusive: left 0 and right 2 write columns 0 and 1.
  uint32_t v = reduce(s.bpp, rgb);
  for (int y = top; y < bottom; ++y)
    std::fill(s.px.begin() + static_cast<size_t>(y) * s.width + left,
              s.px.begin() + static_cast<size_t>(y) * s.width + right, v);
}

DcState *find_dc(HDC hdc) {
  auto *d = reinterpret_cast<DcState *>(hdc);
  auto it = dcs().find(d);
  return it == dcs().end() ? nullptr : d;
}

// A null window means the screen, and then the surface argument is ignored in favour of the shared
// screen surface.
HDC create_window_dc(HWND window, std::shared_ptr<Surface> surface) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  auto dc = std::make_unique<DcState>();
  dc->kind = window != nullptr ? DcState::kWindow : DcState::kScreen;
  dc->window = window;
  dc->target = window != nullptr ? std::move(surface) : screen_surface();
  return add_dc(std::move(dc));
}

// The window must be the one the DC was made for, which is null for a screen DC. Memory DCs are
// refused and end through DeleteDC. Erasing the record drops only the DC's share of the surface.
BOOL release_window_dc(HWND window, HDC hdc) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *dc = find_dc(hdc);
  if (dc == nullptr || dc->kind == DcState::kMemory || dc->window != window) return FALSE;
  dcs().erase(dc);
  return TRUE;
}

// The colour of a brush handle: a brush object, or a system colour index + 1.
bool brush_color(HBRUSH brush, COLORREF *color) {
  auto value = reinterpret_cast<uintptr_t>(brush);
  // Small values are system colours and must be tested before the object lookup, which would not
  // know them. A handle of 6, for instance, asks for system colour 5.
  if (value >= 1 && value <= 31) {
    *color = GetSysColor(static_cast<int>(value - 1));
    return true;
  }
  GdiObject *o = find_object(brush);
  if (o == nullptr || o->type != GdiObject::kBrush || o->null_brush) return false;
  *color = o->color;
  return true;
}

// The surface of a bitmap handle, or null.
std::shared_ptr<Surface> bitmap_surface(HBITMAP bitmap, HDC *selected_in) {
  GdiObject *o = find_object(bitmap);
  if (o == nullptr || o->type != GdiObject::kBitmap) return nullptr;
  if (selected_in != nullptr) *selected_in = o->selected_in;
  return o->surface;
}

}  // namespace capwin_gdi

using namespace capwin_gdi;

// Other depths are ignored. Surfaces that already exist keep their depth, so a bitmap made before
// the change may no longer be selectable unless it is monochrome.
void capwin_test_set_screen_depth(int bpp) {
  if (bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32) depth.store(bpp);
}

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  // Null is accepted as a request without a reference DC. A given DC is only checked for being
  // live; none of its settings are copied.
  if (hdc != nullptr && find_dc(hdc) == nullptr) return nullptr;
  auto dc = std::make_unique<DcState>();
  dc->kind = DcState::kMemory;
  dc->bitmap = default_bitmap();
  dc->target = bitmap_surface(dc->bitmap, nullptr);
  return add_dc(std::move(dc));
}

BOOL WINAPI DeleteDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *dc = find_dc(hdc);
  if (dc == nullptr) return FALSE;
  if (dc->kind == DcState::kMemory) {
    // Must come before the erase, because the bitmap would otherwise name a dead DC as its holder
    // and could be neither selected nor deleted again.
    if (GdiObject *o = find_object(dc->bitmap)) o->selected_in = nullptr;
  }
  dcs().erase(dc);
  return TRUE;
}

// A fresh memory DC still holds the 1 x 1 monochrome bitmap, so passing it here makes a monochrome
// bitmap. Pass a window or screen DC to get the screen's depth.
HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int width, int height) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *dc = find_dc(hdc);
  if (dc == nullptr || width < 0 || height < 0) return nullptr;
  // A memory DC makes bitmaps like the one selected into it; window and screen DCs make them at
  // the screen's depth. An empty size gives a 1 x 1 monochrome bitmap, as on Windows.
  int bpp = dc->kind == DcState::kMemory ? dc->target->bpp : screen_depth();
  if (width == 0 || height == 0) {
    width = height = 1;
    bpp = 1;
  }
  // The product is formed in 64 bits so that it cannot wrap. 16384 x 16384 is exactly the limit
  // and still passes; at 4 bytes a pixel that is 1 GiB.
  if (static_cast<long long>(width) * height > (1LL << 28)) return nullptr;
  auto o = std::make_unique<GdiObject>(GdiObject{GdiObject::kBitmap, nullptr});
  o->surface = make_surface(width, height, bpp);
  return reinterpret_cast<HBITMAP>(add_object(std::move(o)));
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  auto o = std::make_unique<GdiObject>(GdiObject{GdiObject::kBrush, nullptr});
  o->color = color & 0xFFFFFF;
  return reinterpret_cast<HBRUSH>(add_object(std::move(o)));
}

HGDIOBJ WINAPI GetStockObject(int index) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  return reinterpret_cast<HGDIOBJ>(stock(index));
}

// Returns the handle that was selected before, so that the caller can put it back, or null on
// failure with the DC unchanged.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *dc = find_dc(hdc);
  GdiObject *o = find_object(object);
  if (dc == nullptr || o == nullptr) return nullptr;
  switch (o->type) {
    case GdiObject::kBitmap: {
      // Only memory DCs hold bitmaps; a bitmap sits in one DC at a time and must be monochrome
      // or of the screen's depth.
      if (dc->kind != DcState::kMemory) return nullptr;
      // Must precede the holder test below, which would refuse a bitmap because this very DC holds
      // it.
      if (object == dc->bitmap) return object;
      if (o->selected_in != nullptr) return nullptr;
      if (o->surface->bpp != 1 && o->surface->bpp != screen_depth()) return nullptr;
      HGDIOBJ previous = dc->bitmap;
      // The old bitmap is released here, which makes it free for another DC and for DeleteObject.
      if (GdiObject *p = find_object(previous)) p->selected_in = nullptr;
      if (!o->stock) o->selected_in = hdc;
      dc->bitmap = object;
      // The target has to change along with the bitmap, since drawing goes to the target and does
      // not look at the handle.
      dc->target = o->surface;
      return previous;
    }
    case GdiObject::kBrush: {
      HGDIOBJ previous = dc->brush;
      dc->brush = object;
      return previous;
    }
    case GdiObject::kFont: {
      HGDIOBJ previous = dc->font;
      dc->font = object;
      return previous;
    }
  }
  return nullptr;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  GdiObject *o = find_object(object);
  if (o == nullptr) return FALSE;
  if (o->stock) return TRUE;
  if (o->selected_in != nullptr) return FALSE;  // Windows refuses to delete a selected bitmap
  objects().erase(o);
  return TRUE;
}

// A null buffer asks for the size needed. Otherwise at most size bytes are copied, so a short
// buffer gets the leading part of the structure. Fonts give 0. A monochrome bitmap 17 pixels wide
// reports 4 bytes a row: (17 + 15) / 16 is 2 words.
int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  GdiObject *o = find_object(object);
  if (o == nullptr) return 0;
  if (o->type == GdiObject::kBitmap) {
    if (buffer == nullptr) return sizeof(BITMAP);
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = o->surface->width;
    bm.bmHeight = o->surface->height;
    // Device bitmaps keep their rows on 16-bit boundaries.
    bm.bmWidthBytes = ((o->surface->width * o->surface->bpp + 15) / 16) * 2;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<WORD>(o->surface->bpp);
    bm.bmBits = nullptr;
    int n = std::min<int>(size, sizeof bm);
    if (n <= 0) return 0;
    std::memcpy(buffer, &bm, static_cast<size_t>(n));
    return n;
  }
  if (o->type == GdiObject::kBrush) {
    if (buffer == nullptr) return sizeof(LOGBRUSH);
    LOGBRUSH lb{o->null_brush ? static_cast<UINT>(BS_NULL) : static_cast<UINT>(BS_SOLID), o->color, 0};
    int n = std::min<int>(size, sizeof lb);
    if (n <= 0) return 0;
    std::memcpy(buffer, &lb, static_cast<size_t>(n));
    return n;
  }
  return 0;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *dc = find_dc(hdc);
  if (dc == nullptr) return 0;
  // Window and screen DCs report the fixed screen size, a memory DC the size of its selected
  // bitmap.
  bool device = dc->kind != DcState::kMemory;
  switch (index) {
    case BITSPIXEL:
      return screen_depth();
    case PLANES:
      return 1;
    case HORZRES:
      return device ? 1024 : dc->target->width;
    case VERTRES:
      return device ? 768 : dc->target->height;
    default:
      return 0;
  }
}

int WINAPI GetMapMode(HDC hdc) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *dc = find_dc(hdc);
  return dc == nullptr ? 0 : dc->map_mode;
}

// Returns the previous mode. 0 can signal failure because the valid modes start at MM_TEXT, which
// is 1.
int WINAPI SetMapMode(HDC hdc, int mode) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *dc = find_dc(hdc);
  if (dc == nullptr || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
  int previous = dc->map_mode;
  dc->map_mode = mode;
  return previous;
}

// Defines a getter and setter pair for one DcState field. The setter stores the value unchecked
// and returns the old one; both return bad when the DC is not live.
#define CAPWIN_DC_FIELD(getter, setter, type, field, bad)        \
  type WINAPI getter(HDC hdc) {                                   \
    std::lock_guard<std::recursive_mutex> guard(gdi_lock());      \
    DcState *dc = find_dc(hdc);                                   \
    return dc == nullptr ? bad : dc->field;                       \
  }                                                               \
  type WINAPI setter(HDC hdc, type value) {                       \
    std::lock_guard<std::recursive_mutex> guard(gdi_lock());      \
    DcState *dc = find_dc(hdc);                                   \
    if (dc == nullptr) return bad;                                \
    type previous = dc->field;                                    \
    dc->field = value;                                            \
    return previous;                                              \
  }
CAPWIN_DC_FIELD(GetTextColor, SetTextColor, COLORREF, text_color, CLR_INVALID)
CAPWIN_DC_FIELD(GetBkColor, SetBkColor, COLORREF, bk_color, CLR_INVALID)
CAPWIN_DC_FIELD(GetBkMode, SetBkMode, int, bk_mode, 0)
#undef CAPWIN_DC_FIELD
