// Library start and end. Every step's failure is ignored by design: a missing DrawDib context
// only makes later drawing fail quietly, and the codec's start and stop carry no result.
#include "frame/lifecycle.h"

#include "capjpeg.h"
#include "capsupport.h"
#include "frame/shutdown.h"

LibState lib_state{};

extern "C" int32_t CAPSUPPORT_CALL Dll_Start_Rtn(void) {
  if (lib_state.started) return 1;
  lib_state.started = 1;
  InitializeCriticalSection(&lib_state.draw_lock);
  lib_state.DrawDibHandle = DrawDibOpen();
  lib_state.controls.dwSize = sizeof(INITCOMMONCONTROLSEX);
  lib_state.controls.dwICC = ICC_TAB_CLASSES | ICC_INTERNET_CLASSES;
  InitCommonControlsEx(&lib_state.controls);
  JpegEncStart();
  JpegDecStart();
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL Dll_End_Rtn(void) {
  if (!lib_state.started) return 1;
  JpegEncEnd();
  JpegDecEnd();
  lib_state.started = 0;
  EndInitialisedFamilies();
  if (lib_state.DrawDibHandle != nullptr) DrawDibClose(lib_state.DrawDibHandle);
  lib_state.DrawDibHandle = nullptr;
  DeleteCriticalSection(&lib_state.draw_lock);
  return 0;
}
