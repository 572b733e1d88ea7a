// The presenter: top-level windows with a caption shown on an X server, when DISPLAY names one.
//
// Method: capwin's windows stay what they are, surfaces in memory painted by their procedures.
// On the first such window shown, one presenter thread opens the display and from then on owns
// every X call (Xlib is used from that thread only). About thirty times a second it composes
// each presented window from its own surface and its visible children's surfaces at their
// positions, and puts the picture into the window's X twin. Key presses in an X twin are posted
// to the window as WM_KEYDOWN (virtual-key code) and, for a character key, WM_CHAR; closing the
// X twin posts WM_CLOSE. Without libX11 at build time, or without a display, nothing happens.
#include "user/window_internal.h"

#include "capwin_present.h"

#ifdef CAPWIN_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <vector>

namespace capwin_user {
namespace {

constexpr int kFrameMs = 33;

struct Twin {
  ::Window xwindow = 0;
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // the composed client area, 0x00RRGGBB
  XImage *image = nullptr;       // over pixels
};

struct Presenter {
  std::mutex lock;                   // guards wanted, stopping and thread
  std::map<HWND, bool> wanted;       // true: to be shown; false: to be taken down
  bool stopping = false;
  std::thread thread;                // runs while a display is open
  std::once_flag started;
  std::map<HWND, bool> shown;        // windows handed to the thread and not forgotten since
  ~Presenter() {
    {
      std::lock_guard<std::mutex> guard(lock);
      stopping = true;
    }
    if (thread.joinable()) thread.join();
  }
};

Presenter &presenter() {
  static Presenter p;
  return p;
}

// The window's surface with its visible children's surfaces laid over it, or false when the
// window is gone.
bool compose(HWND hwnd, Twin &twin) {
  std::lock_guard<std::mutex> guard(user_lock());
  Window *w = find_window(hwnd);
  if (w == nullptr || !w->surface) return false;
  std::lock_guard<std::recursive_mutex> gdi(capwin_gdi::gdi_lock());
  const capwin_gdi::Surface &top = *w->surface;
  if (top.width != twin.width || top.height != twin.height) return false;
  std::copy(top.px.begin(), top.px.end(), twin.pixels.begin());
  for (HWND child : children_of(hwnd)) {
    Window *c = find_window(child);
    if (c == nullptr || !c->visible || !c->surface) continue;
    const capwin_gdi::Surface &s = *c->surface;
    for (int y = 0; y < s.height; ++y) {
      const int ty = c->y + y;
      if (ty < 0 || ty >= twin.height) continue;
      for (int x = 0; x < s.width; ++x) {
        const int tx = c->x + x;
        if (tx >= 0 && tx < twin.width)
          twin.pixels[static_cast<size_t>(ty) * twin.width + tx] = s.px[static_cast<size_t>(y) * s.width + x] & 0xFFFFFF;
      }
    }
  }
  return true;
}

// WM_KEYDOWN's virtual-key code for an X key, or 0.
WPARAM virtual_key(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return 'A' + (sym - XK_a);
  if (sym >= XK_A && sym <= XK_Z) return 'A' + (sym - XK_A);
  if (sym >= XK_0 && sym <= XK_9) return '0' + (sym - XK_0);
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return '0' + (sym - XK_KP_0);
  switch (sym) {
    case XK_Left: case XK_KP_Left: return VK_LEFT;
    case XK_Right: case XK_KP_Right: return VK_RIGHT;
    case XK_Up: case XK_KP_Up: return VK_UP;
    case XK_Down: case XK_KP_Down: return VK_DOWN;
    case XK_Home: case XK_KP_Home: return VK_HOME;
    case XK_End: case XK_KP_End: return VK_END;
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_BackSpace: return VK_BACK;
    case XK_space: return ' ';
    default: return 0;
  }
}

bool make_twin(Display *dpy, Atom close_atom, HWND hwnd, Twin *twin) {
  std::string title;
  {
    std::lock_guard<std::mutex> guard(user_lock());
    Window *w = find_window(hwnd);
    if (w == nullptr || !w->surface || w->surface->width < 1 || w->surface->height < 1) return false;
    twin->width = w->surface->width;
    twin->height = w->surface->height;
    title = w->text;
  }
  const int screen = DefaultScreen(dpy);
  Visual *visual = DefaultVisual(dpy, screen);  // checked when the display was opened
  twin->pixels.assign(static_cast<size_t>(twin->width) * twin->height, 0);
  twin->image = XCreateImage(dpy, visual, static_cast<unsigned>(DefaultDepth(dpy, screen)), ZPixmap, 0,
                             reinterpret_cast<char *>(twin->pixels.data()), static_cast<unsigned>(twin->width),
                             static_cast<unsigned>(twin->height), 32, twin->width * 4);
  if (twin->image == nullptr) return false;
  twin->xwindow = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(twin->width),
                                      static_cast<unsigned>(twin->height), 0, 0, 0);
  XStoreName(dpy, twin->xwindow, title.c_str());
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = twin->width;
  hints.min_height = hints.max_height = twin->height;
  XSetWMNormalHints(dpy, twin->xwindow, &hints);
  Atom protocols[1] = {close_atom};
  XSetWMProtocols(dpy, twin->xwindow, protocols, 1);
  XSelectInput(dpy, twin->xwindow, KeyPressMask | ExposureMask | StructureNotifyMask);
  XMapRaised(dpy, twin->xwindow);
  return true;
}

void drop_twin(Display *dpy, Twin &twin) {
  if (twin.image != nullptr) {
    twin.image->data = nullptr;  // the pixels belong to the twin, not to Xlib
    XDestroyImage(twin.image);
    twin.image = nullptr;
  }
  if (twin.xwindow != 0) XDestroyWindow(dpy, twin.xwindow);
  twin.xwindow = 0;
}

void handle_event(const XEvent &event, std::map<HWND, Twin> &twins, Atom close_atom) {
  for (auto &[hwnd, twin] : twins) {
    if (twin.xwindow != event.xany.window) continue;
    if (event.type == KeyPress) {
      XKeyEvent key = event.xkey;
      char text[8] = "";
      KeySym sym = 0;
      const int n = XLookupString(&key, text, sizeof text, &sym, nullptr);
      if (WPARAM vk = virtual_key(sym)) PostMessageA(hwnd, WM_KEYDOWN, vk, 1);
      if (n == 1 && static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7F)
        PostMessageA(hwnd, WM_CHAR, static_cast<unsigned char>(text[0]), 1);
    } else if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == close_atom) {
      PostMessageA(hwnd, WM_CLOSE, 0, 0);
    }
    return;
  }
}

