// What the waits of sync.cpp know of an object: whether it is signalled for the calling thread
// and what taking it means (an auto-reset event resets, a mutex becomes owned). Events, threads,
// processes and mutexes derive from Waitable; their signalled state changes only under
// wait_lock(), and every change that can release a waiter ends with wake_waiters().
#pragma once
#include <condition_variable>
#include <mutex>

#include "kernel/handles.h"

namespace capwin {

std::mutex &wait_lock();
std::condition_variable &wait_cv();
// Wakes every waiting thread so that it looks at its objects again; takes wait_lock().
void wake_waiters();

struct Waitable : KernelObject {
  using KernelObject::KernelObject;
  // Under wait_lock(): true when a wait by thread tid would be satisfied now. May take the
  // object for the thread already (a named mutex is tried for real); release_try_locked undoes
  // that when a wait for all objects cannot complete.
  virtual bool ready_locked(DWORD tid) = 0;
  // Under wait_lock(): the wait is satisfied; take the object (reset, own). Returns
  // WAIT_ABANDONED_0 when a mutex was left owned by a holder that died, else WAIT_OBJECT_0.
  virtual DWORD take_locked(DWORD tid) { return 0; }
  virtual void release_try_locked(DWORD tid) {}
  // True when the state can change without wake_waiters() (another process's mutex): the wait
  // then looks again every few milliseconds.
  virtual bool needs_polling() const { return false; }
};

}  // namespace capwin
