// capwin logical drives: the letters A to Z stand for the mounted file systems in mount order,
// pseudo file systems left out.
#pragma once
#include "capwin/types.h"

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

CAPWIN_API DWORD WINAPI GetLogicalDrives(void);
CAPWIN_API UINT WINAPI GetDriveTypeA(LPCSTR root);
CAPWIN_API BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER available_to_caller,
                                           PULARGE_INTEGER total_bytes, PULARGE_INTEGER total_free_bytes);