void run(Display *dpy) {
  Presenter &p = presenter();
  const Atom close_atom = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  const GC gc = DefaultGC(dpy, DefaultScreen(dpy));
  std::map<HWND, Twin> twins;
  for (;;) {
    std::map<HWND, bool> changes;
    {
      std::lock_guard<std::mutex> guard(p.lock);
      if (p.stopping) break;
      changes.swap(p.wanted);
    }
    for (auto &[hwnd, show] : changes) {
      auto it = twins.find(hwnd);
      if (!show && it != twins.end()) {
        drop_twin(dpy, it->second);
        twins.erase(it);
      } else if (show && it == twins.end()) {
        Twin twin;
        if (make_twin(dpy, close_atom, hwnd, &twin)) twins.emplace(hwnd, std::move(twin));
        else drop_twin(dpy, twin);
      }
    }
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      handle_event(event, twins, close_atom);
    }
    for (auto it = twins.begin(); it != twins.end();) {
      Twin &twin = it->second;
      if (!compose(it->first, twin)) {  // gone, or resized: taken down
        drop_twin(dpy, twin);
        it = twins.erase(it);
        continue;
      }
      XPutImage(dpy, twin.xwindow, gc, twin.image, 0, 0, 0, 0, static_cast<unsigned>(twin.width),
                static_cast<unsigned>(twin.height));
      ++it;
    }
    XFlush(dpy);
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, kFrameMs);
  }
  for (auto &[hwnd, twin] : twins) drop_twin(dpy, twin);
  XCloseDisplay(dpy);
}

}  // namespace

void presenter_show(HWND hwnd) {
  const char *display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return;
  Presenter &p = presenter();
  std::call_once(p.started, [&p] {
    Display *dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return;
    const int screen = DefaultScreen(dpy);
    const Visual *visual = DefaultVisual(dpy, screen);
    if (DefaultDepth(dpy, screen) < 24 || visual->red_mask != 0xFF0000 || visual->blue_mask != 0xFF) {
      XCloseDisplay(dpy);  // a screen our 0x00RRGGBB pixels cannot go to as they are
      return;
    }
    std::lock_guard<std::mutex> guard(p.lock);
    p.thread = std::thread(run, dpy);
  });
  std::lock_guard<std::mutex> guard(p.lock);
  if (!p.thread.joinable()) return;
  p.wanted[hwnd] = true;
  p.shown[hwnd] = true;
}

void presenter_forget(HWND hwnd) {
  Presenter &p = presenter();
  std::lock_guard<std::mutex> guard(p.lock);
  if (!p.thread.joinable()) return;
  p.wanted[hwnd] = false;
  p.shown.erase(hwnd);
}

bool presenter_has(HWND hwnd) {
  Presenter &p = presenter();
  std::lock_guard<std::mutex> guard(p.lock);
  return p.shown.count(hwnd) != 0;
}

}  // namespace capwin_user

CAPWIN_API BOOL WINAPI capwin_presented(HWND hwnd) { return capwin_user::presenter_has(hwnd) ? TRUE : FALSE; }

#else

namespace capwin_user {
void presenter_show(HWND) {}
void presenter_forget(HWND) {}
}  // namespace capwin_user

CAPWIN_API BOOL WINAPI capwin_presented(HWND) { return FALSE; }

#endif
