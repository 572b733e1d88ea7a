// Library-wide state: one record per process, set by Dll_Start_Rtn, cleared by Dll_End_Rtn.
#pragma once
#include <stdint.h>

#include "win.h"

struct LibState {
  int32_t started;                  // set by Dll_Start_Rtn, cleared by Dll_End_Rtn
  HDRAWDIB DrawDibHandle;           // the process's one DrawDib context; every drawing uses it
  CRITICAL_SECTION draw_lock;       // held by each DrawDibDraw through DrawDibHandle, while it is open
  INITCOMMONCONTROLSEX controls;    // dwSize 8, dwICC tab and internet classes
};

extern LibState lib_state;
