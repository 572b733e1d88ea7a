// The elapsed-time clocks. Natively capwin's test clock sets the local time, so the arithmetic
// is tested across midnight, month and year ends without waiting; the cases that need a
// process whose clocks were never touched run in a child.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "coord_support.h"
#ifndef _WIN32
#include "capwin_test.h"
#endif

namespace {

bool looks_elapsed(const std::string &text) {
  int h, m, s;
  char tail[8] = {0};
  return text.size() >= 16 && std::sscanf(text.c_str(), "%6d:%2d:%2d %3s", &h, &m, &s, tail) == 4 &&
         std::strcmp(tail, "Sec") == 0;
}

// Scenarios on clocks nobody has touched yet; each returns 0 when all went as expected.
CHILD_MAIN(fresh_clocks) {
  coord_test::TextWindow w, w2;
  w.set("keep");
  w2.set("keep");
  int scenario = argv[0][0] - '0';
  if (scenario == 0) {
    if (Date_Now(0, w.hwnd) != 0 || w.text() != "keep") return 10;
    Date_Init();
    if (Date_Now(0, w.hwnd) != 0 || w.text() != "keep") return 11;
    return 0;
  }
  if (scenario == 1) {  // the first Date_Start starts the whole group, whichever clock it names
    if (Date_Start(3, w.hwnd) != 1 || w.text().size() != 19) return 20;
    if (Date_Now(1, w2.hwnd) < 0 || !looks_elapsed(w2.text())) return 21;
    w2.set("keep");
    if (Date_Now(5, w2.hwnd) != 0 || w2.text() != "keep") return 22;
    return 0;
  }
  if (scenario == 2) {  // ... but never clock 5
    if (Date_Start(5, w.hwnd) != 1 || w.text().size() != 19) return 30;
    if (Date_Now(5, w2.hwnd) != 0 || w2.text() != "keep") return 31;
    if (Date_Start(5, w.hwnd) != 1) return 32;
    if (Date_Now(5, w2.hwnd) < 0 || !looks_elapsed(w2.text())) return 33;
    return 0;
  }
  return 99;
}

TEST(Clocks, UntouchedClocksInAFreshProcess) {
  for (const char *scenario : {"0", "1", "2"}) {
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(coord_test::start_child("fresh_clocks", {scenario}, &pi));
    EXPECT_EQ(coord_test::finish_child(&pi), 0) << "scenario " << scenario;
  }
}

TEST(Clocks, ClockNumbersOutsideTheTableLeaveTheWindowAlone) {
  coord_test::TextWindow w;
  w.set("keep");
  EXPECT_EQ(Date_Start(6, w.hwnd), 0);
  EXPECT_EQ(Date_Start(-1, w.hwnd), 0);
  EXPECT_EQ(Date_Now(6, w.hwnd), 0);
  EXPECT_EQ(Date_Now(-1, w.hwnd), 0);
  EXPECT_EQ(w.text(), "keep");
}

#ifndef _WIN32
SYSTEMTIME at(int y, int mo, int d, int h, int mi, int s) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(mo);
  t.wDay = static_cast<WORD>(d);
  t.wHour = static_cast<WORD>(h);
  t.wMinute = static_cast<WORD>(mi);
  t.wSecond = static_cast<WORD>(s);
  return t;
}

class ClocksAtSetTimes : public ::testing::Test {
 protected:
  // A clock started at one local time and read at another: what it returns and shows.
  struct Case {
    const char *what;
    SYSTEMTIME start, now;
    int32_t seconds;
    const char *text;
  };
  void TearDown() override { capwin_test_set_clock(nullptr, 0); }
  void set(const SYSTEMTIME &t) { capwin_test_set_clock(&t, 0); }
  // The start shows as the local start time; the reading as the case says.
  void run_case(const Case &c) {
    SCOPED_TRACE(c.what);
    coord_test::TextWindow w, w2;
    set(c.start);
    ASSERT_EQ(Date_Start(0, w.hwnd), 1);
    char shown[48];
    std::snprintf(shown, sizeof shown, "%04d/%02d/%02d %02d:%02d:%02d", c.start.wYear, c.start.wMonth, c.start.wDay,
                  c.start.wHour, c.start.wMinute, c.start.wSecond);
    EXPECT_EQ(w.text(), shown);
    set(c.now);
    w2.set("before");
    EXPECT_EQ(Date_Now(0, w2.hwnd), c.seconds);
    EXPECT_EQ(w2.text(), c.text);
  }
};

