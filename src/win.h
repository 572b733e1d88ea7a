// The one switch between the real Windows API and capwin. Family code includes this and
// nothing else of the platform.
#pragma once
#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>
#include <vfw.h>
#include <sddl.h>
#else
#include "capwin.h"
#endif
