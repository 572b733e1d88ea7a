// capwin events, threads and waits. Waits cover events, threads and processes (and named
// mutexes, which a wait acquires); every wait takes a time-out in milliseconds or INFINITE.
#pragma once
#include "capwin/types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 0x00000004u

typedef DWORD(WINAPI *PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

// Unnamed events only: a name gives NULL with ERROR_NOT_SUPPORTED (nothing here needs a named
// event).
CAPWIN_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manual_reset, BOOL initial_state,
                                      LPCSTR name);
CAPWIN_API BOOL WINAPI SetEvent(HANDLE event);
CAPWIN_API BOOL WINAPI ResetEvent(HANDLE event);

// A thread runs at once (CREATE_SUSPENDED is refused with ERROR_NOT_SUPPORTED); its handle
// becomes signalled when it ends, by returning or by ExitThread.
CAPWIN_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                                      LPVOID parameter, DWORD flags, LPDWORD thread_id);
CAPWIN_API __attribute__((noreturn)) void WINAPI ExitThread(DWORD exit_code);
CAPWIN_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exit_code);

CAPWIN_API DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
CAPWIN_API DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL wait_all,
                                               DWORD milliseconds);
