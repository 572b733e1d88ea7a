// The heartbeat threads: a control heartbeat that sends 3 down on every channel through the
// creator side, and a display heartbeat that sends 3 up on its channel through the opener
// side, each every 2,000 ms. At most one of each per process.
#pragma once
#include <stdint.h>

#include "win.h"

struct HelsRun;

struct HelsThread {
  int32_t running;     // 1 from a successful start until the stop; read and written atomically
  int32_t channel;     // the display heartbeat's channel; 0 in the control record
  HANDLE ready_event;  // signalled by the thread as soon as it runs
  HANDLE stop_event;   // tells the thread to end
  HANDLE thread;
  DWORD thread_id;
  HelsRun *run;        // what the running thread uses (see heartbeat.cpp)
  CRITICAL_SECTION lock;  // held by the start and the stop; initialised before any export runs
};

extern HelsThread cntl_hels;
extern HelsThread dsp_hels;

// Whether the heartbeat runs, read without its lock (the shut-down's test).
bool HelsRunning(const HelsThread *rec);
