// capwin named objects: file mappings backed by memory only, with mapped views, and mutexes.
// Names are private to the user, case-sensitive and shared by every kind of object; an object
// exists while any process holds a handle to it, and one whose last holder died counts as gone.
#pragma once
#include "capwin/types.h"

#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
#define PAGE_WRITECOPY 0x08u
#define SYNCHRONIZE 0x00100000u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define MUTEX_MODIFY_STATE 0x0001u
#define ERROR_NOT_OWNER 288
#define ERROR_INVALID_ADDRESS 487

// Only memory-backed mappings (file = INVALID_HANDLE_VALUE): a file handle gives NULL with
// ERROR_NOT_SUPPORTED. A new name gives a zeroed object and last error 0; an existing one the
// existing object with its size, and ERROR_ALREADY_EXISTS.
CAPWIN_API HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect,
                                            DWORD size_high, DWORD size_low, LPCSTR name);
CAPWIN_API HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
CAPWIN_API LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                                       SIZE_T bytes);
CAPWIN_API BOOL WINAPI UnmapViewOfFile(LPCVOID base);
CAPWIN_API BOOL WINAPI FlushViewOfFile(LPCVOID base, SIZE_T bytes);

// A mutex is owned by a thread, recursively; waiting on its handle acquires it. Ownership
// excludes other processes too.
CAPWIN_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCSTR name);
CAPWIN_API HANDLE WINAPI OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
CAPWIN_API BOOL WINAPI ReleaseMutex(HANDLE mutex);