TEST_F(ClocksAtSetTimes, ElapsedTimeAcrossDayMonthAndYearEnds) {
  const Case cases[] = {
      {"same day", at(2024, 3, 5, 10, 0, 0), at(2024, 3, 5, 10, 1, 5), 65, "     0:01:05 Sec"},
      {"same second", at(2024, 3, 5, 10, 0, 0), at(2024, 3, 5, 10, 0, 0), 0, "     0:00:00 Sec"},
      {"midnight", at(2024, 3, 5, 23, 59, 50), at(2024, 3, 6, 0, 0, 10), 20, "     0:00:20 Sec"},
      {"end of September", at(2024, 9, 30, 12, 0, 0), at(2024, 10, 1, 12, 0, 0), 86400, "    24:00:00 Sec"},
      {"leap February", at(2024, 2, 28, 12, 0, 0), at(2024, 3, 1, 12, 0, 0), 172800, "    48:00:00 Sec"},
      {"plain February", at(2023, 2, 28, 12, 0, 0), at(2023, 3, 1, 12, 0, 0), 86400, "    24:00:00 Sec"},
      {"year end", at(2023, 12, 31, 23, 0, 0), at(2024, 1, 1, 1, 0, 0), 7200, "     2:00:00 Sec"},
      {"after day 366", at(2024, 12, 31, 0, 0, 0), at(2025, 1, 1, 0, 0, 0), 86400, "    24:00:00 Sec"},
      {"century year counts as leap", at(1900, 2, 28, 0, 0, 0), at(1900, 3, 1, 0, 0, 0), 172800, "    48:00:00 Sec"},
      {"three year ends", at(2020, 1, 1, 0, 0, 0), at(2023, 1, 1, 0, 0, 0), 94694400, " 26304:00:00 Sec"},
      {"beyond 32 bits is held", at(1900, 1, 1, 0, 0, 0), at(2100, 1, 1, 0, 0, 0), 2147483647, "596523:14:07 Sec"},
      {"set back an hour", at(2024, 3, 5, 10, 0, 0), at(2024, 3, 5, 9, 0, 0), 0, ""},
      {"set back a day", at(2024, 3, 5, 10, 0, 0), at(2024, 3, 4, 11, 0, 0), 0, ""},
      {"set back a year", at(2024, 3, 5, 10, 0, 0), at(2023, 12, 31, 10, 0, 0), 0, ""},
  };
  for (const Case &c : cases) run_case(c);
}

// A zone with daylight-saving time (central European rules, written out so that no zone data
// is needed); the test clock sets the local time, and the clocks count real time across both
// changes while the window shows the local start.
TEST_F(ClocksAtSetTimes, DaylightSavingChangesPutNoHourIntoOrOutOfAClock) {
  const char *old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const Case cases[] = {
      // 02:00 CET becomes 03:00 CEST: 01:50 to 03:10 local is 20 minutes.
      {"spring forward", at(2024, 3, 31, 1, 50, 0), at(2024, 3, 31, 3, 10, 0), 1200, "     0:20:00 Sec"},
      // 03:00 CEST becomes 02:00 CET: 01:30 to 03:30 local is three hours.
      {"fall back", at(2024, 10, 27, 1, 30, 0), at(2024, 10, 27, 3, 30, 0), 10800, "     3:00:00 Sec"},
      {"a day across the spring change", at(2024, 3, 30, 12, 0, 0), at(2024, 3, 31, 12, 0, 0), 82800,
       "    23:00:00 Sec"},
  };
  for (const Case &c : cases) run_case(c);
  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(ClocksAtSetTimes, StartRestartsAndInitResetsOnlyTheGroup) {
  coord_test::TextWindow w;
  set(at(2024, 3, 5, 10, 0, 0));
  Date_Start(0, w.hwnd);
  Date_Start(5, w.hwnd);
  set(at(2024, 3, 5, 10, 0, 30));
  Date_Start(0, w.hwnd);  // restarts clock 0 from now
  set(at(2024, 3, 5, 10, 1, 0));
  EXPECT_EQ(Date_Now(0, w.hwnd), 30);
  EXPECT_EQ(Date_Now(5, w.hwnd), 60);
  EXPECT_EQ(Date_Init(), 0);
  w.set("keep");
  EXPECT_EQ(Date_Now(0, w.hwnd), 0);
  EXPECT_EQ(w.text(), "keep");
  EXPECT_EQ(Date_Now(5, w.hwnd), 60) << "clock 5 goes on counting";
}
#endif

}  // namespace
