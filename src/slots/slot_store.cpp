// The slot store's lifetime: set up with the display slots, torn down before them.
#include "frame/page_memory.h"
#include "slots/slots.h"

SlotStore slot_store{};

void SlotStoreSetUp() {
  if (slot_store.ready) return;
  InitializeCriticalSection(&slot_store.store_lock);
  slot_store.jpeg_out = PageAlloc(kSlotStoreOutSize);
  slot_store.ready = 1;
}

void SlotStoreTearDown() {
  if (!slot_store.ready) return;
  PageFree(slot_store.jpeg_out);
  DeleteCriticalSection(&slot_store.store_lock);
  slot_store.ready = 0;
}
