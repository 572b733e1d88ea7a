// Display slots: set-up and tear-down, window attachment, showing and copying pictures, and the
// window procedure installed in attached windows.
#include <cstring>

#include "capsupport.h"
#include "frame/dib_draw.h"
#include "frame/page_memory.h"
#include "frame/window_proc.h"
#include "slots/slots.h"

BitDispState bit_disp_state{};

void SlotDraw(const DisplaySlot &slot) {
  if (slot.image != nullptr) DibWindDraw(slot.window, slot.image, kSlotImageSize);
}

// The slot whose recorded window is this window, first in slot order; a slot the window is
// attached to now comes before one it has left (a window moved from slot 4 to slot 5 shows
// slot 5). A slot whose previous procedure is SlotWndProc itself (a second slot attached to the
// same window) is passed over: handing messages to it would call this procedure again without
// end.
static DisplaySlot *SlotOfWindow(HWND window) {
  DisplaySlot *left = nullptr;
  for (DisplaySlot &slot : bit_disp_state.slots) {
    if (slot.window != window || slot.prev_proc == SlotWndProc) continue;
    if (slot.attached) return &slot;
    if (left == nullptr) left = &slot;
  }
  return left;
}

LRESULT CALLBACK SlotWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DisplaySlot *slot = SlotOfWindow(window);
  if (slot == nullptr) return DefWindowProcA(window, message, wparam, lparam);
  if (message == WM_PAINT) {
    // The window's own procedure paints and validates first; the picture follows when the
    // posted message arrives.
    PostMessageA(window, SLOT_REDRAW, 0, 0);
    return CallWindowProcA(slot->prev_proc, window, message, wparam, lparam);
  }
  if (message == SLOT_REDRAW) {
    // A window attached before BitDispInit (or left after BitDispEnd) has no picture to draw,
    // and its slot no lock.
    if (bit_disp_state.ready) {
      EnterCriticalSection(&slot->lock);
      SlotDraw(*slot);
      LeaveCriticalSection(&slot->lock);
    }
    return 0;
  }
  return CallWindowProcA(slot->prev_proc, window, message, wparam, lparam);
}

extern "C" int32_t CAPSUPPORT_CALL BitDispInit(HWND main_window) {
  BitDispState &s = bit_disp_state;
  if (s.ready) return 0;
  s.main_window = main_window;
  s.encode_work = PageAlloc(kSlotWorkSize);
  s.render_work = PageAlloc(kSlotWorkSize);
  // A window attached before set-up stays attached, so that BitDispEnd gives it its own
  // procedure back; clearing the flag here would leave it subclassed for good.
  for (DisplaySlot &slot : s.slots) {
    InitializeCriticalSection(&slot.lock);
    slot.image = PageAlloc(kSlotImageSize);
    slot.image_size = 0;
    slot.jpeg = PageAlloc(kSlotJpegSize);
    slot.jpeg_size = 0;
  }
  s.ready = 1;
  InitializeCriticalSection(&s.render_lock);
  SlotStoreSetUp();
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL BitDispEnd(void) {
  BitDispState &s = bit_disp_state;
  if (!s.ready) return 0;
  SlotStoreTearDown();
  for (int32_t n = 0; n < kSlotCount; ++n) BitDispWindReset(n);
  for (DisplaySlot &slot : s.slots) {
    PageFree(slot.image);
    slot.image_size = 0;
    PageFree(slot.jpeg);
    slot.jpeg_size = 0;
    DeleteCriticalSection(&slot.lock);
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
  // A slot that found SlotWndProc already installed (another slot holds the same window) puts
  // nothing back: the other slot's detach restores the window's own procedure.
  if (slot.attached && slot.prev_proc != SlotWndProc) SetWndProc(slot.window, slot.prev_proc);
  slot.attached = 0;
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL BitMapDisplay(int32_t slot_no) {
  if (!bit_disp_state.ready || !SlotNumberValid(slot_no)) return 0;
  DisplaySlot &slot = bit_disp_state.slots[slot_no];
  if (slot.image == nullptr) return 0;
  EnterCriticalSection(&slot.lock);
  SlotDraw(slot);
  LeaveCriticalSection(&slot.lock);
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL BitMapCopy(int32_t source, int32_t target) {
  if (!bit_disp_state.ready || !SlotNumberValid(source) || !SlotNumberValid(target)) return 0;
  DisplaySlot &from = bit_disp_state.slots[source];
  DisplaySlot &to = bit_disp_state.slots[target];
  if (from.image == nullptr || to.image == nullptr) return 0;
  // Both slots' locks, the lower-numbered first, so that two copies in opposite directions on
  // two threads cannot wait for each other.
  DisplaySlot &first = source < target ? from : to, &second = source < target ? to : from;
  EnterCriticalSection(&first.lock);
  EnterCriticalSection(&second.lock);
  int32_t result = 0;
  if (from.image_size != 0) {
    to.image_size = from.image_size;
    if (&from != &to) std::memcpy(to.image, from.image, from.image_size);
    SlotDraw(to);
    result = 1;
  }
  LeaveCriticalSection(&second.lock);
  LeaveCriticalSection(&first.lock);
  return result;
}
