// Events, threads and waits, as the real API gives them.
#include <gtest/gtest.h>

#include <atomic>

#include "coord_support.h"

namespace {

// Checks event, thread and wait calls through their return codes, mostly with zero or short
// timeouts so that an unsignalled object shows as WAIT_TIMEOUT. The event tests depend on the
// order of their calls, since a successful wait resets an auto-reset event and so changes what the
// next wait sees. The thread tests share a ThreadArgs between test and worker: the worker blocks
// on its event, the test sets it, then waits on the thread handle before reading results or
// closing handles.
TEST(SyncEvents, AutoResetIsTakenByOneWaitManualStays) {
  HANDLE autoev = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(autoev, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(autoev));
  EXPECT_EQ(WaitForSingleObject(autoev, INFINITE), WAIT_OBJECT_0);
  CloseHandle(autoev);
  CloseHandle(manual);
}

TEST(SyncEvents, WaitForAnyGivesTheLowestSignalledIndexWaitForAllNeedsEvery) {
  HANDLE e[3];
  for (auto &h : e) h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetEvent(e[2]);
  SetEvent(e[1]);
  // Events 1 and 2 are set. This wait reports index 1 and resets only that event, so the next one
  // finds index 2 and the third finds nothing.
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(e[0]);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0) << "a failed wait for all took nothing";
  // The wait above took event 0, while event 1 is still set from before. Setting 0 and 2 therefore
  // completes the set, and the wait for all resets all three.
  SetEvent(e[0]);
  SetEvent(e[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
  for (auto h : e) CloseHandle(h);
}

TEST(SyncEvents, AWaitOnAClosedHandleFails) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(e);
  SetLastError(0xdeadbeef);
  // No handle is opened between the close and this wait, so the test itself cannot have caused the
  // old value to be reused.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// It lives on the test's stack, so the thread has to end before the test returns.
struct ThreadArgs {
  HANDLE go;
  std::atomic<int> ran{0};
};

DWORD WINAPI worker(LPVOID p) {
  auto *a = static_cast<ThreadArgs *>(p);
  WaitForSingleObject(a->go, INFINITE);
  a->ran = 1;
  return 42;
}

DWORD WINAPI exiter(LPVOID) {
  ExitThread(7);
}

TEST(SyncThreads, AThreadHandleIsSignalledWhenItEnds) {
  ThreadArgs args;
  args.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, worker, &args, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // The worker is still blocked on its event, so the thread handle must not be signalled yet.
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  SetEvent(args.go);
  EXPECT_EQ(WaitForSingleObject(t, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(args.ran.load(), 1);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(t);
  CloseHandle(args.go);

  HANDLE t2 = CreateThread(nullptr, 0, exiter, nullptr, 0, nullptr);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(WaitForSingleObject(t2, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t2, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t2);
}

TEST(SyncThreads, WaitForAnyOfAThreadAndAnEvent) {
  ThreadArgs args;
  args.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, worker, &args, 0, nullptr);
  HANDLE both[2] = {args.go, t};
  SetEvent(args.go);
  // Index 0 wins even if the thread has already ended. The event must be manual-reset: an
  // auto-reset one could be used up by this wait, leaving the worker blocked forever.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 20000), WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(args.go);
}

}  // namespace
