// The instance marker between processes, starting programs, and the command-line number.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

// Two threads mark the process at once, or drop its marker at once: one marker handle is held,
// one of the marks says marked already, and once dropped the marker is gone for everybody.
TEST(ExecMarker, TwoThreadsAtOnceHoldOneMarker) {
  for (bool dropping : {false, true}) {
    for (int round = 0; round < 20; ++round) {
      Numbers n = coord_test::fresh_numbers();
      if (dropping) ASSERT_EQ(StartExec_Set(n.first, n.second), 0);
      std::atomic<int> waiting{2};
      int32_t results[2] = {-2, -2};
      auto caller = [&](int i) {
        waiting.fetch_sub(1);
        while (waiting.load() != 0) {
        }
        results[i] = dropping ? EndExec_Set() : StartExec_Set(n.first, n.second);
      };
      std::thread one(caller, 0), two(caller, 1);
      one.join();
      two.join();
      std::sort(results, results + 2);
      if (!dropping) {
        EXPECT_EQ(results[0], 0) << "round " << round;
        EXPECT_EQ(results[1], 1) << "round " << round << ": marked already";
        EXPECT_EQ(EndExec_Set(), 0);
      } else {
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(results[1], 0);
      }
      EXPECT_EQ(Get_Exec_Mode(n.first, n.second), 0) << (dropping ? "drops" : "marks") << ", round " << round;
    }
  }
}

// A marker whose name another kind of object holds cannot be made: said so, and the process is
// not marked, so that it can try again.
TEST(ExecMarker, AMarkerThatCannotBeMadeIsSaidSo) {
  Numbers n = coord_test::fresh_numbers();
  char name[64];
  std::snprintf(name, sizeof name, "VELDOR-VER%03d-%03d", n.first, n.second);
  HANDLE squat = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
  ASSERT_NE(squat, nullptr);
  EXPECT_EQ(StartExec_Set(n.first, n.second), 3);
  EXPECT_EQ(Get_Exec_Mode(n.first, n.second), 0);
  CloseHandle(squat);
  EXPECT_EQ(StartExec_Set(n.first, n.second), 0) << "not counted as marked: the next try makes it";
  EXPECT_EQ(Get_Exec_Mode(n.first, n.second), 1);
  EXPECT_EQ(EndExec_Set(), 0);
}

// Waits for the go signal (marker second + 1000), marks itself, writes the result into the file
// named third, and keeps the marker until the done signal (second + 2000); exits with the result.
CHILD_MAIN(marker_race) {
  int first = arg(argv, 0), second = arg(argv, 1);
  if (!wait_until([&] { return Get_Exec_Mode(first, second + 1000) == 1; }, 60000)) return 10;
  int32_t result = StartExec_Set(first, second);
  {
    std::ofstream out(argv[2]);
    out << result;
  }
  if (!wait_until([&] { return Get_Exec_Mode(first, second + 2000) == 1; }, 60000)) return 11;
  EndExec_Set();
  return result;
}

TEST(ExecMarker, OfInstancesStartingTogetherExactlyOneIsAlone) {
  test_support::ScratchDir dir;
  for (int round = 0; round < 3; ++round) {
    Numbers n = coord_test::fresh_numbers();
    PROCESS_INFORMATION pi[3];
    std::string files[3];
    for (int i = 0; i < 3; ++i) {
      files[i] = dir.file("r" + str(round) + "-" + str(i));
      ASSERT_TRUE(coord_test::start_child("marker_race", {str(n.first), str(n.second), files[i]}, &pi[i]));
    }
    char signal[64];
    std::snprintf(signal, sizeof signal, "VELDOR-VER%03d-%03d", n.first, n.second + 1000);
    HANDLE go = CreateMutexA(nullptr, FALSE, signal);
    ASSERT_NE(go, nullptr);
    for (auto &f : files) EXPECT_TRUE(wait_until([&] { return test_support::file_exists(f); }, 60000));
    std::snprintf(signal, sizeof signal, "VELDOR-VER%03d-%03d", n.first, n.second + 2000);
    HANDLE done = CreateMutexA(nullptr, FALSE, signal);
    ASSERT_NE(done, nullptr);
    int alone = 0, told_of_another = 0;
    for (auto &p : pi) {
      int code = coord_test::finish_child(&p);
      alone += code == 0;
      told_of_another += code == 2;
    }
    EXPECT_EQ(alone, 1) << "round " << round;
    EXPECT_EQ(told_of_another, 2) << "round " << round;
    CloseHandle(go);
    CloseHandle(done);
  }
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

std::string name_of(int thread, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "t%d-%d", thread, i);
  return name;
}

