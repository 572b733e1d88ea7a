// captool view LIB: a desktop viewer. One window holds the two panes of the library viewer side
// by side (JpgDispInit, DspJpgLib, JpgDispCopy) and a line with the record shown, its time
// stamp and what was typed. Keys move pane 0 through the library; c copies pane 0 into pane 1.
// On Linux the window reaches the screen through capwin's presenter, so DISPLAY must name an X
// server.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "capsupport.h"
#include "cli.h"
#include "interrupt.h"
#include "libtool.h"
#include "pane_image.h"
#include "win.h"
#ifndef _WIN32
#include "capwin_present.h"
#endif

namespace captool {
namespace {

constexpr int kGap = 8;          // around and between the panes
constexpr int kLineHeight = 24;  // the text line under the panes

// The viewer's one window and what it shows; the window procedure works on it.
struct ViewState {
  std::string folder, name;
  int32_t count = 0;     // records in the library
  int32_t shown = 0;     // record in pane 0
  int32_t copied = 0;    // record in pane 1 (0: none)
  std::string stamp;     // time stamp of the record in pane 0
  std::string typed;     // digits typed towards a record number
  std::string problem;   // the last record that could not be shown
  HWND main = nullptr, text = nullptr;
  int pane_width = 320, pane_height = 240;
};
ViewState view;

std::string status_line() {
  std::string line = "record " + std::to_string(view.shown) + "/" + std::to_string(view.count) + "  " + view.stamp;
  line += "  | pane 1: " + (view.copied > 0 ? std::to_string(view.copied) : std::string("-"));
  if (!view.typed.empty()) line += "  | go to " + view.typed + "_";
  if (!view.problem.empty()) line += "  | " + view.problem;
  return line + "  | keys: <- -> Home End N Enter c q";
}

void redraw_line() {
  RECT line{0, view.pane_height + 2 * kGap, 2 * view.pane_width + 3 * kGap, view.pane_height + 2 * kGap + kLineHeight};
  InvalidateRect(view.main, &line, TRUE);
}

void show(int32_t record) {
  if (record < 1 || record > view.count) {
    view.problem = "no record " + std::to_string(record) + " (1 to " + std::to_string(view.count) + ")";
    redraw_line();
    return;
  }
  if (DspJpgLib(0, view.folder.c_str(), view.name.c_str(), record, view.text) == 1) {
    view.shown = record;
    view.problem.clear();
    char stamp[64] = "";
    GetWindowTextA(view.text, stamp, sizeof stamp);
    view.stamp = stamp;
  } else {
    view.problem = "record " + std::to_string(record) + " cannot be read";
  }
  redraw_line();
}

void key(WPARAM vk) {
  if (vk >= '0' && vk <= '9') {
    if (view.typed.size() < 9) view.typed += static_cast<char>(vk);
    redraw_line();
    return;
  }
  switch (vk) {
    case VK_LEFT: if (view.shown > 1) show(view.shown - 1); break;
    case VK_RIGHT: if (view.shown < view.count) show(view.shown + 1); break;
    case VK_HOME: show(1); break;
    case VK_END: show(view.count); break;
    case VK_BACK:
      if (!view.typed.empty()) view.typed.pop_back();
      redraw_line();
      break;
    case VK_RETURN:
      if (!view.typed.empty()) show(static_cast<int32_t>(std::strtol(view.typed.c_str(), nullptr, 10)));
      view.typed.clear();
      redraw_line();
      break;
    case 'C':
      JpgDispCopy(1);
      view.copied = view.shown;
      redraw_line();
      break;
    case 'Q':
    case VK_ESCAPE: PostMessageA(view.main, WM_CLOSE, 0, 0); break;
    default: break;
  }
}

LRESULT CALLBACK viewer_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_KEYDOWN: key(wparam); return 0;
    case WM_CLOSE:
      JpgDispEnd();  // the panes get their own procedures back before they go
      DestroyWindow(window);
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT line{kGap, view.pane_height + 2 * kGap, 2 * view.pane_width + 2 * kGap, view.pane_height + 2 * kGap + kLineHeight};
      const std::string text = status_line();
      DrawTextA(dc, text.c_str(), -1, &line, DT_LEFT | DT_SINGLELINE);
      EndPaint(window, &ps);
      return 0;
    }
    default: return DefWindowProcA(window, message, wparam, lparam);
  }
}

