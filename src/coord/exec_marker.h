// The instance marker: a named mutex "VELDOR-VER%03d-%03d" that this process holds while it
// counts as a running instance. Only its existence matters; nobody owns or waits on it.
#pragma once
#include <stdint.h>

#include "win.h"

struct ExecMarker {
  int32_t marked;         // 1 from StartExec_Set until EndExec_Set; read and written atomically
  HANDLE mutex;           // the marker mutex; null when none is held
  CRITICAL_SECTION lock;  // held by StartExec_Set and EndExec_Set; initialised before any export runs
};

extern ExecMarker exec_marker;

// Whether this process is marked, read without the lock (the shut-down's test).
bool ExecMarked();