// Two threads launching at once: each program gets its own command line.
TEST(ProcExec, ThreadsLaunchingAtOnceEachStartTheirOwnLine) {
  test_support::ScratchDir dir;
  constexpr int kPerThread = 6;
  auto launch = [&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      std::string line = coord_test::quote(test_support::self_path());
      line += " --child touch " + coord_test::quote(dir.file(name_of(t, i)));
      EXPECT_EQ(ProcExec(line.c_str()), 1);
    }
  };
  std::thread a(launch, 0), b(launch, 1);
  a.join();
  b.join();
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < kPerThread; ++i) {
      std::string f = dir.file(name_of(t, i));
      EXPECT_TRUE(wait_until([&] { return test_support::file_exists(f); }, 60000)) << f;
    }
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

#ifndef _WIN32
// A stand-in for the registration tool, found first along PATH, writes the arguments it got:
// a path with blanks (or ending in a backslash) reaches it as one argument, quoted or not.
TEST(RegEntrySet, HandsThePathToTheToolAsOneArgument) {
  test_support::ScratchDir dir;
  const std::string tool = dir.file("regsvr32"), seen = dir.file("args.txt");
  {
    std::ofstream out(tool);
    out << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << seen << "'\n";
  }
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
  struct Case {
    std::string path, reaches;
  };
  const Case cases[] = {
      {"C:\\my libs\\cap codec.dll", "1|C:\\my libs\\cap codec.dll|"},
      {"\"C:\\my libs\\cap.dll\"", "1|C:\\my libs\\cap.dll|"},
      {"plain.dll", "1|plain.dll|"},
      {"C:\\odd folder\\", "1|C:\\odd folder\\|"},
  };
  for (const Case &c : cases) {
    std::remove(seen.c_str());
    EXPECT_EQ(RegEntrySet(c.path.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return test_support::file_exists(seen); })) << c.path;
    std::string got;
    EXPECT_TRUE(wait_until([&] {
      auto bytes = test_support::read_file(seen);
      got.assign(bytes.begin(), bytes.end());
      return got == c.reaches;
    })) << c.path << " reached the tool as " << got;
  }
  // A quote inside the path could only bring in more arguments: nothing is started.
  std::remove(seen.c_str());
  EXPECT_EQ(RegEntrySet("a.dll\" /u \"b.dll"), 0);
  Sleep(300);
  EXPECT_FALSE(test_support::file_exists(seen));
  setenv("PATH", old_path.c_str(), 1);
}
#endif

#ifdef _WIN32
// Marks that it ran in the file named by CAP_TEST_PLANTED_MARK.
CHILD_MAIN(planted) {
  std::ofstream out(std::getenv("CAP_TEST_PLANTED_MARK"));
  out << "ran";
  return 0;
}

