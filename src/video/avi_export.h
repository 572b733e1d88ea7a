// The video export: one state record for the family (Part of the library that turns capture
// libraries into AVI videos through the platform's AVIFile and Microsoft Video 1 compressor).
#pragma once
#include <cstdint>

#include "win.h"

constexpr uint32_t kAviFrameBufferSize = 922600;  // 640 x 480 x 3 pixel bytes and their headers
constexpr int kAviMaxReadAheadBuffers = 30;         // the read-ahead's other slots: 15 pairs

struct AviExportState {
  int32_t ready;            // set by CapAviInit, cleared by CapAviEnd
  uint8_t *frame_image;     // kAviFrameBufferSize: each decoded frame as a BMP file image
  uint8_t *jpeg_in;         // kAviFrameBufferSize: each record's JPEG bytes
  HBRUSH progress_brush;    // blue, for the progress bar
  PAVIFILE file;            // open only during a conversion
  PAVISTREAM raw;           // the file's video stream
  PAVISTREAM compressed;    // the compressor in front of it
  AVISTREAMINFOA info;      // filled afresh by each conversion
  AVICOMPRESSOPTIONS options;
  // The read-ahead's buffers (kAviFrameBufferSize each), taken by the first conversion that
  // reads ahead and kept until CapAviEnd: taking and touching them for every conversion cost a
  // short video a fifth of its time. Null where not taken (yet).
  uint8_t *read_ahead[kAviMaxReadAheadBuffers];
};

extern AviExportState avi_export_state;

// How many threads read and decode records ahead of the compressor in each conversion from now
// on: 0 none (the caller's thread reads every record itself), n that many (at most 8), -1 one
// fewer than the processors the process may run on, at least 1 and at most 8 (the default). For
// tests and benchmarks that compare thread counts; returns the choice before.
int AviExportReaders(int readers);

// Whether the caller's thread, while readers run, takes records too when its next frame is not
// ready: 1 every time, 0 never, -1 when the readers fall behind it with two readers or fewer
// (the default). For tests that must see the caller read; returns the choice before.
int AviExportCallerReads(int choice);

// Paints the progress bar: the left done/total of window's client area, over its full height.
void AviProgressDraw(HWND window, uint32_t done, uint32_t total);
