// captool show LIB N OUT.png [--pane-size WxH]: shows record N in a viewer pane through
// DspJpgLib, as the application does, then reads the pane window's pixels back through its
// device context and writes them as a PNG. Prints the time stamp the text window received.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capsupport.h"
#include "cli.h"
#include "pane_image.h"
#include "win.h"

namespace captool {
namespace {

struct PaneSize {
  int width = 320;
  int height = 240;
};

bool parse_size(const std::string &text, PaneSize *size) {
  int w = 0, h = 0;
  char x = 0, rest = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X')) return false;
  if (w < 1 || h < 1 || w > 4096 || h > 4096) return false;
  size->width = w;
  size->height = h;
  return true;
}

}  // namespace

int run_show(const Args &args) {
  const Command &self = command_named("show");
  PaneSize size;
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--pane-size") {
      if (i + 1 >= args.size() || !parse_size(args[i + 1], &size)) return usage_error(self, "--pane-size needs WxH, 1 to 4096 each");
      ++i;
    } else {
      plain.push_back(args[i]);
    }
  }
  if (plain.size() != 3) return usage_error(self, "expected LIB N OUT.png");
  char *end = nullptr;
  unsigned long n = std::strtoul(plain[1].c_str(), &end, 10);
  if (plain[1].empty() || *end != '\0' || n == 0 || n > 0x7FFFFFFFul) return usage_error(self, "N must be a record number from 1");
  std::string folder, name;
  split_path(plain[0], &folder, &name);

  Dll_Start_Rtn();
  HWND pane0 = make_pane(size.width, size.height), pane1 = make_pane(size.width, size.height);
  HWND text = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 200, 20, nullptr, nullptr, nullptr, nullptr);
  int rc = kExitOk;
  if (pane0 == nullptr || pane1 == nullptr || text == nullptr) {
    rc = failure("show", "the pane windows cannot be made (is there a display?)");
  } else if (JpgDispInit(pane0, pane1) != 1) {
    rc = failure("show", "the viewer cannot be initialised");
  } else {
    pump();
    if (DspJpgLib(0, folder.c_str(), name.c_str(), static_cast<int32_t>(n), text) != 1) {
      rc = failure(plain[0], "record " + plain[1] + " cannot be shown (no such record, or the library cannot be read)");
    } else {
      // A repaint goes the application's way: the pane's own procedure paints, the viewer's
      // posted redraw puts the picture back over it.
      InvalidateRect(pane0, nullptr, TRUE);
      UpdateWindow(pane0);
      pump();
      char stamp[64] = "";
      GetWindowTextA(text, stamp, sizeof stamp);
      std::string reason;
      if (!write_png(plain[2], size.width, size.height, window_bgr(pane0, size.width, size.height), &reason)) {
        rc = failure(plain[2], reason);
      } else {
        std::printf("%s: record %lu shown in a %dx%d pane, written to %s\ntime stamp: \"%s\"\n", plain[0].c_str(), n,
                    size.width, size.height, plain[2].c_str(), stamp);
      }
    }
    JpgDispEnd();
  }
  if (text != nullptr) DestroyWindow(text);
  if (pane1 != nullptr) DestroyWindow(pane1);
  if (pane0 != nullptr) DestroyWindow(pane0);
  Dll_End_Rtn();
  return rc;
}

}  // namespace captool
