// DspJpgLib on a library file of any content, for the first records, the last and one the input
// names. Properties: the call ends (a circular link cannot hold it), gives 0 or 1, sets the text
// only when it gives 1 and never leaves a pane holding more than its buffer; and it shows what
// the walk along the links finds in these bytes, whatever the viewer remembers of the library
// the last input put under the same name.
#include <algorithm>
#include <cstring>

#include "caplib/viewer.h"
#include "caplib_fuzz_files.h"
#include "draw_fuzz_setup.h"

namespace {

// Where the walk from first_offset along next_offset finds record n whole, or -1.
int64_t walk(const uint8_t *data, size_t size, const CapLibHeader &h, uint32_t n) {
  auto header_at = [&](uint64_t at, CapRecordHeader *r) {
    return at <= size && CapRecordParse(data + at, size - static_cast<size_t>(at), r);
  };
  if (n == 0 || n > h.record_count) return -1;
  uint64_t at = h.first_offset;
  uint32_t steps = std::min<uint32_t>(h.record_count, static_cast<uint32_t>(size / kCapRecordHeaderSize));
  CapRecordHeader r;
  bool reached = n == 1;
  for (uint32_t s = 0; s < steps && !reached; ++s) {
    if (!header_at(at, &r)) return -1;
    at = r.next_offset;
    reached = r.record_no == n - 1;
  }
  if (!reached || !header_at(at, &r) || r.record_no != n || r.jpeg_size > kViewerBufferSize ||
      at + kCapRecordHeaderSize + r.jpeg_size > size)
    return -1;
  return static_cast<int64_t>(at);
}

}  // namespace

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
    int64_t at = has_header ? walk(data, size, h, wanted[k]) : -1;
    require(r == (at >= 0 ? 1 : 0), "shown exactly when the walk finds the record");
    if (r == 1) {
      CapRecordHeader found;
      CapRecordParse(data + at, size - at, &found);
      require(viewer_state.jpeg_size == found.jpeg_size &&
                  std::memcmp(viewer_state.jpeg_buffer, data + at + kCapRecordHeaderSize, found.jpeg_size) == 0,
              "the JPEG data of the record the walk finds");
    }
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
