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
  // Held by every operation on this slot's fields (a load, a copy, a drawing, an adjustment,
  // the store's copy or encoding, attaching and detaching, the window procedure's look-up), so
  // that no call on one thread sees a picture, a file or an attachment half made on another.
  // Taken through SlotHeld: made on first use and never deleted (see SlotHeld).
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
  CRITICAL_SECTION store_lock;  // held by JpgSetLib/JpgWrtLib around the copy or encoding and the append; see StoreLock
  uint8_t *jpeg_out;            // kSlotStoreOutSize: the JPEG bytes handed to the writer
};

extern BitDispState bit_disp_state;
extern SlotStore slot_store;

// The slot store's lock, made on first use and never deleted, so that a store waiting for it
// while BitDispEnd tears the store down finds the store gone rather than a deleted lock.
CRITICAL_SECTION &StoreLock();

// The slot store's set-up and tear-down, run by BitDispInit and BitDispEnd under StoreLock.
void SlotStoreSetUp();
void SlotStoreTearDown();

// Holds a slot's lock for a scope. The seven locks are made on first use, by whichever thread
// comes first, and never deleted: windows may be attached before BitDispInit, and a call that
// waits for a slot while BitDispEnd runs must find the slots ended, not a lock that is gone.
// Every call that uses the slots' buffers tests `ready` with the lock held; BitDispInit and
// BitDispEnd hold all seven (in slot order) while they change it. Lock order: store_lock, the
// slots' locks in slot order, render_lock, the library's draw_lock.
struct SlotHeld {
  explicit SlotHeld(DisplaySlot &slot);
  ~SlotHeld();
  SlotHeld(const SlotHeld &) = delete;
  SlotHeld &operator=(const SlotHeld &) = delete;
  DisplaySlot &slot;
};

// A slot number as the exports take it: unsigned, so that negative numbers are refused too.
inline bool SlotNumberValid(int32_t slot) { return static_cast<uint32_t>(slot) < kSlotCount; }

// Draws a slot's image buffer, whatever it holds, into its recorded window. Called with the
// slot's lock held and the slots set up.
void SlotDraw(const DisplaySlot &slot);

LRESULT CALLBACK SlotWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
