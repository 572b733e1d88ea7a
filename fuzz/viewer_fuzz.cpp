// DspJpgLib on a library file of any content, for the first records, the last and one the input
// names. Properties: the call ends (a circular link cannot hold it), gives 0 or 1, sets the text
// only when it gives 1 and never leaves a pane holding more than its buffer.
#include <cstring>

#include "caplib/viewer.h"
#include "caplib_fuzz_files.h"
#include "draw_fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace caplib_fuzz;
  const draw_fuzz::Windows &w = draw_fuzz::setup();
  std::string path = put("view.cap", data, size);
  std::string folder = scratch().string();
  CapLibHeader h{};
  bool has_header = CapHeaderParse(data, size, &h);
  uint32_t wanted[] = {1, 2, 3, has_header ? h.record_count : 0, has_header ? h.record_count + 1 : 4,
                       size > 0 ? data[size - 1] : 5u};
  for (size_t k = 0; k < sizeof wanted / sizeof wanted[0]; ++k) {
    SetWindowTextA(w.text, "-");
    int32_t pane = static_cast<int32_t>(k % 2);
    int32_t r = DspJpgLib(pane, folder.c_str(), "view.cap", static_cast<int32_t>(wanted[k]), w.text);
    require(r == 0 || r == 1, "result 0 or 1");
    require(r == 0 || (has_header && wanted[k] >= 1 && wanted[k] <= h.record_count), "only counted records");
    char text[32];
    GetWindowTextA(w.text, text, sizeof text);
    if (r == 0) require(std::strcmp(text, "-") == 0, "the text unchanged after 0");
    require(std::strlen(text) <= kCapTimeStampSize, "at most 20 characters");
    require(viewer_state.panes[pane].image_size + 14 <= kViewerBufferSize, "the picture fits the pane");
    draw_fuzz::paint_and_pump(w.panes[pane]);
  }
  JpgDispCopy(1);
  drop(path);
  return 0;
}
