// captool show LIB N OUT.png [--pane-size WxH] [--force]: shows record N in a viewer pane through
// DspJpgLib, as the application does, then reads the pane window's pixels back through its
// device context and writes them as a PNG. Prints the time stamp the text window received.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capsupport.h"
#include "cli.h"
#include "libtool.h"
#include "pane_image.h"
#include "win.h"

namespace captool {
namespace {

struct ShowOptions {
  std::string library, out;
  int32_t record = 0;
  int width = 320, height = 240;
  bool force = false;
};

int show(const ShowOptions &o) {
  LibFile lib;
  CapLibHeader h;
  if (!open_capture_library(o.library, true, &lib, &h)) return failure(o.library, lib.reason);
  close_library(&lib);
  if (static_cast<uint32_t>(o.record) > h.record_count)
    return failure(o.library, "has no record " + std::to_string(o.record) + " (" + std::to_string(h.record_count) +
                                  " record(s))");
  if (same_file(o.library, o.out)) return failure(o.out, "is the library itself; it was left as it was");
  if (!output_allowed(o.out, o.force)) return kExitFailure;
  std::string folder, name;
  split_path(o.library, &folder, &name);

  Dll_Start_Rtn();
  HWND pane0 = make_pane(o.width, o.height), pane1 = make_pane(o.width, o.height);
  HWND text = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 200, 20, nullptr, nullptr, nullptr, nullptr);
  int rc = kExitOk;
  if (pane0 == nullptr || pane1 == nullptr || text == nullptr) {
    rc = failure("show", "the pane windows cannot be made (is there a display?)");
  } else if (JpgDispInit(pane0, pane1) != 1) {
    rc = failure("show", "the viewer cannot be initialised");
  } else {
    pump();
    if (DspJpgLib(0, folder.c_str(), name.c_str(), o.record, text) != 1) {
      rc = failure(o.library, "record " + std::to_string(o.record) + " cannot be shown: it does not lie whole or "
                              "does not decode");
    } else {
      // A repaint goes the application's way: the pane's own procedure paints, the viewer's
      // posted redraw puts the picture back over it.
      InvalidateRect(pane0, nullptr, TRUE);
      UpdateWindow(pane0);
      pump();
      char stamp[64] = "";
      GetWindowTextA(text, stamp, sizeof stamp);
      std::string reason;
      if (!write_png(o.out, o.width, o.height, window_bgr(pane0, o.width, o.height), &reason)) {
        rc = failure(o.out, reason);
      } else {
        std::printf("%s: record %d shown in a %dx%d pane, written to %s\ntime stamp: \"%s\"\n", o.library.c_str(),
                    o.record, o.width, o.height, o.out.c_str(), stamp);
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

}  // namespace

Runner define_show(CLI::App *sub) {
  auto o = std::make_shared<ShowOptions>();
  sub->add_option("LIB", o->library, "the library")->required()->type_name("");
  add_number(sub, "N", &o->record, 1, 0x7FFFFFFF, "the record, from 1")->required()->type_name("");
  sub->add_option("OUT.png", o->out, "the PNG file to write")->required()->type_name("");
  add_pane_size(sub, &o->width, &o->height, 1, 4096);
  add_force(sub, &o->force);
  return [o] { return show(*o); };
}

}  // namespace captool
