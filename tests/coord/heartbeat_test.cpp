// Heartbeat threads: start and stop results, heartbeats arriving in another process on exactly
// the channels they should, and no thread or handle left behind by many starts and stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "coord/status_block.h"
#include "coord_support.h"
#ifndef _WIN32
#include "capwin_test_coord.h"
#endif

using coord_test::arg;
using coord_test::Numbers;
using coord_test::str;
using coord_test::wait_until;

namespace {

TEST(Heartbeat, StartAndStopResults) {
  EXPECT_EQ(CntlHelsEnd(), 0);
  EXPECT_EQ(DspHelsEnd(), 0);
  EXPECT_EQ(CntlHelsGo(), 1);
  EXPECT_EQ(CntlHelsGo(), 0);
  EXPECT_EQ(DspHelsGo(1), 1);
  EXPECT_EQ(DspHelsGo(2), 0);
  EXPECT_EQ(CntlHelsEnd(), 1);
  EXPECT_EQ(CntlHelsEnd(), 0);
  EXPECT_EQ(DspHelsEnd(), 1);
  EXPECT_EQ(DspHelsEnd(), 0);
}

TEST(Heartbeat, ADisplayChannelOutsideTheBlockStartsNothing) {
  EXPECT_EQ(DspHelsGo(5), 0);
  EXPECT_EQ(DspHelsGo(-1), 0);
  EXPECT_EQ(DspHelsEnd(), 0);
}

// Two threads start, or stop, the same heartbeat at once (a host thread stopping it while the
// library shuts down is one such pair): exactly one of them does it, and no thread, event or
// handle is made twice, released twice or left behind.
TEST(Heartbeat, TwoThreadsStartingOrStoppingAtOnceCountOnce) {
  struct Case {
    const char *what;
    int32_t (*before)();  // brings the record to the state the pair meets
    int32_t (*call)();    // what both threads call
    int32_t (*after)();   // stops what the round left running
  };
  const Case cases[] = {
      {"control starts", nullptr, [] { return CntlHelsGo(); }, [] { return CntlHelsEnd(); }},
      {"control stops", [] { return CntlHelsGo(); }, [] { return CntlHelsEnd(); }, nullptr},
      {"display starts", nullptr, [] { return DspHelsGo(1); }, [] { return DspHelsEnd(); }},
      {"display stops", [] { return DspHelsGo(1); }, [] { return DspHelsEnd(); }, nullptr},
  };
  for (const Case &c : cases) {
    for (int round = 0; round < 20; ++round) {
      if (c.before) ASSERT_EQ(c.before(), 1) << c.what;
      std::atomic<int> waiting{2};
      int32_t results[2] = {-2, -2};
      auto caller = [&](int i) {
        waiting.fetch_sub(1);
        while (waiting.load() != 0) {
        }
        results[i] = c.call();
      };
      std::thread one(caller, 0), two(caller, 1);
      one.join();
      two.join();
      std::sort(results, results + 2);
      EXPECT_EQ(results[0], 0) << c.what << ", round " << round;
      EXPECT_EQ(results[1], 1) << c.what << ", round " << round;
      if (c.after) EXPECT_EQ(c.after(), 1) << c.what << ": one heartbeat runs";
      EXPECT_EQ(CntlHelsEnd(), 0) << c.what;
      EXPECT_EQ(DspHelsEnd(), 0) << c.what;
    }
  }
#ifndef _WIN32
  unsigned events = 1, threads = 1, running = 1;
  EXPECT_TRUE(wait_until([&] {
    capwin_test_sync_counts(&events, &threads, &running);
    return events == 0 && threads == 0 && running == 0;
  })) << events << " events, " << threads << " threads, " << running << " running";
#endif
}

#ifndef _WIN32
// The thread or one of its two events cannot be made: the start says so, nothing counts as
// running, nothing is left behind, and a later start succeeds.
TEST(Heartbeat, AStartWhoseThreadOrEventsCannotBeMadeSaysSoAndCanBeTriedAgain) {
  struct Case {
    const char *what;
    int kind;
    unsigned nth;
  };
  const Case cases[] = {
      {"the stop event", CAPWIN_SYNC_EVENT, 1},
      {"the ready event", CAPWIN_SYNC_EVENT, 2},
      {"the thread", CAPWIN_SYNC_THREAD, 1},
  };
  for (const Case &c : cases) {
    for (bool control : {true, false}) {
      capwin_test_fail_sync(c.kind, c.nth);
      EXPECT_EQ(control ? CntlHelsGo() : DspHelsGo(3), -1) << c.what;
      capwin_test_fail_sync(c.kind, 0);
      EXPECT_EQ(control ? CntlHelsEnd() : DspHelsEnd(), 0) << c.what << ": nothing counts as running";
      EXPECT_TRUE(wait_until([] {
        unsigned events = 1, threads = 1;
        capwin_test_sync_counts(&events, &threads, nullptr);
        return events == 0 && threads == 0;
      })) << c.what << ": no event or thread left behind";
      EXPECT_EQ(control ? CntlHelsGo() : DspHelsGo(3), 1) << c.what << ": a later start runs";
      EXPECT_EQ(control ? CntlHelsEnd() : DspHelsEnd(), 1) << c.what;
    }
  }
}
#endif

// Counts this process's handles where the platform tells them; 0 where it cannot.
unsigned handle_count() {
#ifdef _WIN32
  DWORD n = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &n)) return 0;
  return n;
