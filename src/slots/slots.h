// The display slots: seven pictures with the JPEG files they came from, each attachable to a
// window whose repaints then draw the picture; and the slot store through which slot pictures
// become library frames.
#pragma once
#include <cstdint>

#include "win.h"

constexpr int kSlotCount = 7;
constexpr uint32_t kSlotImageSize = 1500000;    // a slot's packed DIB
constexpr uint32_t kSlotJpegSize = 500000;      // the JPEG file last loaded into a slot
constexpr uint32_t kSlotWorkSize = 1500054;     // room for a file header and an info header more
constexpr uint32_t kSlotStoreOutSize = 1000000;  // JPEG bytes handed to the hourly writer
constexpr UINT SLOT_REDRAW = 3246;              // posted by a slot window to itself after WM_PAINT

struct DisplaySlot {
  uint8_t *image;       // kSlotImageSize bytes: the packed DIB shown
  uint32_t image_size;  // bytes of packed DIB held, header included; 0 = empty
  uint8_t *jpeg;        // kSlotJpegSize bytes: raw JPEG file last loaded
  uint32_t jpeg_size;   // byte count of that file
  HWND window;          // window last attached; stays recorded after detaching
  WNDPROC prev_proc;    // the procedure SlotWndProc replaced in that window
  int32_t attached;     // the window is subclassed now
  // Held by every operation on image, jpeg and their sizes (a load, a copy, a drawing, an
  // adjustment, the store's copy or encoding), so that a store or a drawing on one thread never
  // takes a picture or file half loaded on another. Taken after store_lock and before
  // render_lock; a copy takes the lower-numbered slot's first. It exists while the slots are set
  // up (BitDispInit to BitDispEnd).
  CRITICAL_SECTION lock;
};

struct BitDispState {
  int32_t ready;                 // set by BitDispInit, cleared by BitDispEnd
  HWND main_window;              // DibRender's work bitmaps are compatible with its DC
  uint8_t *encode_work;          // kSlotWorkSize: BMP file image built for the encoder
  uint8_t *render_work;          // kSlotWorkSize: re-rendered pictures of the adjustments
  CRITICAL_SECTION render_lock;  // held by each DibRender
  DisplaySlot slots[kSlotCount];
};

struct SlotStore {
  int32_t ready;                // the store is set up
  CRITICAL_SECTION store_lock;  // held by JpgSetLib/JpgWrtLib around the copy or encoding and the append
  uint8_t *jpeg_out;            // kSlotStoreOutSize: the JPEG bytes handed to the writer
};

extern BitDispState bit_disp_state;
extern SlotStore slot_store;

// The slot store's set-up and tear-down, run by BitDispInit and BitDispEnd.
void SlotStoreSetUp();
void SlotStoreTearDown();

// A slot number as the exports take it: unsigned, so that negative numbers are refused too.
inline bool SlotNumberValid(int32_t slot) { return static_cast<uint32_t>(slot) < kSlotCount; }

// Draws a slot's image buffer, whatever it holds, into its recorded window. Called with the
// slot's lock held.
void SlotDraw(const DisplaySlot &slot);

LRESULT CALLBACK SlotWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
