// Local and UTC time from the system clock, the test clock that replaces it, tick counts,
// sleeping and process/thread ids.
#include <errno.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "capwin/kernel.h"
#include "capwin_test.h"

namespace capwin {
namespace {

// Holds a starting point rather than a ticking time: the current test time is worked out from
// set_ms and set_mono at each request. The lock guards all the fields, so a reader never pairs a
// new set_ms with an old set_mono.
struct TestClock {
  std::mutex lock;
  bool active = false;
  bool running = false;
  int64_t set_ms = 0;      // the test time when set, in ms since 1970 read as if it were UTC
  int64_t set_mono = 0;    // the monotonic clock then, ms
};

TestClock &test_clock() {
  // Never freed, so a thread still asking for the time during static destruction finds a valid
  // lock.
  static TestClock *c = new TestClock;
  return *c;
}

// Unaffected by changes to the wall clock. Its origin is arbitrary, so only differences between
// two readings mean anything.
int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// struct tm counts years from 1900 and months from 0, so 124 and 0 become January 2024. Weekdays
// start at Sunday = 0 on both sides.
void to_systemtime(const struct tm &tm, int ms, LPSYSTEMTIME st) {
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  st->wSecond = static_cast<WORD>(tm.tm_sec);
  st->wMilliseconds = static_cast<WORD>(ms);
}

// Drops the weekday and the milliseconds; callers carry the latter themselves.
struct tm tm_of(const SYSTEMTIME &st) {
  struct tm tm = {};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  // Lets mktime find out whether daylight saving applies; timegm takes no notice of it.
  tm.tm_isdst = -1;
  return tm;
}

// The test clock's current local time as ms since 1970 on a clock without time zone (civil
// arithmetic through timegm, so no daylight-saving jump ever touches it); false when unset.
bool test_clock_now(int64_t *civil_ms) {
  TestClock &c = test_clock();
  std::lock_guard<std::mutex> guard(c.lock);
  if (!c.active) return false;
  *civil_ms = c.set_ms + (c.running ? monotonic_ms() - c.set_mono : 0);
  return true;
}

// gmtime_r applies no zone offset, so the civil time comes back as it was set, with the weekday
// computed from the date.
void civil_to_systemtime(int64_t civil_ms, LPSYSTEMTIME st) {
  time_t secs = static_cast<time_t>(civil_ms / 1000);
  struct tm tm;
  gmtime_r(&secs, &tm);
  to_systemtime(tm, static_cast<int>(civil_ms % 1000), st);
}

}  // namespace
}  // namespace capwin

using namespace capwin;

CAPWIN_API void capwin_test_set_clock(const SYSTEMTIME *local_time, int running) {
  TestClock &c = test_clock();
  std::lock_guard<std::mutex> guard(c.lock);
  c.active = local_time != nullptr;
  if (!local_time) return;
  struct tm tm = tm_of(*local_time);
  // 00:01:00.250 on 1 January 1970 gives 60250. timegm carries out-of-range fields over, so 31
  // April becomes 1 May.
  c.set_ms = static_cast<int64_t>(timegm(&tm)) * 1000 + local_time->wMilliseconds;
  c.set_mono = monotonic_ms();
  c.running = running != 0;
}

CAPWIN_API void WINAPI GetLocalTime(LPSYSTEMTIME st) {
  int64_t civil_ms;
  if (test_clock_now(&civil_ms)) {
    civil_to_systemtime(civil_ms, st);
    return;
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  to_systemtime(tm, static_cast<int>(ts.tv_nsec / 1000000), st);
}

// Under the test clock, UTC is its local time put through the time zone, so the two agree.
CAPWIN_API void WINAPI GetSystemTime(LPSYSTEMTIME st) {
  int64_t civil_ms;
  struct timespec ts;
  if (test_clock_now(&civil_ms)) {
    SYSTEMTIME local;
    civil_to_systemtime(civil_ms, &local);
    struct tm tm = tm_of(local);
    // mktime reads the civil time in the process's time zone: a test clock at 12:00 in a zone two
    // hours ahead of UTC yields 10:00 below.
    ts.tv_sec = mktime(&tm);
    ts.tv_nsec = static_cast<long>(civil_ms % 1000) * 1000000;
  } else {
    clock_gettime(CLOCK_REALTIME, &ts);
  }
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  to_systemtime(tm, static_cast<int>(ts.tv_nsec / 1000000), st);
}

// The cast wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction of two ticks stays
// right across one wrap.
CAPWIN_API DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(monotonic_ms()); }

CAPWIN_API void WINAPI Sleep(DWORD ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  if (ms == INFINITE) {
    // pause returns after each handled signal, hence the loop.
    for (;;) pause();
  }
  struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // An interrupted nanosleep writes the remaining time back into ts, so a signal does not restart
  // the full wait.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

CAPWIN_API DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

// A constant that stands for the calling process, not an entry to look up; GetProcessAffinityMask
// accepts no other value.
CAPWIN_API HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

CAPWIN_API BOOL WINAPI GetProcessAffinityMask(HANDLE process, DWORD_PTR *process_mask, DWORD_PTR *system_mask) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (process_mask == nullptr || system_mask == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // This is a count, not a set, so the loop takes CPUs 0 to online - 1 as the system's. With 5
  // online and CPUs 0 to 3 and 6 allowed, mine is 0x4F and all is 0x1F; joining them gives 0x5F,
  // which keeps the process mask inside the system mask.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  DWORD_PTR mine = 0, all = 0;
  for (unsigned n = 0; n < sizeof(DWORD_PTR) * 8; ++n) {
    if (CPU_ISSET(n, &set)) mine |= DWORD_PTR{1} << n;
    if (static_cast<long>(n) < online) all |= DWORD_PTR{1} << n;
  }
  *process_mask = mine;
  *system_mask = all | mine;
  return TRUE;
}

// The kernel's thread id, which in the main thread equals the process id.
CAPWIN_API DWORD WINAPI GetCurrentThreadId(void) { return static_cast<DWORD>(syscall(SYS_gettid)); }
