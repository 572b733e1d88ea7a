// The two-pane viewer: JpgDispInit, JpgDispEnd, JpgDispCopy, DspJpgLib and PaneWndProc.
#include "caplib/viewer.h"

#include <cstring>

#include "capjpeg.h"
#include "capsupport.h"
#include "caplib/libfile.h"
#include "frame/dib_draw.h"
#include "frame/page_memory.h"
#include "frame/window_proc.h"

ViewerState viewer_state{};

namespace {

constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr size_t kViewerPathSize = 1024;

void PaneDraw(const ViewerPane &pane) {
  if (pane.window != nullptr && pane.image_size != 0)
    DibWindDraw(pane.window, pane.image + kBmpFileHeaderSize, pane.image_size);
}

// The pane of a window, pane 0 first. A pane whose previous procedure is PaneWndProc (both
// panes given the same window) is passed over: handing messages to it would come back here.
ViewerPane *PaneOfWindow(HWND window) {
  for (ViewerPane &pane : viewer_state.panes)
    if (pane.window == window && pane.prev_proc != PaneWndProc) return &pane;
  return nullptr;
}

void ReleaseBuffers() {
  ViewerState &v = viewer_state;
  PageFree(v.panes[0].image);
  PageFree(v.panes[1].image);
  PageFree(v.jpeg_buffer);
  v.panes[0].image_size = v.panes[1].image_size = 0;
  v.jpeg_size = 0;
}

// Finds record n by the links from first_offset, reads its header into *record and gives the
// offset of its data. The walk takes at most record_count steps, and never more than the file
// has room for records, so a damaged library whose links run in a circle ends it soon.
bool FindRecord(HANDLE file, const CapLibHeader &h, uint32_t n, CapRecordHeader *record, uint32_t *data_offset) {
  uint32_t offset = h.first_offset;
  uint8_t raw[kCapRecordHeaderSize];
  uint32_t file_size = 0;
  if (!CapFileSize(file, &file_size)) return false;
  uint32_t room = file_size / kCapRecordHeaderSize;
  uint32_t steps = h.record_count < room ? h.record_count : room;
  if (n > 1) {
    bool reached = false;
    for (uint32_t step = 0; step < steps && !reached; ++step) {
      if (CapFileReadAt(file, offset, raw, kCapRecordHeaderSize) != kCapRecordHeaderSize) return false;
      CapRecordHeader r;
      CapRecordParse(raw, kCapRecordHeaderSize, &r);
      offset = r.next_offset;
      reached = r.record_no == n - 1;
    }
    if (!reached) return false;
  }
  if (CapFileReadAt(file, offset, raw, kCapRecordHeaderSize) != kCapRecordHeaderSize) return false;
  CapRecordParse(raw, kCapRecordHeaderSize, record);
  if (record->record_no != n) return false;
  *data_offset = offset + kCapRecordHeaderSize;
  return true;
}

// Reads record n's time stamp and JPEG data into the viewer; false when the record cannot be
// had whole.
bool ReadRecord(const char *folder, const char *file_name, uint32_t n, uint8_t time_stamp[kCapTimeStampSize]) {
  char path[kViewerPathSize];
  if (!CapJoinPath(folder, file_name, path, sizeof path)) return false;
  HANDLE file = CapOpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  CapLibHeader h;
  CapRecordHeader record;
  uint32_t data_offset = 0;
  bool ok = CapReadHeader(file, &h) && n != 0 && n <= h.record_count &&
            FindRecord(file, h, n, &record, &data_offset) && record.jpeg_size <= kViewerBufferSize;
  if (ok) {
    ok = CapFileReadAt(file, data_offset, viewer_state.jpeg_buffer, record.jpeg_size) == record.jpeg_size;
    if (ok) {
      viewer_state.jpeg_size = record.jpeg_size;
      std::memcpy(time_stamp, record.time_stamp, kCapTimeStampSize);
    }
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

LRESULT CALLBACK PaneWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ViewerPane *pane = PaneOfWindow(window);
  // While a pane holds no picture its window is left to the default procedure alone.
  if (pane == nullptr || pane->image_size == 0) return DefWindowProcA(window, message, wparam, lparam);
  if (message == WM_PAINT) {
    PostMessageA(window, VIEWER_REDRAW, 0, 0);
    return CallWindowProcA(pane->prev_proc, window, message, wparam, lparam);
  }
  if (message == VIEWER_REDRAW) {
    PaneDraw(*pane);
    return 0;
  }
  return CallWindowProcA(pane->prev_proc, window, message, wparam, lparam);
}

extern "C" int32_t CAPSUPPORT_CALL JpgDispInit(HWND pane0_window, HWND pane1_window) {
  ViewerState &v = viewer_state;
  if (v.initialised) return 0;
  v.panes[0].window = pane0_window;
  v.panes[1].window = pane1_window;
  v.panes[0].image = PageAlloc(kViewerBufferSize);
  v.panes[1].image = PageAlloc(kViewerBufferSize);
  v.jpeg_buffer = PageAlloc(kViewerBufferSize);
  // Without its buffers the viewer stays uninitialised, so that every call refuses as before
  // JpgDispInit rather than writing through a null buffer.
  if (v.panes[0].image == nullptr || v.panes[1].image == nullptr || v.jpeg_buffer == nullptr) {
    ReleaseBuffers();
    return 0;
  }
  InitializeCriticalSection(&v.lock);
  v.panes[0].image_size = v.panes[1].image_size = 0;
  v.jpeg_size = 0;
  for (ViewerPane &pane : v.panes) {
    pane.prev_proc = GetWndProc(pane.window);
    SetWndProc(pane.window, PaneWndProc);
  }
  v.initialised = 1;
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL JpgDispEnd(void) {
  ViewerState &v = viewer_state;
  if (!v.initialised) return 0;
  for (ViewerPane &pane : v.panes)
    if (pane.prev_proc != PaneWndProc) SetWndProc(pane.window, pane.prev_proc);
  ReleaseBuffers();
  DeleteCriticalSection(&v.lock);
  v.initialised = 0;
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL JpgDispCopy(int32_t direction) {
  ViewerState &v = viewer_state;
  if (!v.initialised) return 0;
  if (direction != 0 && direction != 1) return 1;
  const ViewerPane &from = v.panes[direction == 0 ? 1 : 0];
  ViewerPane &to = v.panes[direction == 0 ? 0 : 1];
  to.image_size = from.image_size;
  std::memcpy(to.image, from.image, kBmpFileHeaderSize + from.image_size);
  PaneDraw(to);
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL DspJpgLib(int32_t pane_no, const char *folder, const char *file,
                                             int32_t record_no, HWND text_window) {
  ViewerState &v = viewer_state;
  if (!v.initialised) return 0;
  EnterCriticalSection(&v.lock);
  int32_t result = 0;
  uint8_t time_stamp[kCapTimeStampSize];
  if ((pane_no == 0 || pane_no == 1) && ReadRecord(folder, file, static_cast<uint32_t>(record_no), time_stamp)) {
    ViewerPane &pane = v.panes[pane_no];
    int32_t r = JpegDecodeBounded(v.jpeg_buffer, static_cast<int32_t>(v.jpeg_size), pane.image,
                                  static_cast<int32_t>(kViewerBufferSize));
    if (r > static_cast<int32_t>(kBmpFileHeaderSize)) {
      pane.image_size = static_cast<uint32_t>(r) - kBmpFileHeaderSize;
      PaneDraw(pane);
    }
    if (text_window != nullptr) {
      char text[kCapTimeStampSize + 1];
      CapTimeStampText(time_stamp, text);
      SetWindowTextA(text_window, text);
    }
    result = 1;
  }
  LeaveCriticalSection(&v.lock);
  return result;
}
