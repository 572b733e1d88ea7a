// Elapsed-time clocks: six clocks, 0 to 4 a group that the first Date_Start starts together and
// Date_Init resets together, 5 on its own. They count on the calendar fields of the UTC system
// time, which does not jump when daylight-saving time begins or ends (the local time would put
// an hour into or out of a clock running across the change); the start shown in the window is
// the local time, as the operator reads the wall clock.
#include <stdio.h>

#include "capsupport.h"
#include "win.h"

namespace {

constexpr int kClocks = 6;
constexpr int kGroupClocks = 5;

struct DateClock {
  int32_t counting;        // 1 while the clock counts
  SYSTEMTIME start_time;   // UTC system time at the start
};

struct DateClockTable {
  DateClock clocks[kClocks];
  int32_t clocks_initialised;  // set by Date_Init or by the first Date_Start
};

DateClockTable clock_table{};

// The leap rule of the clocks: every year divisible by 4, century years included.
bool leap(int year) { return year % 4 == 0; }
int year_length(int year) { return leap(year) ? 366 : 365; }

int DayOfYear(int year, int month, int day) {
  static const int lengths[11] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};
  int d = day;
  // Months before `month`, never beyond November's entry (a month field above 12 adds no more).
  for (int m = 1; m < month && m <= 11; ++m) d += (m == 2 && leap(year)) ? 29 : lengths[m - 1];
  return d;
}

int seconds_of_day(const SYSTEMTIME &t) { return 3600 * t.wHour + 60 * t.wMinute + t.wSecond; }

// The elapsed seconds from start to now, or -1 when now lies before the start. Across more
// than one year boundary the lengths of all the years between are added, and a span beyond
// the 32-bit range is held at its limit.
int32_t elapsed_seconds(const SYSTEMTIME &start, const SYSTEMTIME &now) {
  int start_day = DayOfYear(start.wYear, start.wMonth, start.wDay);
  int now_day = DayOfYear(now.wYear, now.wMonth, now.wDay);
  if (start.wYear > now.wYear) return -1;
  int64_t days = now_day - start_day;
  for (int y = start.wYear; y < now.wYear; ++y) days += year_length(y);
  int64_t e = days * 86400 + seconds_of_day(now) - seconds_of_day(start);
  if (e < 0) return -1;
  return e > 2147483647 ? 2147483647 : static_cast<int32_t>(e);
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL Date_Init(void) {
  clock_table.clocks_initialised = 1;
  SYSTEMTIME now;
  GetSystemTime(&now);
  for (int i = 0; i < kGroupClocks; ++i) {
    clock_table.clocks[i].counting = 0;
    clock_table.clocks[i].start_time = now;
  }
  return 0;
}

extern "C" int32_t CAPSUPPORT_CALL Date_Start(int32_t clock_no, HWND window) {
  if (static_cast<uint32_t>(clock_no) >= kClocks) return 0;
  SYSTEMTIME now, shown;
  GetSystemTime(&now);
  GetLocalTime(&shown);
  if (!clock_table.clocks_initialised) {
    clock_table.clocks_initialised = 1;
    for (int i = 0; i < kGroupClocks; ++i) clock_table.clocks[i] = DateClock{1, now};
  } else {
    clock_table.clocks[clock_no] = DateClock{1, now};
  }
  char text[48];  // room for any WORD values, though the clock gives in-range ones
  snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", shown.wYear, shown.wMonth, shown.wDay, shown.wHour,
           shown.wMinute, shown.wSecond);
  SetWindowTextA(window, text);
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL Date_Now(int32_t clock_no, HWND window) {
  if (static_cast<uint32_t>(clock_no) >= kClocks || !clock_table.clocks_initialised ||
      !clock_table.clocks[clock_no].counting)
    return 0;
  SYSTEMTIME now;
  GetSystemTime(&now);
  int32_t e = elapsed_seconds(clock_table.clocks[clock_no].start_time, now);
  if (e < 0) {
    SetWindowTextA(window, "");
    return 0;
  }
  char text[32];
  snprintf(text, sizeof text, "%6d:%02d:%02d Sec", e / 3600, (e / 60) % 60, e % 60);
  SetWindowTextA(window, text);
  return e;
}
