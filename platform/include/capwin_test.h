// Hooks that only capwin has: tests use them to drive time, faults and the environment without
// waiting or breaking the machine. Never called by family code.
#pragma once
#include "capwin/types.h"

// The test clock: while set, GetLocalTime returns this time, advancing with the real clock from
// the moment it was set when `running` is non-zero, frozen otherwise. NULL goes back to the
// system clock.
CAPWIN_API void capwin_test_set_clock(const SYSTEMTIME *local_time, int running);

// The file fault seam. Counting from this call, the nth ReadFile (kind CAPWIN_FAULT_READ) or
// WriteFile (CAPWIN_FAULT_WRITE) fails outright (CAPWIN_FAULT_FAIL: FALSE, nothing transferred,
// the error given), falls short (CAPWIN_FAULT_SHORT: TRUE, half of the bytes, at least one less
// than asked, transferred) or fails part-way (CAPWIN_FAULT_PARTIAL: half of the bytes
// transferred and counted, then FALSE with the error given, as Windows reports a disk that fills
// during a write). n = 0 turns the seam off for that kind. Every call counts, whatever the
// handle; each system write of capwin's AVIFile counts as a WriteFile call too.
#define CAPWIN_FAULT_READ 1
#define CAPWIN_FAULT_WRITE 2
#define CAPWIN_FAULT_FAIL 1
#define CAPWIN_FAULT_SHORT 2
#define CAPWIN_FAULT_PARTIAL 3
CAPWIN_API void capwin_test_set_file_fault(int kind, unsigned n, int mode, DWORD error);
// How many ReadFile (CAPWIN_FAULT_READ) or WriteFile calls were made since the last
// capwin_test_set_file_fault of that kind: lets a test find N_max for an operation.
CAPWIN_API unsigned capwin_test_file_calls(int kind);

// Makes CreateFileA create new files the way it does where the file system has no unnamed
// files (O_CREAT | O_EXCL, then the sharing marks) instead of marking them before they get their
// name; lets a test cover both paths. Non-zero disables the unnamed way.
CAPWIN_API void capwin_test_disable_unnamed_create(int disabled);
