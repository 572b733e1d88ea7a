// Painting: the update region, WM_PAINT through UpdateWindow and BeginPaint/EndPaint, window
// and screen device contexts, client rectangles.
#include <algorithm>
#include <cstring>

#include "user/window_internal.h"

namespace capwin_user {

// Clips the rectangle to the surface, then merges it into the pending region. If nothing is left
// after clipping it returns early, so update_pending never stands for an empty rectangle, and a
// requested erase is dropped too. The caller must hold user_lock().
void invalidate(Window &w, const RECT *rect, bool erase) {
  RECT r{0, 0, w.surface->width, w.surface->height};
  if (rect != nullptr) {
    r.left = std::max(r.left, rect->left);
    r.top = std::max(r.top, rect->top);
    r.right = std::min(r.right, rect->right);
    r.bottom = std::min(r.bottom, rect->bottom);
  }
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (!w.update_pending) {
    w.update = r;
  } else {
    // The region grows to the bounding box of both rectangles: a pending {0, 0, 10, 10} joined
    // with {20, 20, 30, 30} becomes {0, 0, 30, 30}, including corners that nobody invalidated.
    w.update.left = std::min(w.update.left, r.left);
    w.update.top = std::min(w.update.top, r.top);
    w.update.right = std::max(w.update.right, r.right);
    w.update.bottom = std::max(w.update.bottom, r.bottom);
  }
  w.update_pending = true;
  if (erase) w.erase_pending = true;
  // No WM_PAINT is queued. The wake makes a thread blocked in GetMessageA look again, and
  // take_message then builds WM_PAINT from the flags.
  w.queue->wake.notify_all();
}

}  // namespace capwin_user

using namespace capwin_user;

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) {
  std::lock_guard<std::mutex> guard(user_lock());
  Window *w = find_window(hwnd);
  if (w == nullptr) return FALSE;
  invalidate(*w, rect, erase != FALSE);
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT *rect) {
  std::lock_guard<std::mutex> guard(user_lock());
  Window *w = find_window(hwnd);
  if (w == nullptr) return FALSE;
  // The region is kept as one rectangle, so validating part of it validates it all only when
  // the part covers it.
  if (rect == nullptr || (rect->left <= w->update.left && rect->top <= w->update.top &&
                          rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
    w->update_pending = false;
    w->erase_pending = false;
  }
  return TRUE;
}

// Calls the procedure directly, ahead of any posted messages. The lock is released first, since a
// procedure that reaches BeginPaint would otherwise block on the same mutex.
BOOL WINAPI UpdateWindow(HWND hwnd) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(user_lock());
    Window *w = find_window(hwnd);
    if (w == nullptr) return FALSE;
    if (!w->visible || !w->update_pending) return TRUE;
    proc = w->proc;
  }
  proc(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// Hands the update region to the caller and marks it validated at once, so EndPaint only has to
// release the device context.
HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  if (ps == nullptr) return nullptr;
  std::memset(ps, 0, sizeof *ps);
  bool erase = false;
  std::shared_ptr<capwin_gdi::Surface> surface;
  {
    std::lock_guard<std::mutex> guard(user_lock());
    Window *w = find_window(hwnd);
    if (w == nullptr) return nullptr;
    ps->rcPaint = w->update_pending ? w->update : RECT{0, 0, 0, 0};
    erase = w->erase_pending;
    // Both flags are cleared before the erase and the drawing, so an invalidation made meanwhile
    // survives and brings another WM_PAINT.
    w->update_pending = false;
    w->erase_pending = false;
    surface = w->surface;
  }
  HDC hdc = capwin_gdi::create_window_dc(hwnd, surface);
  // WM_ERASEBKGND is sent only if an erase was pending. A nonzero answer leaves fErase FALSE, a
  // zero answer sets it TRUE.
  ps->hdc = hdc;
  // fErase tells the procedure that the background still needs erasing.
  ps->fErase = erase && SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) == 0 ? TRUE : FALSE;
  return hdc;
}

BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT *ps) {
  if (ps == nullptr) return FALSE;
  capwin_gdi::release_window_dc(hwnd, ps->hdc);
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
  if (rect == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(user_lock());
  Window *w = find_window(hwnd);
  if (w == nullptr) return FALSE;
  *rect = RECT{0, 0, w->surface->width, w->surface->height};
  return TRUE;
}

// A null handle skips the lookup and passes an empty surface pointer on. An unknown handle gives
// null.
HDC WINAPI GetDC(HWND hwnd) {
  std::shared_ptr<capwin_gdi::Surface> surface;
  if (hwnd != nullptr) {
    std::lock_guard<std::mutex> guard(user_lock());
    Window *w = find_window(hwnd);
    if (w == nullptr) return nullptr;
    surface = w->surface;
  }
  return capwin_gdi::create_window_dc(hwnd, surface);
}

int WINAPI ReleaseDC(HWND hwnd, HDC hdc) { return capwin_gdi::release_window_dc(hwnd, hdc) ? 1 : 0; }
