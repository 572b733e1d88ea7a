/*
 * Starts helper processes and shell commands for tests and supplies the small tools around them.
 * start_child runs this same executable again with --child and a name; each successful start must
 * be followed by finish_child or kill_child, which close both handles and clear the structure.
 * run_shell builds on finish_child, and run_as and other_user build on run_shell, so a shell
 * command reports back only through its exit code or a file.
 */
#include "coord_support.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support.h"

namespace coord_test {

std::string quote(const std::string &arg) {
  // An empty argument must still get quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special only in front of a quote. One backslash and a quote become three
    // backslashes and a quote, while a backslash before another character stays single.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so that the closing quote is not taken as escaped.
  out.append(slashes * 2, '\\');
  return out + "\"";
}

bool start_child(const std::string &name, const std::vector<std::string> &args, PROCESS_INFORMATION *pi,
                 DWORD flags) {
  std::string line = "\"" + test_support::self_path() + "\" --child " + quote(name);
  for (const auto &a : args) line += " " + quote(a);
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  *pi = PROCESS_INFORMATION{};
  return CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, pi) != FALSE;
}

// Gives the child's exit code, or -1 after a timeout; the 99 passed to TerminateProcess is not
// returned.
int finish_child(PROCESS_INFORMATION *pi, DWORD ms) {
  int result = -1;
  if (WaitForSingleObject(pi->hProcess, ms) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(pi->hProcess, &code);
    result = static_cast<int>(code);
  } else {
    TerminateProcess(pi->hProcess, 99);
    WaitForSingleObject(pi->hProcess, 10000);
  }
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  *pi = PROCESS_INFORMATION{};
  return result;
}

void kill_child(PROCESS_INFORMATION *pi) {
  TerminateProcess(pi->hProcess, 9);
  WaitForSingleObject(pi->hProcess, 10000);
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  *pi = PROCESS_INFORMATION{};
}

Numbers fresh_numbers() {
  static std::atomic<int> counter{0};
  // The first number depends on the process and the second on the call, so tests running in
  // parallel rarely meet. Process 1234567 gets 434567 + 100 = 434667.
  int first = 100 + static_cast<int>(GetCurrentProcessId() % 800000);
  return {first, 1 + counter++};
}

std::string str(int n) { return std::to_string(n); }

bool wait_until(const std::function<bool()> &done, DWORD ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    // The condition is tried once more at the deadline, as it may have come true since the last
    // look.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TextWindow::TextWindow() { hwnd = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 200, 40, nullptr, nullptr, nullptr, nullptr); }
TextWindow::~TextWindow() {
  if (hwnd) DestroyWindow(hwnd);
}
std::string TextWindow::text() const {
  // The length leaves out the terminator, so the buffer is one longer and is cut back to the count
  // actually copied.
  int n = GetWindowTextLengthA(hwnd);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowTextA(hwnd, s.data(), n + 1);
  s.resize(static_cast<size_t>(got < 0 ? 0 : got));
  return s;
}
void TextWindow::set(const char *text) const { SetWindowTextA(hwnd, text); }

int run_shell(const std::string &command) {
  std::string line = "/bin/sh -c " + quote(command);
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  return finish_child(&pi);
}

bool other_user(OtherUser *user, std::string *why) {
#ifdef _WIN32
  *why = "no second local user is made on Windows";
  return false;
#else
  static const char kName[] = "capsupport-other";
  if (run_shell("test \"$(id -u)\" = 0") != 0) {
    *why = "a second local user can be made only as root";
    return false;
  }
  // Test executables run in parallel and useradd refuses while another holds its lock: retry.
  const std::string make = std::string("id -u ") + kName + " >/dev/null 2>&1 || useradd --system --no-create-home " +
                           "--shell /usr/sbin/nologin " + kName;
  bool made = false;
  for (int attempt = 0; attempt < 50 && !made; ++attempt) {
    made = run_shell(make) == 0;
    if (!made) Sleep(200);
  }
  test_support::ScratchDir dir;
  // The uid travels through a file because run_shell returns just the exit code.
  const std::string file = dir.file("uid");
  if (!made || run_shell(std::string("id -u ") + kName + " > " + shell_quote(file)) != 0) {
    *why = "useradd could not make the second local user";
    return false;
  }
  auto bytes = test_support::read_file(file);
  user->name = kName;
  user->uid = std::atoi(std::string(bytes.begin(), bytes.end()).c_str());
  return user->uid > 0;
#endif
}

std::string shell_quote(const std::string &s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run_as(const OtherUser &user, const std::string &command) {
  // The command is quoted for the outer shell here, and run_shell then quotes the whole line again
  // for the process call.
  return run_shell("exec setpriv --reuid=" + user.name + " --regid=" + user.name + " --clear-groups /bin/sh -c " +
                   shell_quote(command));
}

}  // namespace coord_test
