// capwin kernel: handles, last error, files, page memory, critical sections, local time,
// strings. Behaviour follows the real API; see the conformance tests in tests/platform/.
#pragma once
#include "capwin/types.h"

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAX_PATH 260

// Error numbers that callers test (the Windows values).
#define ERROR_SUCCESS 0
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_ACCESS 12
#define ERROR_OUTOFMEMORY 14
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_WRITE_PROTECT 19
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_SHARING_BUFFER_EXCEEDED 36
#define ERROR_HANDLE_EOF 38
#define ERROR_HANDLE_DISK_FULL 39
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_DISK_FULL 112
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_BUSY 170
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_FILE_TOO_LARGE 223
#define ERROR_DIRECTORY 267
#define ERROR_INVALID_ADDRESS 487
#define ERROR_NO_MORE_FILES 18
#define ERROR_NOACCESS 998
#define ERROR_TIMEOUT 1460
#define ERROR_CANT_RESOLVE_FILENAME 1921

#define INFINITE 0xFFFFFFFFu

// Access, sharing, disposition and attributes for CreateFileA.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define DELETE 0x00010000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u  // no data access: never refused by sharing
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

// Page memory.
#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

// A critical section: recursive, private to the process. The storage is opaque.
typedef struct _RTL_CRITICAL_SECTION {
  void *impl;           // the capwin mutex record, made by InitializeCriticalSection
  LONG LockCount;       // kept for layout familiarity; not used
  LONG RecursionCount;  // not used
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

CAPWIN_API DWORD WINAPI GetLastError(void);
CAPWIN_API void WINAPI SetLastError(DWORD code);
CAPWIN_API BOOL WINAPI CloseHandle(HANDLE h);

// Files. Paths take `\` and `/` alike. CreateFileA keeps the Windows sharing rule between
// opens in this process and in others (ERROR_SHARING_VIOLATION); new files get mode 0666 less
// the umask (0444 with FILE_ATTRIBUTE_READONLY); where the call may create, a symlink as the
// last component is never followed (ERROR_FILE_EXISTS for CREATE_NEW, else
// ERROR_CANT_RESOLVE_FILENAME). Opening for writing needs read permission too (the sharing
// marks are read locks). ReadFile/WriteFile take no OVERLAPPED (ERROR_INVALID_PARAMETER); a
// write the disk cannot hold fails with ERROR_DISK_FULL. SetFilePointer without the high part
// refuses a position past 4 GiB (ERROR_INVALID_PARAMETER, as Windows documents). MoveFileA
// never replaces (ERROR_ALREADY_EXISTS), copies across file systems, and like DeleteFileA is
// refused while an open with data access does not share delete.
CAPWIN_API HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                     DWORD disposition, DWORD flags, HANDLE template_file);
CAPWIN_API BOOL WINAPI ReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED ov);
CAPWIN_API BOOL WINAPI WriteFile(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED ov);
CAPWIN_API DWORD WINAPI SetFilePointer(HANDLE h, LONG distance, PLONG distance_high, DWORD method);
CAPWIN_API DWORD WINAPI GetFileSize(HANDLE h, LPDWORD size_high);
CAPWIN_API BOOL WINAPI FlushFileBuffers(HANDLE h);

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;
typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;
// The volume serial number and the file index together name one file whatever path reaches
// it: here the device and inode numbers (the volume serial keeps the device's low 32 bits).
// Works on a handle opened without data access too. The creation time is the status change
// time, as the system keeps no other.
CAPWIN_API BOOL WINAPI GetFileInformationByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info);
CAPWIN_API BOOL WINAPI SetEndOfFile(HANDLE h);
CAPWIN_API BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to);
// MoveFileA's flags: MoveFileA is MoveFileExA with MOVEFILE_COPY_ALLOWED. With
// MOVEFILE_REPLACE_EXISTING an existing file at `to` is replaced in one step (never a folder, a
// read-only file or one that an open without delete sharing holds: ERROR_ACCESS_DENIED); with
// MOVEFILE_WRITE_THROUGH the call returns only when the move is on the disk: the file's data are
// flushed before the rename and the folders' entries after it. Without MOVEFILE_COPY_ALLOWED a
// move across file systems fails (ERROR_NOT_SAME_DEVICE).
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
CAPWIN_API BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
CAPWIN_API BOOL WINAPI DeleteFileA(LPCSTR path);
// A new folder gets mode 0777 less the umask, as a folder on Windows takes what its parent
// grants; with security attributes whose descriptor grants only the owner (see
// ConvertStringSecurityDescriptorToSecurityDescriptorA) it gets 0700.
CAPWIN_API BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa);
CAPWIN_API BOOL WINAPI RemoveDirectoryA(LPCSTR path);
CAPWIN_API DWORD WINAPI GetFileAttributesA(LPCSTR path);
// Only FILE_ATTRIBUTE_READONLY has a meaning here: it takes away every write permission;
// without it the owner may write again.
CAPWIN_API BOOL WINAPI SetFileAttributesA(LPCSTR path, DWORD attributes);
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
// Security descriptors from their text form. capwin keeps no access lists: it knows one form,
// a protected access list whose only entry gives the owner everything ("D:P(A;OICI;FA;;;OW)",
// GA in place of FA alike), which a folder made with it turns into mode 0700. Any other text
// fails with ERROR_INVALID_PARAMETER. The descriptor is freed with LocalFree.
typedef void *PSECURITY_DESCRIPTOR;
typedef void *HLOCAL;
#define SDDL_REVISION_1 1
CAPWIN_API BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision,
                                                                             PSECURITY_DESCRIPTOR *descriptor,
                                                                             PULONG size);
