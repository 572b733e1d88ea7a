// Window classes, windows, their texts and procedures, and the default procedure.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "user/window_internal.h"

namespace capwin_user {
namespace {

// CreateWindowExA copies both fields into the window, so unregistering a class does not disturb
// windows already made from it.
struct WindowClass {
  WNDPROC proc;
  HBRUSH background;
};

// Keyed by class_key(), so lookups must pass names through it first. Access needs user_lock().
std::map<std::string, WindowClass> &classes() {
  static std::map<std::string, WindowClass> m;
  return m;
}
// Owns every Window. Erasing an entry frees the record, so a pointer from find_window must not be
// used once the lock has been released. Handles are handed out in rising order, which makes
// iteration follow creation order.
std::map<HWND, std::unique_ptr<Window>> &windows() {
  static std::map<HWND, std::unique_ptr<Window>> m;
  return m;
}

// Class names compare without regard to case, as on Windows.
std::string class_key(const char *name) {
  std::string key = name != nullptr ? name : "";
  // Only ASCII letters are folded: "Edit" and "EDIT" both become "edit", while other bytes stay as
  // they are. A null name becomes the empty key.
  for (char &c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return key;
}

// The built-in controls keep their texts and paint their background; they draw nothing else.
LRESULT CALLBACK static_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}
LRESULT CALLBACK edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Runs before the lookups in RegisterClassA and CreateWindowExA, so the built-in names are already
// taken when a program registers its first class. The brushes follow the Windows convention of a
// colour index plus one, which keeps index 0 distinct from a null brush.
void register_builtins() {
  static std::once_flag once;
  std::call_once(once, [] {
    classes()[class_key("STATIC")] = {static_proc, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1))};
    classes()[class_key("EDIT")] = {edit_proc, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1))};
  });
}

// The procedure of a window, or null when the handle is stale.
WNDPROC proc_of(HWND hwnd) {
  std::lock_guard<std::mutex> guard(user_lock());
  Window *w = find_window(hwnd);
  return w != nullptr ? w->proc : nullptr;
}

}  // namespace

// The mutex is not recursive. Code holding it must let go before calling a window procedure or
// another API function that locks it, or the thread deadlocks on itself.
std::mutex &user_lock() {
  static std::mutex m;
  return m;
}

Window *find_window(HWND hwnd) {
  auto it = windows().find(hwnd);
  return it == windows().end() ? nullptr : it->second.get();
}

// Returns direct children only, as handles rather than pointers, so that the list itself stays
// valid if windows are destroyed later.
std::vector<HWND> children_of(HWND parent) {
  std::vector<HWND> out;
  for (auto &entry : windows())
    if (entry.second->parent == parent) out.push_back(entry.first);
  return out;
}

// The lowest matching handle wins, so with several dirty windows the oldest is painted first, and
// the next one is found once that one has been validated.
HWND find_paint_window(const Queue *queue, HWND filter) {
  for (auto &entry : windows()) {
    const Window &w = *entry.second;
    if (w.queue.get() != queue || !w.visible || !w.update_pending) continue;
    if (filter == nullptr || filter == w.handle) return w.handle;
  }
  return nullptr;
}

}  // namespace capwin_user

using namespace capwin_user;

ATOM WINAPI RegisterClassA(const WNDCLASSA *wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr) return 0;
  std::lock_guard<std::mutex> guard(user_lock());
  register_builtins();
  std::string key = class_key(wc->lpszClassName);
  if (classes().count(key) != 0) return 0;  // ERROR_CLASS_ALREADY_EXISTS on Windows
  classes()[key] = {wc->lpfnWndProc, wc->hbrBackground};
  // The first class registered here gets 0xC000, the next 0xC001. The built-in classes use none of
  // these numbers.
  static std::atomic<ATOM> next{0xC000};
  return next++;
}

BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE) {
  std::lock_guard<std::mutex> guard(user_lock());
  return classes().erase(class_key(name)) != 0 ? TRUE : FALSE;
}

