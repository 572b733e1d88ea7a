// Exports that this captool may run without: the colour adjustment and grid, the slot store and
// the video export. Each pointer is null when the capsupport library in use lacks that export,
// so that `captool demo` can say which step it leaves out instead of failing to start.
#pragma once
#include "capsupport.h"

namespace captool {

struct LateExports {
  int32_t(CAPSUPPORT_CALL *BitMapChange)(int32_t, int32_t, int32_t, int32_t, int32_t);
  int32_t(CAPSUPPORT_CALL *BitMapMeshSet)(int32_t);
  int32_t(CAPSUPPORT_CALL *JpgSetLib)(const char *, int32_t, const char *);
  int32_t(CAPSUPPORT_CALL *JpgWrtLib)(const char *, int32_t, const char *);
  int32_t(CAPSUPPORT_CALL *CapAviInit)(void);
  int32_t(CAPSUPPORT_CALL *CapAviEnd)(void);
  int32_t(CAPSUPPORT_CALL *CapToAviConv)(HWND, const char *, const char *, HWND, int32_t, int32_t, int32_t);
};

// Looked up once, on first use.
const LateExports &late_exports();

}  // namespace captool
