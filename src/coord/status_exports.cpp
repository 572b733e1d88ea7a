// The twenty exports of the shared status block: opening and closing each side, and the data
// operations of both sides, which differ only in the side and in which queue of each pair they
// write or read.
#include <string.h>

#include "capsupport.h"
#include "coord/status_block.h"

namespace {

// Maps exactly the block's 784 bytes rather than "the whole object": an object of the name too
// small for the block then fails to map instead of giving a view shorter than the block.
StatusBlock *map_block(HANDLE mapping) {
  return static_cast<StatusBlock *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(StatusBlock)));
}

// Under the side's lock: maps the block through a mapping and takes both into the side, or
// closes the mapping and leaves the side closed when the view cannot be mapped (a side counted
// open without a view would touch a null view on every call). The creator zeroes the block, also
// when it existed: every queue, value and the text, for all processes.
bool open_side_locked(MapviewSide *side, HANDLE mapping, bool zero) {
  StatusBlock *view = map_block(mapping);
  if (view == nullptr) {
    CloseHandle(mapping);
    return false;
  }
  if (zero) {
    memset(view, 0, sizeof(StatusBlock));
    FlushViewOfFile(view, 0);
  }
  SideOpenLocked(side, mapping, view);
  return true;
}

}  // namespace

// Open and close take the side's lock, so they wait for a heartbeat send in progress and a
// send that comes after finds the side as they left it.
extern "C" int32_t CAPSUPPORT_CALL Creat_Mapview_Opn(int32_t first, int32_t second) {
  EnterCriticalSection(&creator_side.lock);
  // Opening again while open: the earlier view and mapping are released first.
  SideCloseLocked(&creator_side);
  char name[64];
  StatusBlockName(name, first, second);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(StatusBlock), name);
  bool opened = mapping != nullptr && open_side_locked(&creator_side, mapping, true);
  LeaveCriticalSection(&creator_side.lock);
  // A block that could not be made is said so, where a 0 would read as opened.
  return opened ? 0 : 1;
}

extern "C" int32_t CAPSUPPORT_CALL Creat_Mapview_Cls(void) {
  EnterCriticalSection(&creator_side.lock);
  SideCloseLocked(&creator_side);
  LeaveCriticalSection(&creator_side.lock);
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL Mapview_Open(int32_t first, int32_t second) {
  EnterCriticalSection(&opener_side.lock);
  int32_t result = 1;
  if (!SideIsOpen(&opener_side)) {
    char name[64];
    StatusBlockName(name, first, second);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, TRUE, name);
    if (mapping != nullptr && open_side_locked(&opener_side, mapping, false)) result = 0;
  }
  LeaveCriticalSection(&opener_side.lock);
  return result;
}

extern "C" int32_t CAPSUPPORT_CALL Mapview_Close(int32_t, int32_t) {
  EnterCriticalSection(&opener_side.lock);
  SideCloseLocked(&opener_side);
  LeaveCriticalSection(&opener_side.lock);
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL Mapview_SetBin(int32_t selector, int32_t channel, int32_t value) {
  return SideSetBin(&creator_side, selector, channel, value);
}
extern "C" int32_t CAPSUPPORT_CALL Mapview_GetBin(int32_t selector, int32_t channel) {
  return SideGetBin(&creator_side, selector, channel);
}
extern "C" int32_t CAPSUPPORT_CALL Mapview_Send(int32_t channel, int32_t value) {
  return SideSend(&creator_side, kMsgDown, channel, value);
}
extern "C" int32_t CAPSUPPORT_CALL Mapview_Recv(int32_t channel) { return SideRecv(&creator_side, kMsgUp, channel); }
extern "C" int32_t CAPSUPPORT_CALL Mapview_HelsSend(int32_t channel, int32_t value) {
  return SideSend(&creator_side, kHelsDown, channel, value);
}
extern "C" int32_t CAPSUPPORT_CALL Mapview_HelsRecv(int32_t channel) {
  return SideRecv(&creator_side, kHelsUp, channel);
}
extern "C" int32_t CAPSUPPORT_CALL Mapview_WrtChr(int32_t selector, int32_t, const char *text) {
  return SideWrtChr(&creator_side, selector, text);
}
extern "C" int32_t CAPSUPPORT_CALL Mapview_GetChr(int32_t selector, int32_t, HWND window) {
  return SideGetChr(&creator_side, selector, window);
}

extern "C" int32_t CAPSUPPORT_CALL OpenMap_SetBin(int32_t selector, int32_t channel, int32_t value) {
  return SideSetBin(&opener_side, selector, channel, value);
}
extern "C" int32_t CAPSUPPORT_CALL OpenMap_GetBin(int32_t selector, int32_t channel) {
  return SideGetBin(&opener_side, selector, channel);
}
extern "C" int32_t CAPSUPPORT_CALL OpenMap_Send(int32_t channel, int32_t value) {
  return SideSend(&opener_side, kMsgUp, channel, value);
}
extern "C" int32_t CAPSUPPORT_CALL OpenMap_Recv(int32_t channel) { return SideRecv(&opener_side, kMsgDown, channel); }
extern "C" int32_t CAPSUPPORT_CALL OpenMap_HelsSend(int32_t channel, int32_t value) {
  return SideSend(&opener_side, kHelsUp, channel, value);
}
extern "C" int32_t CAPSUPPORT_CALL OpenMap_HelsRecv(int32_t channel) {
  return SideRecv(&opener_side, kHelsDown, channel);
}
extern "C" int32_t CAPSUPPORT_CALL OpenMap_WrtChr(int32_t selector, int32_t, const char *text) {
  return SideWrtChr(&opener_side, selector, text);
}
extern "C" int32_t CAPSUPPORT_CALL OpenMap_GetChr(int32_t selector, int32_t, HWND window) {
  return SideGetChr(&opener_side, selector, window);
}
