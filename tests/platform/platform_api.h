// The Windows API for the platform tests: the real one on Windows, capwin elsewhere.
#pragma once
#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include "capwin.h"
#include "capwin_test.h"
#endif
