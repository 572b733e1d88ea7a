// The opener side's reads of a status block written by anybody: every receive, value and text
// read on a block of arbitrary bytes. Whatever the indices say, a receive may only give -1 or a
// value from the queue's own four slots, never read outside the block, and leave the queue
// empty; the text reaching the window is at most 255 characters.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "coord/status_block.h"

namespace {

struct Fixture {
  MapviewSide side{};
  HWND window = nullptr;
  Fixture() {
    InitializeCriticalSection(&side.lock);
    side.is_open = 1;
    window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
};

const int32_t *slots_of(const StatusChannel &ch, StatusQueue q) {
  switch (q) {
    case kMsgDown: return ch.msg_down_slots;
    case kMsgUp: return ch.msg_up_slots;
    case kHelsDown: return ch.hels_down_slots;
    case kHelsUp: break;
  }
  return ch.hels_up_slots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Fixture *f = new Fixture;
  // A block of exactly the block's size on the heap, so that any read past it is caught.
  std::unique_ptr<StatusBlock> block(new StatusBlock);
  std::memset(block.get(), 0, sizeof(StatusBlock));
  std::memcpy(block.get(), data, size < sizeof(StatusBlock) ? size : sizeof(StatusBlock));
  const StatusBlock original = *block;
  f->side.view = block.get();

  for (int32_t ch = -1; ch <= kStatusChannels; ++ch) {
    for (StatusQueue q : {kMsgDown, kHelsDown, kMsgUp, kHelsUp}) {
      int32_t got = SideRecv(&f->side, q, ch);
      if (ch < 0 || ch >= kStatusChannels) {
        if (got != 1) std::abort();
        continue;
      }
      if (got != -1) {
        const int32_t *slots = slots_of(original.channels[ch], q);
        bool from_slot = false;
        for (int i = 0; i < kQueueSlots; ++i) from_slot = from_slot || slots[i] == got;
        if (!from_slot) std::abort();
      }
      if (SideRecv(&f->side, q, ch) != -1) std::abort();  // drained
    }
    for (int32_t sel = -1; sel <= 4; ++sel) SideGetBin(&f->side, sel, ch);
  }
  SideGetChr(&f->side, 0, f->window);
  char text[512];
  int n = GetWindowTextA(f->window, text, sizeof text);
  if (n > 255) std::abort();
  // A write on whatever the indices were left as stays inside the block too.
  SideSend(&f->side, kMsgUp, 0, 5);
  if (SideRecv(&f->side, kMsgUp, 0) != 5) std::abort();
  f->side.view = nullptr;
  return 0;
}
