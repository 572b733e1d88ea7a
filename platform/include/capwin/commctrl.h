// capwin common controls: there are none to register on POSIX, so initialising them succeeds
// and does nothing.
#pragma once
#include "capwin/types.h"

typedef struct tagINITCOMMONCONTROLSEX {
  DWORD dwSize;  // size of this record, 8
  DWORD dwICC;   // classes to register (ICC_* bits)
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

#define ICC_TAB_CLASSES 0x00000008u
#define ICC_INTERNET_CLASSES 0x00000800u

CAPWIN_API BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX *icc);
