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

// Takes a mapping and its view into a side, or leaves the side closed when the view cannot be
// mapped (a side counted open without a view would touch a null view on every call).
// The creator zeroes the block, also when it existed: every queue, value and the text, for all
// processes.
bool open_side(MapviewSide *side, HANDLE mapping, bool zero) {
  StatusBlock *view = map_block(mapping);
  if (view == nullptr) {
    CloseHandle(mapping);
    return false;
  }
  if (zero) {
    memset(view, 0, sizeof(StatusBlock));
    FlushViewOfFile(view, 0);
  }
  side->mapping = mapping;
  side->view = view;
  InitializeCriticalSection(&side->lock);
  side->is_open = 1;
  return true;
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL Creat_Mapview_Opn(int32_t first, int32_t second) {
  // Opening again while open: the earlier view, mapping and lock are released first.
  SideClose(&creator_side);
  char name[64];
  StatusBlockName(name, first, second);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(StatusBlock), name);
  if (mapping != nullptr) open_side(&creator_side, mapping, true);
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL Creat_Mapview_Cls(void) {
  SideClose(&creator_side);
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL Mapview_Open(int32_t first, int32_t second) {
  if (opener_side.is_open) return 1;
  char name[64];
  StatusBlockName(name, first, second);
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, TRUE, name);
  if (mapping == nullptr) return 1;
  return open_side(&opener_side, mapping, false) ? 0 : 1;
}

extern "C" int32_t CAPSUPPORT_CALL Mapview_Close(int32_t, int32_t) {
  SideClose(&opener_side);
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