#else
  return 0;
#endif
}

TEST(Heartbeat, AThousandStartsAndStopsLeaveNothingBehind) {
  unsigned handles_before = handle_count();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(CntlHelsGo(), 1);
    ASSERT_EQ(CntlHelsEnd(), 1);
    ASSERT_EQ(DspHelsGo(i % 5), 1);
    ASSERT_EQ(DspHelsEnd(), 1);
  }
  unsigned handles_after = handle_count();
  if (handles_before != 0) {
    EXPECT_LE(handles_after, handles_before + 2);
  }
#ifndef _WIN32
  unsigned events = 1, threads = 1, running = 1;
  EXPECT_TRUE(wait_until([&] {
    capwin_test_sync_counts(&events, &threads, &running);
    return events == 0 && threads == 0 && running == 0;
  }));
  EXPECT_EQ(events, 0u);
  EXPECT_EQ(threads, 0u);
  EXPECT_EQ(running, 0u);
#endif
}

// A display process: opens the block, starts its heartbeat on ch, and waits for the control's
// heartbeats: 3 on every channel, then -1 at once.
CHILD_MAIN(display_heartbeat) {
  int first = arg(argv, 0), second = arg(argv, 1), ch = arg(argv, 2);
  if (!wait_until([&] { return Mapview_Open(first, second) == 0; })) return 10;
  if (DspHelsGo(ch) != 1) return 11;
  for (int n = 0; n < 5; ++n) {
    if (!wait_until([&] { return OpenMap_HelsRecv(n) == 3; }, 8000)) return 20 + n;
    if (OpenMap_HelsRecv(n) != -1) return 30 + n;
  }
  // Held until the control has seen this display's heartbeat.
  if (!wait_until([] { return OpenMap_GetBin(0, 0) == 1; })) return 12;
  DspHelsEnd();
  Mapview_Close(0, 0);
  return 0;
}

TEST(HeartbeatProcesses, EachSideReceivesThreeOnItsChannels) {
  Numbers n = coord_test::fresh_numbers();
  ASSERT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  ASSERT_EQ(Mapview_Open(n.first, n.second), 0);
  ASSERT_EQ(CntlHelsGo(), 1);
  for (int ch = 0; ch < 5; ++ch) EXPECT_EQ(OpenMap_HelsRecv(ch), -1) << "no heartbeat is sent at the start";
  Mapview_Close(0, 0);

  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("display_heartbeat", {str(n.first), str(n.second), "2"}, &pi));
  EXPECT_TRUE(wait_until([] { return Mapview_HelsRecv(2) == 3; }, 30000));
  EXPECT_EQ(Mapview_HelsRecv(2), -1);
  for (int ch : {0, 1, 3, 4}) EXPECT_EQ(Mapview_HelsRecv(ch), -1) << "channel " << ch;
  Mapview_SetBin(0, 0, 1);
  EXPECT_EQ(coord_test::finish_child(&pi), 0);
  EXPECT_EQ(CntlHelsEnd(), 1);
  Creat_Mapview_Cls();
}

TEST(Heartbeat, ReachesTheBlockOnlyOnceTheSideIsOpenAndFollowsANewChannel) {
  Numbers n = coord_test::fresh_numbers();
  ASSERT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  ASSERT_EQ(DspHelsGo(2), 1);  // the opener side is not open yet: the sends are refused
  Sleep(2500);
  EXPECT_EQ(Mapview_HelsRecv(2), -1);
  ASSERT_EQ(Mapview_Open(n.first, n.second), 0);
  EXPECT_TRUE(wait_until([] { return Mapview_HelsRecv(2) == 3; }, 8000));
  EXPECT_EQ(DspHelsEnd(), 1);
  EXPECT_EQ(DspHelsGo(4), 1);
  EXPECT_TRUE(wait_until([] { return Mapview_HelsRecv(4) == 3; }, 8000));
  EXPECT_EQ(Mapview_HelsRecv(2), -1);
  EXPECT_EQ(DspHelsEnd(), 1);
  Mapview_Close(0, 0);
  Creat_Mapview_Cls();
}

TEST(Heartbeat, AThreadThatOutlivesItsStopEndsLaterAndReleasesItsOwnEvents) {
  Numbers n = coord_test::fresh_numbers();
  ASSERT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  ASSERT_EQ(Mapview_Open(n.first, n.second), 0);
  // Holding the creator side's lock keeps the heartbeat thread inside its first send.
  EnterCriticalSection(&creator_side.lock);
  ASSERT_EQ(CntlHelsGo(), 1);
  Sleep(2300);
  EXPECT_EQ(CntlHelsEnd(), 1) << "the stop gives up after its 2,000 ms";
  ASSERT_EQ(CntlHelsGo(), 1) << "the record is free for a new start meanwhile";
  LeaveCriticalSection(&creator_side.lock);
  // The old thread finishes its send, finds its stop event signalled and ends.
  EXPECT_TRUE(wait_until([] { return OpenMap_HelsRecv(0) == 3; }, 5000));
  EXPECT_EQ(CntlHelsEnd(), 1);
#ifndef _WIN32
  unsigned events = 1, threads = 1, running = 1;
  EXPECT_TRUE(wait_until([&] {
    capwin_test_sync_counts(&events, &threads, &running);
    return events == 0 && threads == 0 && running == 0;
  }));
#endif
  Mapview_Close(0, 0);
  Creat_Mapview_Cls();
}

}  // namespace
