// Conformance of capwin's page memory, critical sections, time and string calls with the real
// API; the test clock, which only capwin has, is checked natively.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform_api.h"

namespace {

TEST(VirtualMemory, CommittedPagesAreZeroAndReleaseTakesTheWholeAllocation) {
  // The size is no multiple of the 4096-byte page, so the last page is only partly asked for. The
  // last byte, index 196730, must still be writable; it gets 196730 mod 256 = 122.
  const SIZE_T size = 3 * 65536 + 123;
  auto *p = static_cast<unsigned char *>(VirtualAlloc(NULL, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  size_t nonzero = 0;
  for (SIZE_T i = 0; i < size; ++i) nonzero += p[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  for (SIZE_T i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(p[size - 1], static_cast<unsigned char>(size - 1));

  // A successful call need not clear the last error, so a value no call here would set goes in
  // first. Finding ERROR_INVALID_PARAMETER afterwards proves that the failing call itself stored
  // it.
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(VirtualFree(p, size, MEM_RELEASE));  // release wants size 0
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));  // no longer an allocation
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0xdeadbeef);
  EXPECT_EQ(VirtualAlloc(NULL, 0, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(VirtualMemory, ReservedPagesCommittedLater) {
  const SIZE_T size = 16 * 4096;
  auto *p = static_cast<unsigned char *>(VirtualAlloc(NULL, size, MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(p, nullptr);
  // Only the second page is committed; the address is already page aligned, so it comes back
  // unchanged. The other fifteen pages stay reserved and must not be touched, p[0] included.
  auto *q = static_cast<unsigned char *>(VirtualAlloc(p + 4096, 4096, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_EQ(q, p + 4096);
  EXPECT_EQ(q[0], 0);
  q[4095] = 7;
  EXPECT_EQ(q[4095], 7);
  // Release takes the base of the reservation, not q, and gives back the committed page along with
  // the rest.
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The successful try counts as a third hold by this thread, so three leaves are needed before
  // another thread can enter.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // The try has to run on a new thread, because the owner's own try would succeed recursively. A
  // lock it does get is released at once, leaving the hold count unchanged for the next check, and
  // the join makes it sound to read the plain variable got.
  auto try_elsewhere = [&cs] {
    BOOL got = FALSE;
    std::thread t([&] {
      got = TryEnterCriticalSection(&cs);
      if (got) LeaveCriticalSection(&cs);
    });
    t.join();
    return got != FALSE;
  };
  EXPECT_FALSE(try_elsewhere());
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(try_elsewhere());  // still held once
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(try_elsewhere());

  // Two threads adding under the lock lose no update.
  long counter = 0;
  auto add = [&] {
    for (int i = 0; i < 10000; ++i) {
      EnterCriticalSection(&cs);
      ++counter;
      LeaveCriticalSection(&cs);
    }
  };
  std::thread a(add), b(add);
  a.join();
  b.join();
  // Both threads make 10000 increments of a plain long, so the exact sum depends on the section
  // alone.
  EXPECT_EQ(counter, 20000);
  DeleteCriticalSection(&cs);
}

// Each thread sees only its own last error. The threads meet through plain atomics, so that no
// API call between setting and reading an error can change it.
TEST(LastError, IsPerThread) {
  // stage orders the two threads: this one stores 1234 and sets 1, the other stores 99 and sets 2,
  // this one stores 5678 and sets 3, and only then does the other read. With one shared error the
  // reads would give 99 and 5678 instead of 1234 and 99.
  std::atomic<int> stage{0};
  DWORD seen_there = 0;
  std::thread t([&] {
    while (stage != 1) {
    }
    SetLastError(99);
    stage = 2;
    while (stage != 3) {
    }
    seen_there = GetLastError();
  });
  SetLastError(1234);
  stage = 1;
  while (stage != 2) {
  }
  DWORD seen_here = GetLastError();  // after the other thread set its own
  SetLastError(5678);
  stage = 3;
  t.join();
  EXPECT_EQ(seen_here, 1234u);
  EXPECT_EQ(seen_there, 99u);
}

// Checks field ranges only, so 31 February would pass. Seconds up to 61 leave room for leap
// seconds.
bool plausible(const SYSTEMTIME &st) {
  return st.wYear >= 2020 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 && st.wDay <= 31 && st.wHour < 24 &&
         st.wMinute < 60 && st.wSecond < 62 && st.wMilliseconds < 1000 && st.wDayOfWeek < 7;
}

TEST(Time, LocalAndSystemTimeAreWellFormed) {
  SYSTEMTIME local, utc;
  GetLocalTime(&local);
  GetSystemTime(&utc);
  EXPECT_TRUE(plausible(local));
  EXPECT_TRUE(plausible(utc));
  // Time zones lie within a day and a bit of UTC.
  auto minutes = [](const SYSTEMTIME &st) { return (st.wDay * 24 + st.wHour) * 60 + st.wMinute; };
  // The minutes count from the day of the month, so they compare only within one month. Local 31
  // January 23:00 against UTC 1 February 04:00 would give 46020 - 1680 = 44340 minutes for a real
  // gap of 300.
  if (local.wMonth == utc.wMonth) {
    EXPECT_LE(std::abs(minutes(local) - minutes(utc)), 15 * 60);
  }
}

TEST(Time, TicksAndSleep) {
  DWORD before = GetTickCount();
  Sleep(50);
  DWORD after = GetTickCount();
  // Unsigned subtraction stays right if the tick count wraps during the sleep: from 0xFFFFFFF0 to
  // 0x22 is 0x32, that is 50.
  EXPECT_GE(after - before, 25u);  // the tick may lag by one coarse period (about 16 ms)
  Sleep(0);
}

TEST(Ids, ProcessAndThreads) {
  EXPECT_NE(GetCurrentProcessId(), 0u);
  DWORD main_id = GetCurrentThreadId(), other_id = 0;
  std::thread t([&] { other_id = GetCurrentThreadId(); });
  t.join();
  EXPECT_NE(main_id, 0u);
  EXPECT_NE(main_id, other_id);
}

#ifndef _WIN32
TEST(TestClock, FrozenRunningAndBackToTheSystemClock) {
  // The third field is the day of the week, given as 0 here. The 4 expected below therefore has to
  // be worked out from the date.
  SYSTEMTIME set = {2024, 2, 0, 29, 23, 59, 59, 500};
  capwin_test_set_clock(&set, 0);
  SYSTEMTIME st;
  GetLocalTime(&st);
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 2);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(st.wHour, 23);
  EXPECT_EQ(st.wMinute, 59);
  EXPECT_EQ(st.wSecond, 59);
  EXPECT_EQ(st.wMilliseconds, 500);

  // Now the clock runs on from the set time: 23:59:59.500 plus at least 600 ms passes midnight,
  // and since 2024 is a leap year the day after the 29th is 1 March, a Friday.
  capwin_test_set_clock(&set, 1);
  Sleep(600);
  GetLocalTime(&st);  // past midnight into March
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 0);
  EXPECT_EQ(st.wDayOfWeek, 5);

  // NULL drops the set time, which would otherwise remain for later tests in this process.
  // plausible() accepts 2024 too, so the year is compared separately.
  capwin_test_set_clock(NULL, 0);
  GetLocalTime(&st);
  EXPECT_TRUE(plausible(st));
  EXPECT_NE(st.wYear, 2024);
}
#endif

TEST(Strings, LengthsAndCopies) {
  SetLastError(0xdeadbeef);
  // NULL and "" both give length 0; the last error tells them apart.
  EXPECT_EQ(lstrlenA(NULL), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA("abc"), 3);

  char buf[16];
  EXPECT_EQ(lstrcpyA(buf, "hello"), buf);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(lstrcatA(buf, " you"), buf);
  EXPECT_STREQ(buf, "hello you");

  struct Copy {
    const char *source;
    int max;
    const char *expected;
  };
  // max counts the terminator: 4 keeps three letters of "abcdef", and 1 leaves room for the
  // terminator alone.
  const Copy copies[] = {{"abcdef", 4, "abc"}, {"abc", 10, "abc"}, {"abc", 1, ""}, {"abc", 4, "abc"}};
  for (const Copy &c : copies) {
    char out[16];
    // With the buffer full of 'z', no leftover zero byte can pass for the terminator the copy has
    // to write.
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(lstrcpynA(out, c.source, c.max), out);
    EXPECT_STREQ(out, c.expected) << c.source << " " << c.max;
  }
}

TEST(Strings, ComparisonsFollowTheLinguisticOrder) {
  struct Compare {
    const char *a, *b;
    int case_sensitive, ignoring_case;
  };
  // This is not byte order: "a" comes before "B" although 'B' has the smaller code, and "_" comes
  // before "1". Case only breaks ties, lower case first, and digits compare one by one, so
  // "file10" precedes "file9".
  const Compare cases[] = {
      {"abc", "abc", 0, 0},  {"abc", "abd", -1, -1}, {"abd", "abc", 1, 1},   {"", "a", -1, -1},
      {"abc", "ab", 1, 1},   {"a", "B", -1, -1},     {"B", "a", 1, 1},       {"a", "A", -1, 0},
      {"ABC", "abc", 1, 0},  {"1", "a", -1, -1},     {"Zebra", "apple", 1, 1}, {"file10", "file9", -1, -1},
      {"Ab", "aB", 1, 0},    {"_", "1", -1, -1},     {"_", "a", -1, -1},     {"a b", "ab", -1, -1},
      // Hyphens and apostrophes count last: after the letters and after case.
      {"a-b", "ab", 1, 1},   {"a-a", "ab", -1, -1},  {"co-op", "coop", 1, 1}, {"a-b", "a'b", 1, 1},
      {"a-B", "ab", 1, 1},   {"ab", "a-B", -1, -1},  {"-", "", 1, 1},         {"a.b", "a-b", -1, -1},
  };
  for (const Compare &c : cases) {
    EXPECT_EQ(lstrcmpA(c.a, c.b), c.case_sensitive) << c.a << " vs " << c.b;
    EXPECT_EQ(lstrcmpiA(c.a, c.b), c.ignoring_case) << c.a << " vs " << c.b;
  }
}

TEST(Strings, WsprintfFormatsTheWindowsSubset) {
  char out[1100];
  int n = wsprintfA(out, "%d|%u|%x|%X|%05d|%-4s|%s|%c|%ld|%lu|%%", -42, 42u, 255u, 255u, 7, "ab", "text", 'Q', -5L, 6UL);
  EXPECT_STREQ(out, "-42|42|ff|FF|00007|ab  |text|Q|-5|6|%");
  EXPECT_EQ(n, lstrlenA(out));
  n = wsprintfA(out, "%04d/%02d/%02d %02d:%02d:%02d", 2024, 3, 1, 9, 5, 0);
  EXPECT_STREQ(out, "2024/03/01 09:05:00");
  EXPECT_EQ(n, 19);
  // Not conversions of Windows: the character alone is printed, no argument taken.
  n = wsprintfA(out, "%q|%+d|%s", "taken");
  EXPECT_STREQ(out, "q|+d|taken");
  // The cast comes before the shift because 1 << 40 does not fit an int. In %5.2s the precision
  // cuts "abc" to "ab" and the width then pads it with three spaces.
  n = wsprintfA(out, "%I64d|%#x|%5.2s", (LONGLONG)1 << 40, 0xABu, "abc");
  EXPECT_STREQ(out, "1099511627776|0xab|   ab");
  n = wsprintfA(out, "CAPJPGLIB%d.cap", 3);
  EXPECT_STREQ(out, "CAPJPGLIB3.cap");
  EXPECT_EQ(n, 14);
}

TEST(Strings, WsprintfNeverWritesPast1024Bytes) {
  std::string long_text(2000, 'a');
  std::string out(3000, 'z');
  int n = wsprintfA(&out[0], "%s", long_text.c_str());
  // The count returned is 1024 although only 1023 characters are stored, with the terminator at
  // index 1023. The buffer is far larger, so an overrun would show as a changed 'z'.
  EXPECT_EQ(n, 1024);  // cut
  EXPECT_EQ(out.find('\0'), 1023u);
  EXPECT_EQ(out.compare(0, 1023, long_text, 0, 1023), 0);
  EXPECT_EQ(out[1024], 'z');
}

}  // namespace

// The processors this process may use: at least one, all of them among the system's; another
// handle than this process's pseudo-handle is refused.
TEST(KernelMisc, ProcessAffinityMaskNamesThisProcessesProcessors) {
  DWORD_PTR mine = 0, all = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mine, &all));
  EXPECT_NE(mine, 0u);
  // No bit may be set in mine that is clear in all: 0101 within 1111 passes, 10000 does not.
  EXPECT_EQ(mine & ~all, 0u);
  EXPECT_FALSE(GetProcessAffinityMask(reinterpret_cast<HANDLE>(static_cast<intptr_t>(1234)), &mine, &all));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
