// The slot store's lifetime: set up with the display slots, torn down before them. Its lock is
// made once, on first use, and never deleted (see StoreLock).
#include "frame/page_memory.h"
#include "slots/slots.h"

SlotStore slot_store{};

CRITICAL_SECTION &StoreLock() {
  static CRITICAL_SECTION *const lock = [] {
    InitializeCriticalSection(&slot_store.store_lock);
    return &slot_store.store_lock;
  }();
  return *lock;
}

void SlotStoreSetUp() {
  EnterCriticalSection(&StoreLock());
  if (!slot_store.ready) {
    slot_store.jpeg_out = PageAlloc(kSlotStoreOutSize);
    slot_store.ready = 1;
  }
  LeaveCriticalSection(&StoreLock());
}

void SlotStoreTearDown() {
  EnterCriticalSection(&StoreLock());  // waits for a store in progress
  if (slot_store.ready) {
    PageFree(slot_store.jpeg_out);
    slot_store.ready = 0;
  }
  LeaveCriticalSection(&StoreLock());
}
