// Critical sections: recursive mutexes, as on Windows, private to the process.
#include <pthread.h>
#include <stdlib.h>

#include <new>

#include "capwin/kernel.h"

namespace capwin {
namespace {

pthread_mutex_t *mutex_of(LPCRITICAL_SECTION cs) { return static_cast<pthread_mutex_t *>(cs->impl); }

}  // namespace
}  // namespace capwin

using capwin::mutex_of;

CAPWIN_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  // Windows cannot report a failure here either; without 40 bytes of memory there is no going on.
  auto *m = new (std::nothrow) pthread_mutex_t;
  if (!m) abort();
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->impl = m;
  cs->LockCount = -1;
  cs->RecursionCount = 0;
}

CAPWIN_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_t *m = mutex_of(cs);
  if (!m) return;
  pthread_mutex_destroy(m);
  delete m;
  cs->impl = nullptr;
}

CAPWIN_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(mutex_of(cs)); }

CAPWIN_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(mutex_of(cs)); }

CAPWIN_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return pthread_mutex_trylock(mutex_of(cs)) == 0 ? TRUE : FALSE;
}
