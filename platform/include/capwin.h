// capwin: the subset of the Win32 API that capsupport uses, implemented on POSIX.
#pragma once
#include "capwin/types.h"
#include "capwin/kernel.h"
#include "capwin/sync.h"
#include "capwin/named.h"
#include "capwin/process.h"
#include "capwin/drives.h"
#include "capwin/commdlg.h"
#include "capwin/user.h"
#include "capwin/gdi.h"
#include "capwin/vfw.h"
#include "capwin/avifile.h"
#include "capwin/commctrl.h"