// Works in two phases: the record is built and entered in the map under the lock, then the
// procedure is called without it. The creation messages can therefore use the handle like that of
// a finished window.
HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  HWND hwnd = nullptr;
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(user_lock());
    register_builtins();
    auto it = classes().find(class_key(class_name));
    if (it == classes().end()) return nullptr;
    if (parent != nullptr && find_window(parent) == nullptr) return nullptr;
    // CW_USEDEFAULT becomes 320 here and 240 for the height. Other negative sizes become 0, so a
    // width of -5 gives an empty surface rather than a failure.
    if (width == CW_USEDEFAULT || width < 0) width = width == CW_USEDEFAULT ? 320 : 0;
    if (height == CW_USEDEFAULT || height < 0) height = height == CW_USEDEFAULT ? 240 : 0;
    // The product is taken in 64 bits so that it cannot overflow int. The limit is 67,108,864
    // pixels: 8192 by 8192 just passes, 8193 by 8192 is refused.
    if (static_cast<long long>(width) * height > (1LL << 26)) return nullptr;
    static std::atomic<uintptr_t> next{0x10010};
    // Handles go 0x10010, 0x10014 and so on, and destroying a window does not give its number
    // back, so a stale handle does not match a newer window.
    hwnd = reinterpret_cast<HWND>(next.fetch_add(4));
    auto w = std::make_unique<Window>();
    w->handle = hwnd;
    w->class_name = class_name;
    w->proc = it->second.proc;
    w->background = it->second.background;
    w->style = style;
    w->ex_style = ex_style;
    w->parent = parent;
    w->x = x == CW_USEDEFAULT ? 0 : x;
    w->y = y == CW_USEDEFAULT ? 0 : y;
    // For a child window the menu argument carries the control id, as on Windows. Other windows
    // start with id 0.
    w->id = (style & WS_CHILD) != 0 ? reinterpret_cast<LONG_PTR>(menu) : 0;
    w->surface = capwin_gdi::make_surface(width, height, 32);
    // The creating thread becomes the owner: its queue receives the window's posted messages, and
    // sends from other threads wait for it.
    w->queue = current_queue();
    proc = w->proc;
    // The window must be in the map before WM_NCCREATE, because DefWindowProcA looks it up there
    // to store the title.
    windows()[hwnd] = std::move(w);
  }
  CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), window_name,
                   class_name, ex_style};
  // A zero answer to WM_NCCREATE or -1 from WM_CREATE cancels the creation. The procedure is read
  // again between the two, since the first message may have replaced it or destroyed the window.
  if (!proc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      proc_of(hwnd) == nullptr || CallWindowProcA(proc_of(hwnd), hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // The record starts with visible false even when the style has WS_VISIBLE, so ShowWindow sees a
  // real change and invalidates the whole client area.
  if ((style & WS_VISIBLE) != 0) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// Destroys the children first, then sends WM_DESTROY and WM_NCDESTROY while the record still
// exists, and removes the record last.
BOOL WINAPI DestroyWindow(HWND hwnd) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> guard(user_lock());
    if (find_window(hwnd) == nullptr) return FALSE;
    // The handles are collected first because each recursive call takes the lock and erases from
    // this same map, which would upset a running iteration.
    for (auto &entry : windows())
      if (entry.second->parent == hwnd) children.push_back(entry.first);
  }
  for (HWND child : children) DestroyWindow(child);
  presenter_forget(hwnd);
  // The procedure is looked up afresh for each message, as a handler may subclass the window or
  // destroy it.
  if (WNDPROC p = proc_of(hwnd)) p(hwnd, WM_DESTROY, 0, 0);
  if (WNDPROC p = proc_of(hwnd)) p(hwnd, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::mutex> guard(user_lock());
  // The lock was released during the messages, so the earlier lookup no longer counts. If a
  // handler has already destroyed the window, there is nothing left to remove.
  Window *w = find_window(hwnd);
  if (w == nullptr) return TRUE;
  // Messages already posted to the window are dropped with it.
  auto &posted = w->queue->posted;
  posted.erase(std::remove_if(posted.begin(), posted.end(), [hwnd](const MSG &m) { return m.hwnd == hwnd; }),
               posted.end());
  // Frees the record, so w is dangling from here on. The queue had to be cleaned before this.
  windows().erase(hwnd);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> guard(user_lock());
  return find_window(hwnd) != nullptr ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call succeeded: FALSE can mean a
// hidden window or an unknown handle.
BOOL WINAPI ShowWindow(HWND hwnd, int command) {
  BOOL was_visible = FALSE;
  bool present = false;
  {
    std::lock_guard<std::mutex> guard(user_lock());
    Window *w = find_window(hwnd);
    if (w == nullptr) return FALSE;
    was_visible = w->visible ? TRUE : FALSE;
    // Every command except SW_HIDE counts as showing; there is no separate minimised or maximised
    // state.
    bool show = command != SW_HIDE;
    // Only the change from hidden to visible invalidates. Showing a window that is already visible
    // causes no repaint.
    if (show && !w->visible) invalidate(*w, nullptr, true);
    w->visible = show;
    if (show) w->style |= WS_VISIBLE;
    else w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    // A top-level window with a title bar is what a desktop would show.
    present = show && w->parent == nullptr && (w->style & WS_CAPTION) == WS_CAPTION;
  }
  // Called after the block has released user_lock(), as the presenter requires. WS_CAPTION
  // consists of two style bits, hence the comparison with the full mask above: a window with just
  // a border has one of them and is not presented.
  if (present) presenter_show(hwnd);
  return was_visible;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> guard(user_lock());
  Window *w = find_window(hwnd);
  return w != nullptr && w->visible ? TRUE : FALSE;
}

HWND WINAPI GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> guard(user_lock());
  Window *w = find_window(hwnd);
  return w != nullptr ? w->parent : nullptr;
}

// Texts go through WM_SETTEXT and WM_GETTEXT, so that a subclassing procedure sees them as it
// would on Windows; the default procedure keeps the text.
BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!IsWindow(hwnd)) return FALSE;
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0 ? TRUE : FALSE;
}

