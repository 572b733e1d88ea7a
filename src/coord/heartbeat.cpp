// Heartbeat threads. Each start gives its thread a HelsRun of its own, holding copies of the
// channel and the event and thread handles, instead of the process-wide record: a thread that
// has not ended within the stop's 2,000 ms then still has its stop event (already signalled,
// so it ends at its next wait) while the record is free for the next start. Whichever of the
// stop and the thread comes last releases the run's handles and memory.
//
// The start and the stop of a record hold the record's lock: a host thread may stop (or start)
// a heartbeat while another stops it too, the library's shut-down among them, and two stops of
// one run would release it twice, two starts leave a thread that nothing can stop.
#include <stdlib.h>

#include "capsupport.h"
#include "coord/heartbeat.h"

HelsThread cntl_hels{};
HelsThread dsp_hels{};

namespace {

// Made once, when the library is loaded, and never deleted, like the status block sides' locks.
struct HelsLocks {
  HelsLocks() {
    InitializeCriticalSection(&cntl_hels.lock);
    InitializeCriticalSection(&dsp_hels.lock);
  }
};
const HelsLocks hels_locks;

constexpr int32_t kHeartbeatValue = 3;
constexpr DWORD kPeriodMs = 2000;
constexpr DWORD kStartWaitMs = 5000;
constexpr DWORD kStopWaitMs = 2000;
constexpr int32_t kNotStarted = -1;  // the thread or its events could not be made

enum : LONG { kRunActive = 0, kRunAbandoned = 1, kRunEnded = 2 };

}  // namespace

struct HelsRun {
  int32_t control;  // 1: the control heartbeat; 0: the display heartbeat
  int32_t channel;
  HANDLE ready_event;
  HANDLE stop_event;
  HANDLE thread;
  LONG state;  // kRun*, changed only by atomic exchange
};

namespace {

void release_run(HelsRun *run) {
  if (run->ready_event) CloseHandle(run->ready_event);
  if (run->stop_event) CloseHandle(run->stop_event);
  if (run->thread) CloseHandle(run->thread);
  free(run);
}

void send_heartbeat(const HelsRun *run) {
  if (run->control) {
    for (int32_t n = 0; n < 5; ++n) Mapview_HelsSend(n, kHeartbeatValue);
  } else {
    OpenMap_HelsSend(run->channel, kHeartbeatValue);
  }
}

DWORD WINAPI HelsThreadMain(LPVOID parameter) {
  HelsRun *run = static_cast<HelsRun *>(parameter);
  SetEvent(run->ready_event);
  for (;;) {
    DWORD r = WaitForMultipleObjects(1, &run->stop_event, FALSE, kPeriodMs);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_TIMEOUT) {
      send_heartbeat(run);
      continue;
    }
    // The wait itself failed (no usable stop event): ending is the only way to stay stoppable,
    // where trying again would spin without pause.
    if (r == WAIT_FAILED) break;
  }
  if (__atomic_exchange_n(&run->state, kRunEnded, __ATOMIC_ACQ_REL) == kRunAbandoned) release_run(run);
  return 1;
}

// A start whose events or thread cannot be made leaves nothing behind and counts as not
// running, so that no beat is promised that never comes and a later start can try again.
int32_t hels_start_locked(HelsThread *rec, int32_t control, int32_t channel) {
  if (rec->running) return 0;
  HelsRun *run = static_cast<HelsRun *>(calloc(1, sizeof(HelsRun)));
  if (run == nullptr) return kNotStarted;
  run->control = control;
  run->channel = control ? 0 : channel;
  run->state = kRunActive;
  run->stop_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  run->ready_event = run->stop_event ? CreateEventA(nullptr, FALSE, FALSE, nullptr) : nullptr;
  DWORD thread_id = 0;
  if (run->ready_event) run->thread = CreateThread(nullptr, 0, HelsThreadMain, run, 0, &thread_id);
  if (run->thread == nullptr) {
    release_run(run);
    return kNotStarted;
  }
  rec->channel = run->channel;
  rec->stop_event = run->stop_event;
  rec->ready_event = run->ready_event;
  rec->thread = run->thread;
  rec->thread_id = thread_id;
  rec->run = run;
  WaitForSingleObject(rec->ready_event, kStartWaitMs);
  __atomic_store_n(&rec->running, 1, __ATOMIC_RELEASE);
  return 1;
}

int32_t hels_stop_locked(HelsThread *rec) {
  if (!rec->running) return 0;
  HelsRun *run = rec->run;
  SetEvent(rec->stop_event);
  bool ended = WaitForSingleObject(rec->thread, kStopWaitMs) == WAIT_OBJECT_0;
  // Not ended in time: the thread releases the run when it ends, unless it has just done so.
  if (ended || __atomic_exchange_n(&run->state, kRunAbandoned, __ATOMIC_ACQ_REL) == kRunEnded) release_run(run);
  rec->ready_event = nullptr;
  rec->stop_event = nullptr;
  rec->thread = nullptr;
  rec->thread_id = 0;
  rec->run = nullptr;
  __atomic_store_n(&rec->running, 0, __ATOMIC_RELEASE);
  return 1;
}

int32_t hels_start(HelsThread *rec, int32_t control, int32_t channel) {
  EnterCriticalSection(&rec->lock);
  int32_t result = hels_start_locked(rec, control, channel);
  LeaveCriticalSection(&rec->lock);
  return result;
}

int32_t hels_stop(HelsThread *rec) {
  EnterCriticalSection(&rec->lock);
  int32_t result = hels_stop_locked(rec);
  LeaveCriticalSection(&rec->lock);
  return result;
}

}  // namespace

bool HelsRunning(const HelsThread *rec) { return __atomic_load_n(&rec->running, __ATOMIC_ACQUIRE) != 0; }

extern "C" int32_t CAPSUPPORT_CALL CntlHelsGo(void) { return hels_start(&cntl_hels, 1, 0); }
extern "C" int32_t CAPSUPPORT_CALL CntlHelsEnd(void) { return hels_stop(&cntl_hels); }

extern "C" int32_t CAPSUPPORT_CALL DspHelsGo(int32_t channel) {
  // A channel outside 0 to 4 starts nothing: every send on it would be refused anyway.
  if (channel < 0 || channel > 4) return 0;
  return hels_start(&dsp_hels, 0, channel);
}
extern "C" int32_t CAPSUPPORT_CALL DspHelsEnd(void) { return hels_stop(&dsp_hels); }
