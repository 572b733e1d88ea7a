// Events, threads and the waits on every waitable object. All signalled states live under one
// process-wide lock with one condition variable: a wait looks at its objects, and sleeps until
// something is signalled or its time runs out. Simple, and enough for the handful of objects
// a process of this system waits on.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "capwin/kernel.h"
#include "capwin/sync.h"
#include "capwin_test_coord.h"
#include "kernel/waitable.h"

namespace capwin {

std::mutex &wait_lock() {
  static std::mutex *m = new std::mutex;  // never destroyed: threads may outlive static destructors
  return *m;
}

std::condition_variable &wait_cv() {
  static std::condition_variable *cv = new std::condition_variable;
  return *cv;
}

void wake_waiters() {
  { std::lock_guard<std::mutex> guard(wait_lock()); }
  wait_cv().notify_all();
}

namespace {

std::atomic<unsigned> live_events{0};
std::atomic<unsigned> live_threads{0};
std::atomic<unsigned> running_threads{0};

// The test's failure countdowns (capwin_test_fail_sync): 0 is off, 1 fails the next call.
std::atomic<unsigned> fail_event_in{0};
std::atomic<unsigned> fail_thread_in{0};

bool injected_failure(std::atomic<unsigned> &countdown) {
  unsigned n = countdown.load();
  while (n != 0 && !countdown.compare_exchange_weak(n, n - 1)) {
  }
  if (n != 1) return false;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return true;
}

struct Event : Waitable {
  Event(bool manual, bool initial) : Waitable(HandleKind::Event), manual_reset(manual), signalled(initial) {
    ++live_events;
  }
  ~Event() override { --live_events; }
  bool ready_locked(DWORD) override { return signalled; }
  DWORD take_locked(DWORD) override {
    if (!manual_reset) signalled = false;
    return WAIT_OBJECT_0;
  }
  const bool manual_reset;
  bool signalled;  // under wait_lock()
};

struct Thread : Waitable {
  Thread() : Waitable(HandleKind::Thread) { ++live_threads; }
  ~Thread() override { --live_threads; }
  bool ready_locked(DWORD) override { return ended; }
  bool ended = false;        // under wait_lock()
  DWORD exit_code = STILL_ACTIVE;  // under wait_lock()
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  DWORD id = 0;
};


// Marks the thread ended however it leaves (return or ExitThread's unwinding), then drops the
// thread's own reference to its object.
struct ThreadEnd {
  std::shared_ptr<Thread> self;
  DWORD code = 0;
  ~ThreadEnd() {
    {
      std::lock_guard<std::mutex> guard(wait_lock());
      self->ended = true;
      self->exit_code = code;
    }
    wait_cv().notify_all();
    --running_threads;
  }
};

// ExitThread leaves through the platform's thread exit, which unwinds the stack and so runs
// ThreadEnd's destructor with the code set here.
thread_local ThreadEnd *current_end = nullptr;

void *thread_main(void *arg) {
  std::unique_ptr<std::shared_ptr<Thread>> holder(static_cast<std::shared_ptr<Thread> *>(arg));
  ThreadEnd end{std::move(*holder)};
  holder.reset();
  current_end = &end;
  {
    std::lock_guard<std::mutex> guard(wait_lock());
    end.self->id = GetCurrentThreadId();
  }
  wait_cv().notify_all();
  end.code = end.self->start(end.self->parameter);
  return nullptr;
}

std::shared_ptr<Waitable> waitable(HANDLE h) {
  std::shared_ptr<KernelObject> object = handle_get(h);
  if (!object) return nullptr;
  auto w = std::dynamic_pointer_cast<Waitable>(object);
  if (!w) SetLastError(ERROR_INVALID_HANDLE);
  return w;
}

// One pass over the objects under wait_lock(): the result if the wait is satisfied now.
bool try_satisfy(std::vector<std::shared_ptr<Waitable>> &objects, bool wait_all, DWORD tid, DWORD *result) {
  if (!wait_all) {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->ready_locked(tid)) {
        DWORD taken = objects[i]->take_locked(tid);
        *result = static_cast<DWORD>(taken + i);
        return true;
      }
    }
    return false;
  }
  size_t ready = 0;
  for (; ready < objects.size(); ++ready)
    if (!objects[ready]->ready_locked(tid)) break;
  if (ready < objects.size()) {
    for (size_t i = 0; i < ready; ++i) objects[i]->release_try_locked(tid);
    return false;
  }
  DWORD outcome = WAIT_OBJECT_0;
  for (auto &o : objects)
    if (o->take_locked(tid) == WAIT_ABANDONED_0) outcome = WAIT_ABANDONED_0;
  *result = outcome;
  return true;
}

}  // namespace
}  // namespace capwin

