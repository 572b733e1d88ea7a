// The three drawing operations every picture goes through, all by DrawDibDraw with the
// library's one DrawDib context.
//
// A packed DIB here is a 40-byte BITMAPINFOHEADER followed directly by its pixels (no colour
// table is skipped): 24-bit BI_RGB, or "I420"/"IYUV"; 16- and 32-bit pictures (BI_RGB, or
// BI_BITFIELDS with its three masks between header and pixels) are drawn too. Each operation is told how many bytes the
// buffer behind the DIB holds, and draws nothing from a header whose picture would need more:
// a header taken from a file can then never make the drawing read past its buffer.
#pragma once
#include <cstdint>

#include "win.h"

// Bytes a packed DIB needs by its header (40 included): 16-, 24- and 32-bit rows padded to 4
// bytes (and the masks of BI_BITFIELDS), YUV 4:2:0 planes, for other formats biSizeImage. 0 when the header describes no drawable picture.
uint32_t DibBytesNeeded(const BITMAPINFOHEADER &h);

// Stretches the DIB over the whole client area of window. Nothing is drawn for a null window
// (there is no client area to fill) or a picture that does not fit dib_capacity; returns
// whether the picture went to DrawDibDraw.
bool DibWindDraw(HWND window, const void *dib, uint32_t dib_capacity);

// Re-renders the DIB through a bitmap compatible with window's device context (null: the
// screen) into a fresh uncompressed DIB at out: header, colour table when the screen has 8 bits
// or fewer per pixel, rows as GetDIBits writes them. Such a palettised result is written as the
// screen gives it; callers that work on 24-bit pixels only test biBitCount and treat anything
// else as nothing rendered. Returns biSizeImage + the colour table's
// bytes (the output's size without its header), or 0 when nothing was rendered: the display
// slots are not set up (their render_lock is not there), the source does not fit dib_capacity,
// the output would not fit out_capacity, or DrawDibDraw drew nothing (no decompressor for the
// source's format): out is then left as it was. Holds the display slots' render_lock throughout.
int32_t DibRender(HWND window, const void *dib, uint32_t dib_capacity, void *out, uint32_t out_capacity);

// As DibRender at width x height, with text written into the corner of position code 1 (top
// left), 2 (bottom left), 3 (top right) or 4 (bottom right); any other code writes no text.
// Takes no lock. out may be dib: the source is consumed before the first output byte is written.
int32_t DibRenderText(HWND window, int32_t width, int32_t height, const void *dib, uint32_t dib_capacity, void *out,
                      uint32_t out_capacity, int32_t position, const char *text);

// As DibRenderText, drawn through the given DrawDib context instead of the library's one. A
// DrawDib context keeps the state of its last drawing (formats, device context, buffers) and
// serves one thread at a time: Wine's frees the buffers of one drawing while another thread's
// begins, and the first then writes through a null pointer. Threads that render side by side
// therefore each draw through a context of their own.
int32_t DibRenderTextThrough(HDRAWDIB context, HWND window, int32_t width, int32_t height, const void *dib,
                             uint32_t dib_capacity, void *out, uint32_t out_capacity, int32_t position,
                             const char *text);

// The DrawTextA format of a position code, or -1 for a code that writes no text.
int32_t DibTextFormat(int32_t position);