CAPWIN_API HLOCAL WINAPI LocalFree(HLOCAL memory);
// $TMPDIR, or else /tmp/capwin-<uid> (mode 0700, made on first use, refused with
// ERROR_ACCESS_DENIED if someone else owns it or it is not a real folder); always ends in `/`.
// Returns the length, or when the buffer is too small the size needed with the terminator.
CAPWIN_API DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer);

// Anonymous private mappings, zero-filled. MEM_RESERVE alone gives inaccessible address space
// that MEM_COMMIT on a part of it makes usable; MEM_RELEASE takes the base and size 0.
CAPWIN_API LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
CAPWIN_API BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type);

CAPWIN_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
CAPWIN_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);
CAPWIN_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
CAPWIN_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);
CAPWIN_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs);

// GetLocalTime and GetSystemTime follow the test clock while it is set (capwin_test.h).
CAPWIN_API void WINAPI GetLocalTime(LPSYSTEMTIME st);
CAPWIN_API void WINAPI GetSystemTime(LPSYSTEMTIME st);
CAPWIN_API DWORD WINAPI GetTickCount(void);
CAPWIN_API void WINAPI Sleep(DWORD ms);
CAPWIN_API DWORD WINAPI GetCurrentProcessId(void);
// The pseudo-handle of this process, (HANDLE)-1, as on Windows.
CAPWIN_API HANDLE WINAPI GetCurrentProcess(void);
// This process's processors: bit n set for each processor n (below the pointer's width) that
// it may run on, the system's all processors online; only this process's pseudo-handle is
// accepted (ERROR_INVALID_HANDLE otherwise).
CAPWIN_API BOOL WINAPI GetProcessAffinityMask(HANDLE process, DWORD_PTR *process_mask, DWORD_PTR *system_mask);
CAPWIN_API DWORD WINAPI GetCurrentThreadId(void);

// Console. The standard handles are file handles on descriptors 0, 1 and 2: GetStdHandle gives
// the same handle each time (NULL when the descriptor is not open), and closing it closes the
// descriptor, as on Windows. GetConsoleMode succeeds only for a terminal (ERROR_INVALID_HANDLE
// for a file, a pipe or the null device), which is how a program tells a console from a
// redirected stream. SetConsoleCtrlHandler: SIGINT arrives as CTRL_C_EVENT, SIGTERM and SIGHUP
// as CTRL_CLOSE_EVENT, each event on a new thread that calls the handlers, last added first,
// until one returns TRUE. When none does, or after the handlers of CTRL_CLOSE_EVENT, the process
// ends by the signal's default action (Windows ends it with ExitProcess). A null handler with
// add TRUE makes the process ignore CTRL_C_EVENT; FALSE restores it. ExitProcess flushes the C
// streams and ends the process at once with the code, without running exit handlers.
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
#define ENABLE_PROCESSED_INPUT 0x0001u
#define ENABLE_LINE_INPUT 0x0002u
#define ENABLE_ECHO_INPUT 0x0004u
#define ENABLE_PROCESSED_OUTPUT 0x0001u
#define ENABLE_WRAP_AT_EOL_OUTPUT 0x0002u
#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u
typedef BOOL(WINAPI *PHANDLER_ROUTINE)(DWORD ctrl_type);
CAPWIN_API HANDLE WINAPI GetStdHandle(DWORD which);
CAPWIN_API BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode);
CAPWIN_API BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
CAPWIN_API void WINAPI ExitProcess(UINT code);

CAPWIN_API int WINAPI lstrlenA(LPCSTR s);
CAPWIN_API LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src);
CAPWIN_API LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int max);
CAPWIN_API LPSTR WINAPI lstrcatA(LPSTR dst, LPCSTR src);
CAPWIN_API int WINAPI lstrcmpA(LPCSTR a, LPCSTR b);
CAPWIN_API int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
// The Windows subset: %[-#0][width][.precision][h|l|I64]{c,d,i,u,x,X,o,s,p,%}, with "l" the
// 32-bit long of Windows; at most 1024 bytes written (1023 characters and the terminator).
CAPWIN_API int wsprintfA(LPSTR dst, LPCSTR format, ...);