using namespace capwin;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (injected_failure(fail_event_in)) return nullptr;
  HANDLE h = handle_insert(std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE));
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

static BOOL set_event_state(HANDLE h, bool state) {
  auto event = handle_get_as<Event>(h, HandleKind::Event);
  if (!event) return FALSE;
  {
    std::lock_guard<std::mutex> guard(wait_lock());
    event->signalled = state;
  }
  if (state) wait_cv().notify_all();
  return TRUE;
}

BOOL WINAPI SetEvent(HANDLE h) { return set_event_state(h, true); }
BOOL WINAPI ResetEvent(HANDLE h) { return set_event_state(h, false); }

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD thread_id) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (flags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (injected_failure(fail_thread_in)) return nullptr;
  auto thread = std::make_shared<Thread>();
  thread->start = start;
  thread->parameter = parameter;
  HANDLE h = handle_insert(thread);
  if (!h) return nullptr;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) pthread_attr_setstacksize(&attr, stack_size < 65536 ? 65536 : stack_size);
  auto *arg = new std::shared_ptr<Thread>(thread);
  pthread_t pt;
  int err;
  ++running_threads;
  err = pthread_create(&pt, &attr, thread_main, arg);
  if (err == 0 && thread_id != nullptr) {
    // The identifier is the one the thread itself sees in GetCurrentThreadId, so a caller that
    // asks for it waits until the thread runs. The others do not: waking an idle processor for
    // each new thread took a fifth of a millisecond, and a video export starts eight readers.
    std::unique_lock<std::mutex> guard(wait_lock());
    wait_cv().wait(guard, [&] { return thread->id != 0; });
  }
  pthread_attr_destroy(&attr);
  if (err != 0) {
    --running_threads;
    delete arg;
    handle_remove(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (thread_id) *thread_id = thread->id;
  return h;
}

void WINAPI ExitThread(DWORD exit_code) {
  if (current_end != nullptr) current_end->code = exit_code;
  pthread_exit(nullptr);
}

BOOL WINAPI GetExitCodeThread(HANDLE h, LPDWORD exit_code) {
  auto thread = handle_get_as<Thread>(h, HandleKind::Thread);
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> guard(wait_lock());
  if (exit_code) *exit_code = thread->ended ? thread->exit_code : STILL_ACTIVE;
  return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  bool polling = false;
  for (DWORD i = 0; i < count; ++i) {
    auto w = waitable(handles[i]);
    if (!w) return WAIT_FAILED;
    polling = polling || w->needs_polling();
    objects.push_back(std::move(w));
  }
  const DWORD tid = GetCurrentThreadId();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> guard(wait_lock());
  for (;;) {
    DWORD result;
    if (try_satisfy(objects, wait_all != FALSE, tid, &result)) return result;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    auto until = deadline;
    if (polling) until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
    if (milliseconds == INFINITE) {
      if (polling) wait_cv().wait_for(guard, std::chrono::milliseconds(2));
      else wait_cv().wait(guard);
    } else {
      wait_cv().wait_until(guard, until);
      if (std::chrono::steady_clock::now() >= deadline) {
        if (try_satisfy(objects, wait_all != FALSE, tid, &result)) return result;
        return WAIT_TIMEOUT;
      }
    }
  }
}

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds) { return WaitForMultipleObjects(1, &h, FALSE, milliseconds); }

void capwin_test_sync_counts(unsigned *events, unsigned *threads, unsigned *running) {
  if (events) *events = live_events.load();
  if (threads) *threads = live_threads.load();
  if (running) *running = running_threads.load();
}

void capwin_test_fail_sync(int kind, unsigned n) {
  if (kind == CAPWIN_SYNC_EVENT) fail_event_in.store(n);
  if (kind == CAPWIN_SYNC_THREAD) fail_thread_in.store(n);
}
