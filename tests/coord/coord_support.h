// Helpers for the coordination tests: child processes that are this test executable, started
// through CreateProcessA so that they run beside the test (natively and under Wine alike),
// unique block numbers, polling with a deadline, and text windows.
#pragma once
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "capsupport.h"
#include "test_support.h"

namespace coord_test {

// Starts this executable as "--child NAME ARGS..." and returns at once; flags go to
// CreateProcessA. False when it could not be started.
bool start_child(const std::string &name, const std::vector<std::string> &args, PROCESS_INFORMATION *pi,
                 DWORD flags = 0);
// Waits for a started child (at most ms, then ends it) and closes its handles; its exit code,
// or -1 when it had to be ended.
int finish_child(PROCESS_INFORMATION *pi, DWORD ms = 120000);
// Ends a started child at once, waits for its end and closes its handles.
void kill_child(PROCESS_INFORMATION *pi);

// A pair of block or marker numbers that no other test run uses at the same time.
struct Numbers {
  int first;
  int second;
};
Numbers fresh_numbers();
std::string str(int n);

// Argument i of a child entry (CHILD_MAIN) read as a number.
inline int arg(char **argv, int i) { return std::atoi(argv[i]); }

// Calls done() until it is true or ms have passed; its last answer.
bool wait_until(const std::function<bool()> &done, DWORD ms = 20000);

// A STATIC window whose text the exports set; destroyed at the end of the test.
struct TextWindow {
  TextWindow();
  ~TextWindow();
  TextWindow(const TextWindow &) = delete;
  TextWindow &operator=(const TextWindow &) = delete;
  std::string text() const;
  void set(const char *text) const;
  HWND hwnd;
};

// The command line that started this process holds "VELDOR=" and friends: the quoted form of
// one argument for a Windows command line.
std::string quote(const std::string &arg);

// Runs a command through /bin/sh (natively) and waits for it; its exit code, -1 when it could
// not be run.
int run_shell(const std::string &command);

// A second local user, for what another user of the machine can do. Made once (useradd) when
// the tests run natively as root; false, with the reason, otherwise: the test then skips.
struct OtherUser {
  std::string name;
  int uid = -1;
};
bool other_user(OtherUser *user, std::string *why);
// A text as one word for /bin/sh.
std::string shell_quote(const std::string &s);
// Runs a command through /bin/sh as that user and waits; its exit code.
int run_as(const OtherUser &user, const std::string &command);

}  // namespace coord_test