LRESULT CALLBACK plain_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(window, message, wparam, lparam);
}

bool register_classes() {
  WNDCLASSA main_class{};
  main_class.lpfnWndProc = viewer_proc;
  main_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  main_class.lpszClassName = "CaptoolViewer";
  WNDCLASSA pane_class{};
  pane_class.lpfnWndProc = plain_proc;
  pane_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  pane_class.lpszClassName = "CaptoolViewerPane";
  return RegisterClassA(&main_class) != 0 && RegisterClassA(&pane_class) != 0;
}

// The top-level window whose client area holds both panes and the line.
HWND make_main(const std::string &title) {
  RECT r{0, 0, 2 * view.pane_width + 3 * kGap, view.pane_height + 2 * kGap + kLineHeight};
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
#ifdef _WIN32
  AdjustWindowRect(&r, style, FALSE);  // the size given on Windows includes the frame
#endif
  return CreateWindowExA(0, "CaptoolViewer", title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                         r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
}

HWND make_child(const char *class_name, int x, int y, int width, int height, bool visible) {
  return CreateWindowExA(0, class_name, "", WS_CHILD | (visible ? WS_VISIBLE : 0), x, y, width, height, view.main,
                         nullptr, nullptr, nullptr);
}

int run_view(const std::string &library) {
#ifndef _WIN32
  const char *display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    std::fprintf(stderr, "captool view: no display to show the viewer on (DISPLAY is not set)\n");
    return kExitUsage;
  }
#endif
  split_path(library, &view.folder, &view.name);
  {
    LibFile lib;
    CapLibHeader h;
    if (!open_capture_library(library, true, &lib, &h)) return failure(library, lib.reason);
    close_library(&lib);
  }
  CapLibInfo info{};
  if (DspJpgInf(view.folder.c_str(), view.name.c_str(), &info) != 1) return failure(library, "cannot be read");
  if (info.record_count < 1) return failure(library, "holds no records");
  view.count = info.record_count;

  Dll_Start_Rtn();
  int rc = kExitOk;
  if (!register_classes() || (view.main = make_main("captool view: " + view.name)) == nullptr) {
    rc = failure("view", "the viewer window cannot be made");
#ifndef _WIN32
  } else if (!capwin_presented(view.main)) {
    rc = failure(std::string("display ") + std::getenv("DISPLAY"),
                 "cannot be opened, or its screen is not 24-bit TrueColor");
    DestroyWindow(view.main);
#endif
  } else {
    HWND pane0 = make_child("CaptoolViewerPane", kGap, kGap, view.pane_width, view.pane_height, true);
    HWND pane1 = make_child("CaptoolViewerPane", 2 * kGap + view.pane_width, kGap, view.pane_width, view.pane_height, true);
    view.text = make_child("STATIC", 0, 0, 1, 1, false);
    if (pane0 == nullptr || pane1 == nullptr || view.text == nullptr || JpgDispInit(pane0, pane1) != 1) {
      rc = failure("view", "the viewer's panes cannot be set up");
      DestroyWindow(view.main);
    } else {
      show(1);
      // An interrupt closes the window as the quit key does; the panes are released below.
      HWND main = view.main;
      catch_interrupts([main] { PostMessageA(main, WM_CLOSE, 0, 0); });
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      JpgDispEnd();
      if (interrupted()) rc = kExitInterrupted;
    }
  }
  Dll_End_Rtn();
  return rc;
}

}  // namespace

Runner define_view(CLI::App *sub) {
  auto library = std::make_shared<std::string>();
  sub->add_option("LIB", *library, "the library")->required()->type_name("");
  add_pane_size(sub, &view.pane_width, &view.pane_height, 16, 2048);
  return [library] { return run_view(*library); };
}

}  // namespace captool
