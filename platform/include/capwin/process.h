// capwin processes: CreateProcessA runs a program without a shell, splitting the command line
// by the Windows rules; the process handle is waitable and no zombie is left behind.
#pragma once
#include "capwin/types.h"

#define CREATE_NEW_CONSOLE 0x00000010u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NO_WINDOW 0x08000000u
#define NORMAL_PRIORITY_CLASS 0x00000020u

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// CREATE_NEW_CONSOLE starts the program in a session of its own, detached from the caller's
// terminal, its standard streams on the null device. Handle inheritance is not supported (the
// flag is ignored: no capwin handle crosses into a child).
CAPWIN_API BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES process_sa,
                                      LPSECURITY_ATTRIBUTES thread_sa, BOOL inherit_handles, DWORD flags,
                                      LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA startup,
                                      LPPROCESS_INFORMATION info);
CAPWIN_API BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
CAPWIN_API BOOL WINAPI TerminateProcess(HANDLE process, UINT exit_code);
// The command line of this process, rebuilt from its arguments so that the Windows splitting
// rules give them back.
CAPWIN_API LPSTR WINAPI GetCommandLineA(void);
