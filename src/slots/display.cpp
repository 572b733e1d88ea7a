// Display slots: set-up and tear-down, window attachment, showing and copying pictures, and the
// window procedure installed in attached windows.
//
// Threads: every call works on a slot with that slot's lock held (SlotHeld), and tests whether
// the slots are set up under it; set-up and tear-down hold all seven. The window procedure looks
// its slot up under the locks and calls the window's own procedure after it has left them, so a
// window's messages never wait for a load or a store beyond that look-up.
#include <cstring>

#include "capsupport.h"
#include "frame/dib_draw.h"
#include "frame/page_memory.h"
#include "frame/window_proc.h"
#include "slots/slots.h"

BitDispState bit_disp_state{};

namespace {

bool MakeSlotLocks() {
  for (DisplaySlot &slot : bit_disp_state.slots) InitializeCriticalSection(&slot.lock);
  return true;
}

// Holds all seven slots' locks, in slot order, for a scope.
struct AllSlotsHeld {
  AllSlotsHeld() {
    for (DisplaySlot &slot : bit_disp_state.slots) EnterSlot(slot);
  }
  ~AllSlotsHeld() {
    for (DisplaySlot &slot : bit_disp_state.slots) LeaveCriticalSection(&slot.lock);
  }
  AllSlotsHeld(const AllSlotsHeld &) = delete;
  AllSlotsHeld &operator=(const AllSlotsHeld &) = delete;
  static void EnterSlot(DisplaySlot &slot) {
    static const bool made = MakeSlotLocks();
    (void)made;
    EnterCriticalSection(&slot.lock);
  }
};

// What the window procedure needs of the slot of a window, copied under its lock.
struct WindowSlot {
  DisplaySlot *slot;   // null: no slot records the window
  WNDPROC prev_proc;   // the window's own procedure as that slot recorded it
};

// The slot whose recorded window is this window, first in slot order; a slot the window is
// attached to now comes before one it has left (a window moved from slot 4 to slot 5 shows
// slot 5). A slot whose previous procedure is SlotWndProc itself (a second slot attached to the
// same window) is passed over: handing messages to it would call this procedure again without
// end. Each slot is looked at under its own lock, one at a time.
WindowSlot SlotOfWindow(HWND window) {
  WindowSlot left{nullptr, nullptr};
  for (DisplaySlot &slot : bit_disp_state.slots) {
    SlotHeld held(slot);
    if (slot.window != window || slot.prev_proc == SlotWndProc) continue;
    if (slot.attached) return {&slot, slot.prev_proc};
    if (left.slot == nullptr) left = {&slot, slot.prev_proc};
  }
  return left;
}

}  // namespace

SlotHeld::SlotHeld(DisplaySlot &s) : slot(s) { AllSlotsHeld::EnterSlot(s); }
SlotHeld::~SlotHeld() { LeaveCriticalSection(&slot.lock); }

void SlotDraw(const DisplaySlot &slot) {
  if (slot.image != nullptr) DibWindDraw(slot.window, slot.image, kSlotImageSize);
}

LRESULT CALLBACK SlotWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowSlot found = SlotOfWindow(window);
  if (found.slot == nullptr) return DefWindowProcA(window, message, wparam, lparam);
  if (message == WM_PAINT) {
    // The window's own procedure paints and validates first; the picture follows when the
    // posted message arrives.
    PostMessageA(window, SLOT_REDRAW, 0, 0);
    return CallWindowProcA(found.prev_proc, window, message, wparam, lparam);
  }
  if (message == SLOT_REDRAW) {
    SlotHeld held(*found.slot);
    // A window attached before BitDispInit (or left after BitDispEnd) has no picture to draw.
    if (bit_disp_state.ready) SlotDraw(*found.slot);
    return 0;
  }
  return CallWindowProcA(found.prev_proc, window, message, wparam, lparam);
}

extern "C" int32_t CAPSUPPORT_CALL BitDispInit(HWND main_window) {
  BitDispState &s = bit_disp_state;
  {
    AllSlotsHeld held;
    if (s.ready) return 0;
    s.main_window = main_window;
    s.encode_work = PageAlloc(kSlotWorkSize);
    s.render_work = PageAlloc(kSlotWorkSize);
    // A window attached before set-up stays attached, so that BitDispEnd gives it its own
    // procedure back; clearing the flag here would leave it subclassed for good.
    for (DisplaySlot &slot : s.slots) {
      slot.image = PageAlloc(kSlotImageSize);
      slot.image_size = 0;
      slot.jpeg = PageAlloc(kSlotJpegSize);
      slot.jpeg_size = 0;
    }
    s.ready = 1;
    InitializeCriticalSection(&s.render_lock);
  }
  // The store after the slots' locks are left: store_lock comes before them.
  SlotStoreSetUp();
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL BitDispEnd(void) {
  BitDispState &s = bit_disp_state;
  // The store first, under store_lock, which waits for a store in progress.
  SlotStoreTearDown();
  AllSlotsHeld held;  // waits for every call in progress on a slot
  if (!s.ready) return 0;
  for (int32_t n = 0; n < kSlotCount; ++n) BitDispWindReset(n);
  for (DisplaySlot &slot : s.slots) {
    PageFree(slot.image);
    slot.image_size = 0;
    PageFree(slot.jpeg);
    slot.jpeg_size = 0;
  }
  PageFree(s.encode_work);
  PageFree(s.render_work);
  DeleteCriticalSection(&s.render_lock);
  s.ready = 0;
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL BitDispWindSet(int32_t slot_no, HWND window) {
  if (!SlotNumberValid(slot_no)) return 0;
  DisplaySlot &slot = bit_disp_state.slots[slot_no];
  SlotHeld held(slot);
  if (slot.attached) return 0;
  slot.attached = 1;
  slot.window = window;
  slot.prev_proc = GetWndProc(window);
  SetWndProc(window, SlotWndProc);
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL BitDispWindReset(int32_t slot_no) {
  if (!SlotNumberValid(slot_no)) return 0;
  DisplaySlot &slot = bit_disp_state.slots[slot_no];
  SlotHeld held(slot);
  // A slot that found SlotWndProc already installed (another slot holds the same window) puts
  // nothing back: the other slot's detach restores the window's own procedure.
  if (slot.attached && slot.prev_proc != SlotWndProc) SetWndProc(slot.window, slot.prev_proc);
  slot.attached = 0;
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL BitMapDisplay(int32_t slot_no) {
  if (!SlotNumberValid(slot_no)) return 0;
  DisplaySlot &slot = bit_disp_state.slots[slot_no];
  SlotHeld held(slot);
  if (!bit_disp_state.ready || slot.image == nullptr) return 0;
  SlotDraw(slot);
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL BitMapCopy(int32_t source, int32_t target) {
  if (!SlotNumberValid(source) || !SlotNumberValid(target)) return 0;
  DisplaySlot &from = bit_disp_state.slots[source];
  DisplaySlot &to = bit_disp_state.slots[target];
  // Both slots' locks, the lower-numbered first, so that two copies in opposite directions on
  // two threads cannot wait for each other.
  SlotHeld first(source < target ? from : to), second(source < target ? to : from);
  if (!bit_disp_state.ready || from.image == nullptr || from.image_size == 0 || to.image == nullptr) return 0;
  to.image_size = from.image_size;
  if (&from != &to) std::memcpy(to.image, from.image, from.image_size);
  SlotDraw(to);
  return 1;
}
