#include "coord_support.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support.h"

namespace coord_test {

std::string quote(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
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
  int first = 100 + static_cast<int>(GetCurrentProcessId() % 800000);
  return {first, 1 + counter++};
}

std::string str(int n) { return std::to_string(n); }

bool wait_until(const std::function<bool()> &done, DWORD ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TextWindow::TextWindow() { hwnd = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 200, 40, nullptr, nullptr, nullptr, nullptr); }
TextWindow::~TextWindow() {
  if (hwnd) DestroyWindow(hwnd);
}
std::string TextWindow::text() const {
  int n = GetWindowTextLengthA(hwnd);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowTextA(hwnd, s.data(), n + 1);
  s.resize(static_cast<size_t>(got < 0 ? 0 : got));
  return s;
}
void TextWindow::set(const char *text) const { SetWindowTextA(hwnd, text); }

}  // namespace coord_test
