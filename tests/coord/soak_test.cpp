// A soak: one control and five display processes exchange sequence-numbered messages both ways
// and heartbeats for a bounded time (CAP_SOAK_SECONDS; a minute when CI is set, ten seconds
// otherwise). Every received value must be whole (its channel tag intact) and newer than the
// one received before it on that queue.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "coord_support.h"
#include "test_support.h"

using coord_test::Numbers;
using coord_test::str;

namespace {

// A CAP_SOAK_SECONDS that is not a number reads as 0: the send loops then end at once and the
// checks for at least one received message fail.
int soak_seconds() {
  if (const char *s = std::getenv("CAP_SOAK_SECONDS")) return std::atoi(s);
  return std::getenv("CI") ? 60 : 10;
}

// Checks one received value of a channel: -1 means none; otherwise seq * 8 + channel, with
// seq strictly above the last one seen.
struct Receiver {
  int channel;
  // last starts at 0 and senders count from 1, so the first message on a channel already passes as
  // newer.
  long long last = 0, received = 0, faults = 0;
  void take(int32_t v) {
    if (v == -1) return;
    // On channel 2, seq 5 travels as 5 * 8 + 2 = 42, and 42 % 8 = 2 and 42 / 8 = 5 give both back.
    // A repeated seq is a fault, a skipped one is not; a faulty value leaves last as it was.
    if (v % 8 != channel || v / 8 <= last) {
      ++faults;
      return;
    }
    last = v / 8;
    ++received;
  }
};

// Sleeps 1 ms on every 64th step only, so both sides run nearly flat out and their accesses
// overlap often.
struct Pacer {
  int n = 0;
  void step() {
    if (++n % 64 == 0) Sleep(1);
  }
};

CHILD_MAIN(soak_display) {
  int first = std::atoi(argv[0]), second = std::atoi(argv[1]), ch = std::atoi(argv[2]);
  int seconds = std::atoi(argv[3]);
  const char *report = argv[4];
  if (!coord_test::wait_until([&] { return Mapview_Open(first, second) == 0; })) return 10;
  DspHelsGo(ch);
  Receiver down{ch};
  long long sent = 0, heartbeats = 0, heartbeat_faults = 0;
  Pacer pace;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (int32_t seq = 1; std::chrono::steady_clock::now() < deadline; ++seq) {
    OpenMap_Send(ch, seq * 8 + ch);
    ++sent;
    down.take(OpenMap_Recv(ch));
    int32_t h = OpenMap_HelsRecv(ch);
    // A heartbeat reads as 3 and none waiting as -1; any other value counts as a fault.
    if (h == 3) ++heartbeats;
    else if (h != -1) ++heartbeat_faults;
    pace.step();
  }
  DspHelsEnd();
  Mapview_Close(0, 0);
  // The temporary stream closes at the end of this statement, so the report is complete before the
  // exit code is chosen, even for a run that fails.
  std::ofstream(report) << sent << " " << down.received << " " << heartbeats << "\n";
  if (down.faults || heartbeat_faults) return 20;
  // No heartbeat is sent at the start, so a run under 5 seconds is not required to have seen one.
  if (down.received == 0 || (seconds >= 5 && heartbeats == 0)) return 21;
  return 0;
}

TEST(Soak, OneControlAndFiveDisplays) {
  const int seconds = soak_seconds();
  Numbers n = coord_test::fresh_numbers();
  test_support::ScratchDir dir;
  ASSERT_EQ(Creat_Mapview_Opn(n.first, n.second), 0);
  ASSERT_EQ(CntlHelsGo(), 1);
  PROCESS_INFORMATION pi[5];
  for (int ch = 0; ch < 5; ++ch)
    ASSERT_TRUE(coord_test::start_child("soak_display", {str(n.first), str(n.second), str(ch), str(seconds),
                                                         dir.file("report" + str(ch))},
                                        &pi[ch]));
  std::vector<Receiver> up;
  for (int ch = 0; ch < 5; ++ch) up.push_back(Receiver{ch});
  long long sent = 0, heartbeats[5] = {0}, heartbeat_faults = 0;
  Pacer pace;
  // Each display counts its own seconds from when it has opened the block, so the two sides do not
  // stop at the same moment.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (int32_t seq = 1; std::chrono::steady_clock::now() < deadline; ++seq) {
    for (int ch = 0; ch < 5; ++ch) {
      Mapview_Send(ch, seq * 8 + ch);
      ++sent;
      up[ch].take(Mapview_Recv(ch));
      int32_t h = Mapview_HelsRecv(ch);
      if (h == 3) ++heartbeats[ch];
      else if (h != -1) ++heartbeat_faults;
    }
    pace.step();
  }
  // The displays are waited for before the heartbeat and the block go, so one that started late
  // still finds both.
  for (int ch = 0; ch < 5; ++ch) EXPECT_EQ(coord_test::finish_child(&pi[ch]), 0) << "display " << ch;
  EXPECT_EQ(CntlHelsEnd(), 1);
  Creat_Mapview_Cls();

  long long display_sent = 0, display_received = 0, display_heartbeats = 0;
  for (int ch = 0; ch < 5; ++ch) {
    // A report that is missing leaves zeros; these numbers feed only the printed summary, while
    // the display's own checks arrive as its exit code.
    std::ifstream in(dir.file("report" + str(ch)));
    long long s = 0, r = 0, h = 0;
    in >> s >> r >> h;
    display_sent += s;
    display_received += r;
    display_heartbeats += h;
    EXPECT_EQ(up[ch].faults, 0) << "channel " << ch;
    EXPECT_GT(up[ch].received, 0) << "channel " << ch;
    if (seconds >= 5) EXPECT_GT(heartbeats[ch], 0) << "channel " << ch;
  }
  EXPECT_EQ(heartbeat_faults, 0);
  long long control_received = 0;
  for (auto &r : up) control_received += r.received;
  // Received may be lower than sent without failing the test.
  std::printf("soak: %d s; down %lld sent, %lld received; up %lld sent, %lld received; heartbeats seen: control %lld, "
              "displays %lld\n",
              seconds, sent, display_received, display_sent, control_received,
              heartbeats[0] + heartbeats[1] + heartbeats[2] + heartbeats[3] + heartbeats[4], display_heartbeats);
}

}  // namespace
