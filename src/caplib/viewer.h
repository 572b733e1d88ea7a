// The two-pane library viewer: single records of capture libraries shown in two host windows.
#pragma once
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

struct ViewerState {
  int32_t initialised;     // set by JpgDispInit, cleared by JpgDispEnd
  CRITICAL_SECTION lock;   // held by DspJpgLib for its whole work
  ViewerPane panes[2];
  uint8_t *jpeg_buffer;    // kViewerBufferSize: JPEG data of the record being shown
  uint32_t jpeg_size;      // bytes of JPEG data last read
};

extern ViewerState viewer_state;

LRESULT CALLBACK PaneWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
