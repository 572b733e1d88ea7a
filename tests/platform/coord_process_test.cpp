// CreateProcessA: the Windows splitting of the command line, a missing program, exit codes,
// waiting on and ending a process, and a child in a console of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coord_support.h"
#include "test_support.h"

namespace {

// Writes its arguments, one a line, into the file named first.
CHILD_MAIN(echo_args) {
  // The loop starts at 1 because argv[0] is the first argument after the child's name, here the
  // output file, not a program path. Binary mode keeps each "\n" a single byte, which is how
  // lines_of reads it back.
  std::ofstream out(argv[0], std::ios::binary);
  for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  return 0;
}

CHILD_MAIN(exit_with) { return std::atoi(argv[0]); }

// It has no way out of its loop, so the process lasts until something ends it from outside.
CHILD_MAIN(sleep_forever) {
  for (;;) Sleep(1000);
}

// The newline that ends the last line adds no empty entry, and a file that cannot be opened gives
// an empty list, so a child that wrote nothing shows up as a mismatch.
std::vector<std::string> lines_of(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Returns false only if the process could not be started, and then leaves *exit_code untouched. A
// wait that runs past 60 seconds is a non-fatal failure, so the handles are still closed and the
// caller goes on.
bool run_line(const std::string &line, DWORD flags, DWORD *exit_code) {
  // CreateProcessA takes the command line through a non-const pointer, so it gets a writable copy
  // with its own terminator.
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // With a null application name, the program is taken from the start of the command line itself.
  if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) return false;
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  GetExitCodeProcess(pi.hProcess, exit_code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

TEST(CreateProcess, SplitsTheCommandLineByTheWindowsRules) {
  struct Case {
    const char *tail;
    std::vector<std::string> args;
  };
  // Backslashes count as escapes only before a quote. In the fourth case the line holds a\\"b c":
  // the two backslashes become one and the quote opens a quoted part, giving a\b c. In the fifth,
  // a\"b has a single backslash, so the quote is literal. In the third, a\b stays as it is.
  const Case cases[] = {
      {"plain two", {"plain", "two"}},
      {"\"with blank\" x", {"with blank", "x"}},
      {"a\\b", {"a\\b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"\"tab\tinside\"", {"tab\tinside"}},
      {"  spaced   out  ", {"spaced", "out"}},
      {"\"unclosed quote runs", {"unclosed quote runs"}},
  };
  test_support::ScratchDir dir;
  int i = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tail);
    // Each case writes to a file of its own, so output left by an earlier case cannot pass for
    // this one's.
    std::string file = dir.file("args" + std::to_string(i++));
    std::string line = "\"" + test_support::self_path() + "\" --child echo_args " + coord_test::quote(file) + " " + c.tail;
    DWORD code = 1;
    ASSERT_TRUE(run_line(line, 0, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(lines_of(file), c.args);
  }
}

TEST(CreateProcess, AMissingProgramIsFileNotFound) {
  char line[] = "no-such-program-for-capwin-tests argument";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // A marker value first, so that the error read below must have been set by the failing call.
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(CreateProcess, TheHandleGivesTheExitCodeAlsoInANewConsole) {
  // The cast gives both list elements the type unsigned, without which the braced list has no
  // single element type to deduce.
  for (DWORD flags : {0u, static_cast<unsigned>(CREATE_NEW_CONSOLE)}) {
    std::string line = "\"" + test_support::self_path() + "\" --child exit_with 37";
    DWORD code = 0;
    ASSERT_TRUE(run_line(line, flags, &code));
    EXPECT_EQ(code, 37u);
  }
}

TEST(CreateProcess, TerminateProcessEndsItWithTheGivenCode) {
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("sleep_forever", {}, &pi));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(pi.hProcess, 5));
  // TerminateProcess may return before the process is gone, so the exit code is read only after
  // this wait; until then it could still be STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 5u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

#ifndef _WIN32
// Natively, with shell scripts for programs: an unquoted program path with a blank is tried one
// blank-separated prefix after another, and the first that names a program wins.
TEST(CreateProcess, UnquotedProgramPathsAreTriedPrefixByPrefix) {
  test_support::ScratchDir dir;
  std::filesystem::create_directories(dir.file("a b"));
  // The script's one command creates an empty mark file, so the mark's existence tells which
  // program ran. It needs the execute bit, which owner_all includes.
  auto script = [&](const std::string &path, const std::string &mark) {
    std::ofstream(path) << "#!/bin/sh\n: > '" << dir.file(mark) << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  script(dir.file("a b/prog"), "long");
  DWORD code = 1;
  ASSERT_TRUE(run_line(dir.file("a b/prog") + " x", 0, &code));
  EXPECT_TRUE(test_support::file_exists(dir.file("long")));
  // Now the prefix ending in "a" names a program too, beside the directory "a b", and it is tried
  // before the longer path.
  script(dir.file("a"), "short");
  ASSERT_TRUE(run_line(dir.file("a b/prog") + " x", 0, &code));
  EXPECT_TRUE(test_support::file_exists(dir.file("short"))) << "the shorter prefix names a program first";
  // The mark from the first run has to go, or the last check would pass without the quoted run.
  std::filesystem::remove(dir.file("long"));
  ASSERT_TRUE(run_line("\"" + dir.file("a b/prog") + "\" x", 0, &code));
  EXPECT_TRUE(test_support::file_exists(dir.file("long"))) << "a quoted name is taken whole";
}
#endif

// Its own command line, as GetCommandLineA gives it, into the file named first.
CHILD_MAIN(own_line) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the process exits.
  std::ofstream(argv[0], std::ios::binary) << GetCommandLineA();
  return 0;
}

TEST(GetCommandLine, HoldsTheArgumentsThatStartedTheProcess) {
  test_support::ScratchDir dir;
  std::string file = dir.file("line");
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(coord_test::start_child("own_line", {file, "VELDOR=17", "two words"}, &pi));
  ASSERT_EQ(coord_test::finish_child(&pi), 0);
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(line.find(" --child own_line "), std::string::npos) << line;
  EXPECT_NE(line.find(" VELDOR=17 \"two words\""), std::string::npos) << line;
}

}  // namespace