// A regsvr32.exe left in the current folder: a bare "regsvr32" command line runs it, since the
// system looks in the current folder before its own, but the registration runs the system's tool.
TEST(RegEntrySet, RunsTheSystemsToolNotOneInTheCurrentFolder) {
  test_support::ScratchDir dir;
  const std::string self = test_support::self_path();
  const std::string beside = self.substr(0, self.find_last_of("\\/") + 1);
  ASSERT_TRUE(CopyFileA(self.c_str(), dir.file("regsvr32.exe").c_str(), TRUE));
  ASSERT_TRUE(CopyFileA((beside + "capjpeg.dll").c_str(), dir.file("capjpeg.dll").c_str(), TRUE));
  const std::string mark = dir.file("ran.txt");
  char old_folder[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, old_folder), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  SetEnvironmentVariableA("CAP_TEST_CHILD_AS", "planted");
  SetEnvironmentVariableA("CAP_TEST_PLANTED_MARK", mark.c_str());
  EXPECT_EQ(ProcExec("regsvr32 probe.dll"), 1);
  const bool plant_runs = wait_until([&] { return test_support::file_exists(mark); }, 30000);
  std::remove(mark.c_str());
  EXPECT_EQ(RegEntrySet("/s no-such-library-for-capsupport-tests.dll"), 0);
  Sleep(500);
  const bool registration_ran_plant = test_support::file_exists(mark);
  SetEnvironmentVariableA("CAP_TEST_CHILD_AS", nullptr);
  SetEnvironmentVariableA("CAP_TEST_PLANTED_MARK", nullptr);
  SetCurrentDirectoryA(old_folder);
  EXPECT_TRUE(plant_runs) << "the planted tool never ran, so the case shows nothing";
  EXPECT_FALSE(registration_ran_plant);
}
#endif

#ifndef _WIN32
// An unquoted program path with a blank: the Windows rule tries "/x/my" before "/x/my tools/prog".
// A prefix that another user could have planted is passed over; one that only the caller or
// root could have put there still wins, as on Windows.
TEST(ProcExec, AProgramAnotherUserCouldHavePlantedIsPassedOver) {
  coord_test::OtherUser other;
  std::string why;
  const bool have_other = coord_test::other_user(&other, &why);
  using coord_test::run_shell;
  using coord_test::shell_quote;
  test_support::ScratchDir scratch;
  struct Case {
    const char *what;
    const char *folder_mode;  // of the folder holding "my" and "my tools"
    const char *my_mode;      // of the program "my"
    bool my_by_other;         // "my" made by the second user
    const char *runs;         // which program writes the result
  };
  const Case cases[] = {
      {"another user's program in a sticky shared folder", "1777", "755", true, "prog"},
      {"a program others may write", "1777", "777", false, "prog"},
      {"a folder others may write, without the sticky bit", "777", "755", false, "prog"},
      {"a program only root could have put there", "755", "755", false, "my"},
  };
  int index = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.my_by_other && !have_other) {
      std::printf("skipped the case \"%s\": %s\n", c.what, why.c_str());
      continue;
    }
    const std::string folder = scratch.file("f" + str(index++)), result = folder + "-result";
    const std::string script = "#!/bin/sh\necho \"$(basename \"$0\")\" > " + shell_quote(result) + "\n";
    ASSERT_EQ(run_shell("mkdir -p " + shell_quote(folder + "/my tools") + " && printf '%s' " + shell_quote(script) +
                        " > " + shell_quote(folder + "/my tools/prog") + " && chmod 755 " +
                        shell_quote(folder + "/my tools/prog") + " && chmod " + c.folder_mode + " " + shell_quote(folder)),
              0);
    const std::string make_my = "printf '%s' " + shell_quote(script) + " > " + shell_quote(folder + "/my") + " && chmod " +
                                c.my_mode + " " + shell_quote(folder + "/my");
    ASSERT_EQ(c.my_by_other ? coord_test::run_as(other, make_my) : run_shell(make_my), 0);
    std::string line = folder + "/my tools/prog";
    EXPECT_EQ(ProcExec(line.c_str()), 1);
    std::string got;
    EXPECT_TRUE(wait_until([&] {
      auto bytes = test_support::read_file(result);
      got.assign(bytes.begin(), bytes.end());
      return !got.empty() && got.back() == '\n';
    })) << "nothing ran";
    EXPECT_EQ(got, std::string(c.runs) + "\n");
  }
}
#endif

}  // namespace
