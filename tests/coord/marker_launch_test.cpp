// The instance marker between processes, starting programs, and the command-line number.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "coord_support.h"
#include "test_support.h"

using coord_test::arg;
using coord_test::Numbers;
using coord_test::str;
using coord_test::wait_until;

namespace {

TEST(ExecMarker, InOneProcess) {
  Numbers n = coord_test::fresh_numbers();
  EXPECT_EQ(EndExec_Set(), 0);
  EXPECT_EQ(Get_Exec_Mode(n.first, n.second), 0);
  EXPECT_EQ(StartExec_Set(n.first, n.second), 0);
  EXPECT_EQ(StartExec_Set(n.first, n.second), 1);
  EXPECT_EQ(Get_Exec_Mode(n.first, n.second), 1);
  EXPECT_EQ(Get_Exec_Mode(n.first, n.second + 1), 0);
  EXPECT_EQ(EndExec_Set(), 0);
  EXPECT_EQ(Get_Exec_Mode(n.first, n.second), 0);
}

// Marks itself, waits for the test's signal marker, drops its marker and waits until the
// signal goes.
CHILD_MAIN(marker_cycle) {
  int first = arg(argv, 0), second = arg(argv, 1);
  StartExec_Set(first, second);
  if (!wait_until([&] { return Get_Exec_Mode(first, second + 1000) == 1; })) return 10;
  EndExec_Set();
  if (!wait_until([&] { return Get_Exec_Mode(first, second + 1000) == 0; })) return 11;
  return 0;
}

CHILD_MAIN(marker_hold) {
  StartExec_Set(arg(argv, 0), arg(argv, 1));
  for (;;) Sleep(1000);
}

TEST(ExecMarker, SeenFromAnotherProcessUntilItIsDropped) {
  Numbers n = coord_test::fresh_numbers();
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("marker_cycle", {str(n.first), str(n.second)}, &pi));
  EXPECT_TRUE(wait_until([&] { return Get_Exec_Mode(n.first, n.second) == 1; }));
  EXPECT_EQ(Get_Exec_Mode(n.first, n.second + 1), 0);
  char signal[64];
  std::snprintf(signal, sizeof signal, "VELDOR-VER%03d-%03d", n.first, n.second + 1000);
  HANDLE s = CreateMutexA(nullptr, FALSE, signal);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(wait_until([&] { return Get_Exec_Mode(n.first, n.second) == 0; }));
  CloseHandle(s);
  EXPECT_EQ(coord_test::finish_child(&pi), 0);
}

TEST(ExecMarker, AKilledHolderLeavesNoMarker) {
  Numbers n = coord_test::fresh_numbers();
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("marker_hold", {str(n.first), str(n.second)}, &pi));
  ASSERT_TRUE(wait_until([&] { return Get_Exec_Mode(n.first, n.second) == 1; }));
  coord_test::kill_child(&pi);
  EXPECT_TRUE(wait_until([&] { return Get_Exec_Mode(n.first, n.second) == 0; }, 5000));
  EXPECT_EQ(StartExec_Set(n.first, n.second), 0);
  EXPECT_EQ(Get_Exec_Mode(n.first, n.second), 1);
  EXPECT_EQ(EndExec_Set(), 0);
}

// Writes CmdDate_Get() of its own command line into the file named first.
CHILD_MAIN(cmddate) {
  std::ofstream out(argv[0]);
  out << CmdDate_Get();
  return 0;
}

TEST(CmdDate, ReadsTheNumberBehindTheKey) {
  struct Case {
    std::vector<std::string> args;  // after the output file
    int32_t expected;
  };
  const Case cases[] = {
      {{"VELDOR=123", "x"}, 123},
      {{"VELDOR=-5"}, -5},
      {{"VELDOR=", "12"}, 12},
      {{"VELDOR=abc"}, 0},
      {{"veldor=7"}, 0},
      {{"XVELDOR=7"}, 7},
      {{"VELDOR=99999999999"}, 2147483647},
      {{"VELDOR=-99999999999"}, -2147483647 - 1},
      {{"VELDOR=+42x"}, 42},
      {{"VELDOR=5", "VELDOR=6"}, 5},
      {{"nothing"}, 0},
  };
  test_support::ScratchDir dir;
  int i = 0;
  for (const Case &c : cases) {
    std::string file = dir.file("out" + std::to_string(i++));
    std::vector<std::string> args = {file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    PROCESS_INFORMATION pi;
    ASSERT_TRUE(coord_test::start_child("cmddate", args, &pi));
    ASSERT_EQ(coord_test::finish_child(&pi), 0);
    std::ifstream in(file);
    long long got = -1;
    in >> got;
    EXPECT_EQ(got, c.expected);
  }
}

// Creates the file named first, then ends.
CHILD_MAIN(touch) {
  std::ofstream out(argv[0]);
  out << "started";
  return 0;
}

TEST(ProcExec, StartsAProgramInItsOwnConsoleWithoutWaiting) {
  test_support::ScratchDir dir;
  std::string file = dir.file("started.txt");
  std::string line = "\"" + test_support::self_path() + "\" --child touch " + coord_test::quote(file);
  EXPECT_EQ(ProcExec(line.c_str()), 1);
  EXPECT_TRUE(wait_until([&] { return test_support::file_exists(file); }, 30000));
}

TEST(ProcExec, AProgramThatDoesNotExistGivesZero) {
  EXPECT_EQ(ProcExec("no-such-program-for-capsupport-tests --flag"), 0);
  EXPECT_EQ(ProcExec(""), 0);
  EXPECT_EQ(ProcExec(nullptr), 0);
}

TEST(RegEntrySet, ReturnsZeroAlsoWhenThePathCannotFit) {
#ifdef _WIN32
  // "/s" keeps the tool quiet; the library registers nothing here. (Natively the tool's name
  // may belong to some other program, which a test should not start.)
  EXPECT_EQ(RegEntrySet("/s no-such-library-for-capsupport-tests.dll"), 0);
#endif
  std::string too_long(1015, 'a');
  EXPECT_EQ(RegEntrySet(too_long.c_str()), 0);
  EXPECT_EQ(RegEntrySet(nullptr), 0);
}

}  // namespace
