// The shared status block's queue rules and the data operations of a side.
//
// No lock spans the processes. Each queue has one writing and one reading process, every word
// is an aligned 32-bit value read and written whole, and the one word both of them write is
// the read index, which the writer moves only when the ring is full. The writer stores the
// slot, and when full the read index, before the write index that publishes it; the reader
// loads the read index, then the write index, then the slot it names and the write index
// again (release and acquire order), so a value is never seen before it is whole, nor twice,
// nor after a newer one.
#include <stdio.h>

#include "coord/status_block.h"

MapviewSide creator_side{};
MapviewSide opener_side{};

namespace {

// Both sides' locks are made once, when the library is loaded, and never deleted: a lock that
// came and went with the side could be deleted under a heartbeat thread that is waiting on it.
struct SideLocks {
  SideLocks() {
    InitializeCriticalSection(&creator_side.lock);
    InitializeCriticalSection(&opener_side.lock);
  }
};
const SideLocks side_locks;

// Enters the side's lock when the side is open; false, with the lock not held, when it is not.
// The first test is made without the lock; the second, under it, sees any open or close that
// finished before.
bool enter_open(MapviewSide *side) {
  if (!SideIsOpen(side)) return false;
  EnterCriticalSection(&side->lock);
  if (SideIsOpen(side)) return true;
  LeaveCriticalSection(&side->lock);
  return false;
}

int32_t load_word(const int32_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void store_word(int32_t *p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

struct QueueWords {
  int32_t *write;
  int32_t *read;
  int32_t *slots;
};

QueueWords queue_words(StatusChannel *ch, StatusQueue q) {
  switch (q) {
    case kMsgDown: return {&ch->msg_down_write, &ch->msg_down_read, ch->msg_down_slots};
    case kMsgUp: return {&ch->msg_up_write, &ch->msg_up_read, ch->msg_up_slots};
    case kHelsDown: return {&ch->hels_down_write, &ch->hels_down_read, ch->hels_down_slots};
    case kHelsUp: break;
  }
  return {&ch->hels_up_write, &ch->hels_up_read, ch->hels_up_slots};
}

bool valid_channel(int32_t channel) { return channel >= 0 && channel < kStatusChannels; }

// The field a selector addresses: 0 and 1 ignore the channel, 2 and 3 need a valid one.
// nullptr for a selector above 3 (compared unsigned, so negative ones too); *bad_channel tells
// a refused channel apart.
int32_t *selected_field(StatusBlock *view, int32_t selector, int32_t channel, bool *bad_channel) {
  *bad_channel = false;
  switch (static_cast<uint32_t>(selector)) {
    case 0: return &view->bin0;
    case 1: return &view->bin1;
    case 2:
    case 3:
      if (!valid_channel(channel)) {
        *bad_channel = true;
        return nullptr;
      }
      return selector == 2 ? &view->channels[channel].bin2 : &view->channels[channel].bin3;
    default: return nullptr;
  }
}

void flush(MapviewSide *side) { FlushViewOfFile(side->view, 0); }

}  // namespace

void StatusBlockName(char *out, int32_t first, int32_t second) {
  snprintf(out, 64, "%s%03d-%03d", "KORVELT_MAPVIEW", first, second);
}

void StatusQueueWrite(StatusChannel *ch, StatusQueue q, int32_t value) {
  QueueWords words = queue_words(ch, q);
  int32_t w = load_word(words.write) & 3;
  int32_t r = load_word(words.read) & 3;
  store_word(&words.slots[w], value);
  int32_t next = (w + 1) & 3;
  // Full: keep exactly the value just written pending, dropping the older unread ones. The read
  // index is moved before the write index publishes the value: moved after it, it could land
  // after the reader had already taken the value and offer that value to it a second time.
  if (next == r) store_word(words.read, w);
  store_word(words.write, next);
}

int32_t StatusQueueRead(StatusChannel *ch, StatusQueue q, bool *took) {
  QueueWords words = queue_words(ch, q);
  *took = false;
  // The writer never waits, so while the reader is between its loads it may wrap the ring and
  // be storing into the very slot being read, a value that its write index does not yet
  // publish; a later read would then meet the older value published before it. The write index
  // is therefore loaded again after the slot: when it has not moved, the slot held a published
  // value. A writer that keeps moving it is met again, a bounded number of times, and then the
  // queue counts as having nothing yet rather than giving a value that is not whole.
  // The read index is loaded before the write index: the writer's stores may reach this
  // processor late, and a write index older than the read index beside it could name a slot
  // whose value was taken already.
  for (int attempt = 0; attempt < 64; ++attempt) {
    int32_t r = load_word(words.read) & 3;
    int32_t w = load_word(words.write) & 3;
    if (w == r) return -1;
    // The walk from the read index to the write index ends on the slot just before the write
    // index: that newest value is the result, the ones before it are consumed unseen.
    int32_t value = load_word(&words.slots[(w + 3) & 3]);
    if ((load_word(words.write) & 3) != w) continue;
    store_word(words.read, w);
    *took = true;
    return value;
  }
  return -1;
}

int32_t SideSetBin(MapviewSide *side, int32_t selector, int32_t channel, int32_t value) {
  if (!enter_open(side)) return 1;
  bool bad_channel;
  int32_t *field = selected_field(side->view, selector, channel, &bad_channel);
  if (field) store_word(field, value);
  if (!bad_channel) flush(side);
  LeaveCriticalSection(&side->lock);
  return bad_channel ? 1 : 0;
}

int32_t SideGetBin(MapviewSide *side, int32_t selector, int32_t channel) {
  if (!enter_open(side)) return 0;
  bool bad_channel;
  int32_t *field = selected_field(side->view, selector, channel, &bad_channel);
  int32_t value = field ? load_word(field) : 0;
  LeaveCriticalSection(&side->lock);
  return value;
}

int32_t SideSend(MapviewSide *side, StatusQueue q, int32_t channel, int32_t value) {
  if (!valid_channel(channel) || !enter_open(side)) return 1;
  StatusQueueWrite(&side->view->channels[channel], q, value);
  flush(side);
  LeaveCriticalSection(&side->lock);
  return 0;
}

int32_t SideRecv(MapviewSide *side, StatusQueue q, int32_t channel) {
  if (!valid_channel(channel) || !enter_open(side)) return 1;
  bool took;
  int32_t value = StatusQueueRead(&side->view->channels[channel], q, &took);
  if (took) flush(side);
  LeaveCriticalSection(&side->lock);
  return value;
}

int32_t SideWrtChr(MapviewSide *side, int32_t selector, const char *text) {
  if (!enter_open(side)) return 1;
  if (selector == 0 && text != nullptr) {
    // At most 255 characters and the NUL: a longer text is cut, never written past the area.
    char *dst = side->view->status_text;
    int i = 0;
    for (; i < kStatusTextBytes - 1 && text[i] != '\0'; ++i) dst[i] = text[i];
    dst[i] = '\0';
  }
  flush(side);
  LeaveCriticalSection(&side->lock);
  return 0;
}

int32_t SideGetChr(MapviewSide *side, int32_t selector, HWND window) {
  if (!SideIsOpen(side)) return 1;
  if (selector != 0) return 0;
  // The peer may have left the area without a NUL (or be writing it now): a copy that is
  // always terminated is what reaches the window.
  char text[kStatusTextBytes];
  if (!enter_open(side)) return 1;
  const volatile char *src = side->view->status_text;
  for (int i = 0; i < kStatusTextBytes; ++i) text[i] = src[i];
  LeaveCriticalSection(&side->lock);
  text[kStatusTextBytes - 1] = '\0';
  SetWindowTextA(window, text);
  return 0;
}

bool SideIsOpen(const MapviewSide *side) { return __atomic_load_n(&side->is_open, __ATOMIC_ACQUIRE) != 0; }

void SideCloseLocked(MapviewSide *side) {
  __atomic_store_n(&side->is_open, 0, __ATOMIC_RELEASE);
  if (side->mapping != nullptr) {
    if (side->view != nullptr) UnmapViewOfFile(side->view);
    CloseHandle(side->mapping);
    side->mapping = nullptr;
    side->view = nullptr;
  }
}

void SideOpenLocked(MapviewSide *side, HANDLE mapping, StatusBlock *view) {
  side->mapping = mapping;
  side->view = view;
  __atomic_store_n(&side->is_open, 1, __ATOMIC_RELEASE);
}
