#include "interrupt.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "cli.h"
#include "win.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace captool {
namespace {

constexpr DWORD kCloseGraceMs = 10000;

std::atomic<bool> interrupt_seen{false};
std::mutex callback_lock;
std::function<void()> callback;

BOOL WINAPI on_control(DWORD event) {
  if (interrupt_seen.exchange(true)) return FALSE;  // the second one: the default action ends the process
  std::function<void()> stop;
  {
    std::lock_guard<std::mutex> hold(callback_lock);
    stop = callback;
  }
  if (stop) stop();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends when this returns: the command's thread gets the time to end it first.
  Sleep(kCloseGraceMs);
  return TRUE;
}

}  // namespace

void catch_interrupts(std::function<void()> on_interrupt) {
  {
    std::lock_guard<std::mutex> hold(callback_lock);
    callback = std::move(on_interrupt);
  }
  static std::once_flag installed;
  std::call_once(installed, [] { SetConsoleCtrlHandler(on_control, TRUE); });
}

bool interrupted() { return interrupt_seen.load(); }

void end_interrupted() {
  std::fflush(nullptr);
  ExitProcess(kExitInterrupted);
  std::_Exit(kExitInterrupted);  // not reached: ExitProcess does not return
}

bool is_terminal(std::FILE *stream) {
  HANDLE h = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
#ifdef _WIN32
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 && !SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return false;
#endif
  return true;
}

}  // namespace captool