// The buffer is emptied first, so the caller has a terminated string even if the window is unknown
// or its procedure writes nothing. The size includes the terminator.
int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  if (!IsWindow(hwnd)) return 0;
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int WINAPI GetWindowTextLengthA(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

LONG_PTR WINAPI GetWindowLongA(HWND hwnd, int index) {
  std::lock_guard<std::mutex> guard(user_lock());
  Window *w = find_window(hwnd);
  if (w == nullptr) return 0;
  switch (index) {
    case GWL_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->ex_style);
    case GWL_USERDATA:
      return w->user_data;
    case GWL_ID:
      return w->id;
    default:
      return 0;
  }
}

// Returns the previous value, which a subclassing caller keeps and passes to CallWindowProcA. A
// result of 0 is ambiguous: it may be the old value, an unknown handle or an unsupported index.
LONG_PTR WINAPI SetWindowLongA(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> guard(user_lock());
  Window *w = find_window(hwnd);
  if (w == nullptr) return 0;
  LONG_PTR previous = 0;
  switch (index) {
    case GWL_WNDPROC:
      if (value == 0) return 0;  // Windows refuses a null procedure
      previous = reinterpret_cast<LONG_PTR>(w->proc);
      // Takes effect with the next message, because senders read the procedure from the record for
      // each call.
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWL_STYLE:
      previous = static_cast<LONG_PTR>(w->style);
      w->style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      previous = static_cast<LONG_PTR>(w->ex_style);
      w->ex_style = static_cast<DWORD>(value);
      break;
    case GWL_USERDATA:
      previous = w->user_data;
      w->user_data = value;
      break;
    case GWL_ID:
      previous = w->id;
      w->id = value;
      break;
    default:
      return 0;
  }
  return previous;
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (proc == nullptr) return 0;
  return proc(hwnd, message, wparam, lparam);
}

// Runs without the lock, like any window procedure, so each case that needs the record takes the
// lock and looks the window up itself.
LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      auto *cs = reinterpret_cast<const CREATESTRUCTA *>(lparam);
      std::lock_guard<std::mutex> guard(user_lock());
      Window *w = find_window(hwnd);
      if (w == nullptr) return FALSE;
      // Stores the title before WM_CREATE is sent, so that handler can already read it. A
      // procedure that handles WM_NCCREATE without passing it on leaves the text empty.
      w->text = cs != nullptr && cs->lpszName != nullptr ? cs->lpszName : "";
      return TRUE;
    }
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> guard(user_lock());
      Window *w = find_window(hwnd);
      if (w == nullptr) return FALSE;
      w->text = lparam != 0 ? reinterpret_cast<const char *>(lparam) : "";
      return TRUE;
    }
    case WM_GETTEXT: {
      auto *buffer = reinterpret_cast<char *>(lparam);
      int size = static_cast<int>(wparam);
      if (buffer == nullptr || size <= 0) return 0;
      std::lock_guard<std::mutex> guard(user_lock());
      Window *w = find_window(hwnd);
      if (w == nullptr) return 0;
      // One byte is kept for the terminator: the text "Window" with a size of 5 copies 4 bytes,
      // giving "Wind", and returns 4. A size of 1 yields an empty string.
      int n = std::min<int>(static_cast<int>(w->text.size()), size - 1);
      std::memcpy(buffer, w->text.data(), static_cast<size_t>(n));
      buffer[n] = '\0';
      return n;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> guard(user_lock());
      Window *w = find_window(hwnd);
      // The length leaves out the terminator, so a caller needs a buffer one byte larger to get
      // the whole text.
      return w != nullptr ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Beginning and ending the paint validates the region and erases the background if that is
      // due. Without it the same WM_PAINT would come back from the queue again and again.
      if (BeginPaint(hwnd, &ps) != nullptr) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH background = nullptr;
      {
        std::lock_guard<std::mutex> guard(user_lock());
        Window *w = find_window(hwnd);
        if (w == nullptr) return 0;
        // The brush is copied out so the lock can be released before GetClientRect, which takes it
        // again.
        background = w->background;
      }
      // Without a class brush the answer is 0, which BeginPaint reports to the painter as fErase
      // TRUE.
      if (background == nullptr) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wparam), &r, background);
      return 1;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

// The three known colours and the grey fallback have equal red, green and blue parts, so the byte
// order of a colour value makes no difference here.
DWORD WINAPI GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW:
      return 0xFFFFFF;
    case COLOR_WINDOWTEXT:
      return 0x000000;
    case COLOR_BTNFACE:
      return 0xF0F0F0;
    default:
      return 0xC0C0C0;
  }
}
