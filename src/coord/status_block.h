// The shared status block: a 784-byte named memory block between the control process (creator
// side) and up to five display processes (opener side), and the per-process record of each
// side. The layout is a wire format between processes: fixed offsets, 32-bit little-endian
// words, no header.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "capsupport_status.h"
#include "win.h"

constexpr int kStatusChannels = 5;
constexpr int kQueueSlots = 4;
constexpr int kStatusTextBytes = 256;

// The layout is the public one (capsupport_status.h), so that the library and the readers of
// the block share one definition.
typedef CapStatusChannel StatusChannel;
typedef CapStatusBlock StatusBlock;
static_assert(kStatusChannels == CAP_STATUS_CHANNELS && kQueueSlots == CAP_STATUS_QUEUE_SLOTS &&
              kStatusTextBytes == CAP_STATUS_TEXT_BYTES);

static_assert(sizeof(StatusChannel) == 104, "a channel block is 104 bytes");
static_assert(offsetof(StatusChannel, msg_down_write) == 8);
static_assert(offsetof(StatusChannel, msg_up_read) == 20);
static_assert(offsetof(StatusChannel, msg_down_slots) == 24);
static_assert(offsetof(StatusChannel, msg_up_slots) == 40);
static_assert(offsetof(StatusChannel, hels_down_write) == 56);
static_assert(offsetof(StatusChannel, hels_up_read) == 68);
static_assert(offsetof(StatusChannel, hels_down_slots) == 72);
static_assert(offsetof(StatusChannel, hels_up_slots) == 88);
static_assert(offsetof(StatusBlock, channels) == 8);
static_assert(offsetof(StatusBlock, channels) + 4 * sizeof(StatusChannel) == 424, "channel 4 at 424");
static_assert(offsetof(StatusBlock, status_text) == 528);
static_assert(sizeof(StatusBlock) == CAP_STATUS_BLOCK_BYTES, "the block is exactly 784 bytes");

// Which of a channel's four queues an operation uses.
enum StatusQueue { kMsgDown, kMsgUp, kHelsDown, kHelsUp };

// One side of the block in this process. The side's lock lives as long as the process: opening
// and closing take it like every data operation, so a heartbeat thread sending through a side
// that another thread opens again or closes meets either the old view whole or the new one,
// never an unmapped view or a deleted lock.
struct MapviewSide {
  int32_t is_open;        // 1 while the side is open; read and written atomically
  HANDLE mapping;         // the file-mapping object; null when closed
  StatusBlock *view;      // the mapped view of the block
  CRITICAL_SECTION lock;  // the side's lock, initialised before any export runs
};

extern MapviewSide creator_side;  // the control process's side (Creat_Mapview_*, Mapview_*)
extern MapviewSide opener_side;   // a display process's side (Mapview_Open/Close, OpenMap_*)

// "KORVELT_MAPVIEW" + "%03d-%03d" of the two numbers, into a buffer of at least 64 bytes.
void StatusBlockName(char *out, int32_t first, int32_t second);

// The queue rules on a view, for either side: a write never waits and keeps the newest value
// pending; a read takes the newest pending value or gives -1. Indices found in the block are
// used only masked to 0..3, so a block written by a faulty peer cannot send either outside it.
void StatusQueueWrite(StatusChannel *ch, StatusQueue q, int32_t value);
int32_t StatusQueueRead(StatusChannel *ch, StatusQueue q, bool *took);

// The data operations of one side; the exports of both sides are these with their side and
// queues. Results as the exports give them.
int32_t SideSetBin(MapviewSide *side, int32_t selector, int32_t channel, int32_t value);
int32_t SideGetBin(MapviewSide *side, int32_t selector, int32_t channel);
int32_t SideSend(MapviewSide *side, StatusQueue q, int32_t channel, int32_t value);
int32_t SideRecv(MapviewSide *side, StatusQueue q, int32_t channel);
int32_t SideWrtChr(MapviewSide *side, int32_t selector, const char *text);
int32_t SideGetChr(MapviewSide *side, int32_t selector, HWND window);
// Whether the side is open, read without its lock (the data operations' first test).
bool SideIsOpen(const MapviewSide *side);
// Under the side's lock: releases the view and the mapping of an open side and marks it closed.
void SideCloseLocked(MapviewSide *side);
// Under the side's lock: takes a mapping and its view into a closed side and marks it open.
void SideOpenLocked(MapviewSide *side, HANDLE mapping, StatusBlock *view);
