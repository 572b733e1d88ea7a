// The two-pane viewer: JpgDispInit, JpgDispEnd, JpgDispCopy, DspJpgLib and PaneWndProc.
//
// Threads: every export and PaneWndProc works under the viewer's lock, which is made once and
// never deleted, so that JpgDispEnd on the windows' thread waits for a show in progress on
// another and a show that comes after it finds the viewer ended. Nothing that sends a message
// to another thread happens under the lock: a show sets its text window (which SetWindowTextA
// reaches through the window's own thread) after it has left the lock, so a JpgDispEnd waiting
// for the lock on that thread cannot hold the show up.
#include "caplib/viewer.h"

#include <cstring>

#include "capjpeg.h"
#include "capsupport.h"
#include "caplib/libfile.h"
#include "caplib/viewer_records.h"
#include "frame/dib_draw.h"
#include "frame/page_memory.h"
#include "frame/window_proc.h"

ViewerState viewer_state{};

namespace {

constexpr uint32_t kBmpFileHeaderSize = 14;

// The lock, made on first use by whichever thread comes first.
CRITICAL_SECTION &ViewerLock() {
  static CRITICAL_SECTION *const lock = [] {
    InitializeCriticalSection(&viewer_state.lock);
    return &viewer_state.lock;
  }();
  return *lock;
}

// Holds the viewer's lock for a scope.
struct ViewerLockHeld {
  ViewerLockHeld() { EnterCriticalSection(&ViewerLock()); }
  ~ViewerLockHeld() { LeaveCriticalSection(&ViewerLock()); }
  ViewerLockHeld(const ViewerLockHeld &) = delete;
  ViewerLockHeld &operator=(const ViewerLockHeld &) = delete;
};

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
  PageFree(v.spare);
  PageFree(v.jpeg_buffer);
  ViewerCacheFree(v.cache);
  v.panes[0].image_size = v.panes[1].image_size = 0;
  v.jpeg_size = 0;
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
  uint32_t offset = 0;
  uint32_t file_size = 0;
  bool ok = CapReadHeader(file, &h) && n != 0 && n <= h.record_count && CapFileSize(file, &file_size) &&
            ViewerFindRecord(viewer_state.cache, path, file, h, file_size, n, &record, &offset) &&
            record.jpeg_size <= kViewerBufferSize;
  if (ok) {
    ok = CapFileReadAt(file, offset + kCapRecordHeaderSize, viewer_state.jpeg_buffer, record.jpeg_size) ==
         record.jpeg_size;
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
  WNDPROC prev_proc = nullptr;
  {
    ViewerLockHeld held;
    ViewerPane *pane = PaneOfWindow(window);
    // While a pane holds no picture its window is left to the default procedure alone.
    if (pane != nullptr && pane->image_size != 0) {
      prev_proc = pane->prev_proc;
      if (message == VIEWER_REDRAW) PaneDraw(*pane);
    }
  }
  if (prev_proc == nullptr) return DefWindowProcA(window, message, wparam, lparam);
  if (message == VIEWER_REDRAW) return 0;
  if (message == WM_PAINT) PostMessageA(window, VIEWER_REDRAW, 0, 0);
  return CallWindowProcA(prev_proc, window, message, wparam, lparam);
}

extern "C" int32_t CAPSUPPORT_CALL JpgDispInit(HWND pane0_window, HWND pane1_window) {
  ViewerState &v = viewer_state;
  ViewerLockHeld held;
  if (v.initialised) return 0;
  v.panes[0].window = pane0_window;
  v.panes[1].window = pane1_window;
  v.panes[0].image = PageAlloc(kViewerBufferSize);
  v.panes[1].image = PageAlloc(kViewerBufferSize);
  v.spare = PageAlloc(kViewerBufferSize);
  v.jpeg_buffer = PageAlloc(kViewerBufferSize);
  // Without its buffers the viewer stays uninitialised, so that every call refuses as before
  // JpgDispInit rather than writing through a null buffer. Without the cache it walks.
  if (v.panes[0].image == nullptr || v.panes[1].image == nullptr || v.spare == nullptr || v.jpeg_buffer == nullptr) {
    ReleaseBuffers();
    return 0;
  }
  v.cache = ViewerCacheMake();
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
  ViewerLockHeld held;  // waits for a show in progress
  if (!v.initialised) return 0;
  for (ViewerPane &pane : v.panes)
    if (pane.prev_proc != PaneWndProc) SetWndProc(pane.window, pane.prev_proc);
  ReleaseBuffers();
  v.initialised = 0;
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL JpgDispCopy(int32_t direction) {
  ViewerState &v = viewer_state;
  ViewerLockHeld held;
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
  char text[kCapTimeStampSize + 1];
  {
    ViewerLockHeld held;
    // The viewer may have ended while this call waited for the lock.
    uint8_t time_stamp[kCapTimeStampSize];
    if (!v.initialised || (pane_no != 0 && pane_no != 1) ||
        !ReadRecord(folder, file, static_cast<uint32_t>(record_no), time_stamp))
      return 0;
    // A decode that fails part-way has written into its output: it goes to the spare buffer,
    // which becomes the pane's picture only when the decode succeeded.
    ViewerPane &pane = v.panes[pane_no];
    int32_t r = JpegDecodeBounded(v.jpeg_buffer, static_cast<int32_t>(v.jpeg_size), v.spare,
                                  static_cast<int32_t>(kViewerBufferSize));
    if (r > static_cast<int32_t>(kBmpFileHeaderSize)) {
      uint8_t *decoded = v.spare;
      v.spare = pane.image;
      pane.image = decoded;
      pane.image_size = static_cast<uint32_t>(r) - kBmpFileHeaderSize;
      PaneDraw(pane);
    }
    CapTimeStampText(time_stamp, text);
  }
  if (text_window != nullptr) SetWindowTextA(text_window, text);
  return 1;
}
