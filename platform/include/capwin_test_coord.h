// capwin-only hooks for the coordination and panel tests. Never called by family code.
#pragma once
#include "capwin/types.h"

// The mount table that the drive calls read instead of /proc/self/mounts: lines as that file
// has them ("device mount-point type options 0 0"), each optionally followed by two more
// numbers, the total and the free bytes, which then stand in for the file system's own sizes.
// NULL goes back to the system's table.
CAPWIN_API void capwin_test_set_mount_table(const char *text);

// How many event objects and thread objects exist in this process (an object goes when its last
// handle is closed and, for a thread, when the thread has ended), and how many capwin threads
// are still running.
CAPWIN_API void capwin_test_sync_counts(unsigned *events, unsigned *threads, unsigned *running);

// The file chooser program that GetOpenFileNameA runs, instead of CAPWIN_FILE_CHOOSER or
// zenity; NULL goes back to those.
CAPWIN_API void capwin_test_set_file_chooser(const char *program);

// Makes the nth CreateEventA (kind CAPWIN_SYNC_EVENT) or CreateThread (CAPWIN_SYNC_THREAD),
// counted from this call, fail as when the system has no room for it: NULL with
// ERROR_NOT_ENOUGH_MEMORY. n = 0 turns it off for that kind. Calls of every thread count.
#define CAPWIN_SYNC_EVENT 1
#define CAPWIN_SYNC_THREAD 2
CAPWIN_API void capwin_test_fail_sync(int kind, unsigned n);

// Takes the lock that orders this user's named-object calls across processes and keeps it until
// the process ends, as a process stopped in the middle of such a call would: other processes'
// named calls then fail after a bounded wait instead of hanging. Non-zero when it was taken.
// This process's own named calls must not be used afterwards.
CAPWIN_API int capwin_test_hold_named_registry(void);

// The folder that holds this user's named objects, with a trailing '/'; empty when there is no
// safe one.
CAPWIN_API const char *capwin_test_named_folder(void);
