// Common controls: nothing to register on POSIX. The record is still checked as Windows does.
#include "capwin/commctrl.h"

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX *icc) {
  return icc != nullptr && icc->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
