// The two-pane library viewer: single records of capture libraries shown in two host windows.
#pragma once
#include <atomic>
#include <cstdint>

#include "win.h"

constexpr uint32_t kViewerBufferSize = 1500000;  // each pane's BMP file image, and the JPEG data
constexpr UINT VIEWER_REDRAW = 3247;             // posted by a pane to itself after WM_PAINT

struct ViewerPane {
  HWND window;          // the pane's window
  WNDPROC prev_proc;    // the procedure PaneWndProc replaced, put back by JpgDispEnd
  uint8_t *image;       // kViewerBufferSize: BMP file image as the decoder wrote it
  uint32_t image_size;  // bytes of packed DIB at image + 14; 0 = no picture
};

struct ViewerRecordCache;

// Every field but `initialised` is read and written under `lock` only.
struct ViewerState {
  std::atomic<int32_t> initialised;  // set by JpgDispInit, cleared by JpgDispEnd
  // Made once per process and never deleted: a show on another thread may be waiting for it
  // while the viewer ends, and must find it there.
  CRITICAL_SECTION lock;
  ViewerPane panes[2];
  uint8_t *spare;          // kViewerBufferSize: a record is decoded here and swapped into its pane
                           // only when the decode succeeded
  uint8_t *jpeg_buffer;    // kViewerBufferSize: JPEG data of the record being shown
  uint32_t jpeg_size;      // bytes of JPEG data last read
  ViewerRecordCache *cache;  // where records of recently shown libraries lie
};

extern ViewerState viewer_state;

LRESULT CALLBACK PaneWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
