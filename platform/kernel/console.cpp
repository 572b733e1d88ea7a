// The console calls: the standard handles over descriptors 0 to 2, the terminal test of
// GetConsoleMode, console control handlers over SIGINT, SIGTERM and SIGHUP, and ExitProcess.
//
// Method for the control handlers: the signal handler only writes the signal's number into a
// pipe (all it may do); one thread reads the pipe and starts a thread per event that calls the
// handlers, as Windows starts one for each event, so that a handler that waits does not hold up
// the next Ctrl-C.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "capwin/kernel.h"
#include "kernel/files.h"
#include "kernel/sharing.h"

namespace capwin {
namespace {

struct ControlHandlers {
  std::mutex lock;
  std::vector<PHANDLER_ROUTINE> handlers;  // in the order added
  bool ignore_ctrl_c = false;
  bool installed = false;
  int pipe_read = -1, pipe_write = -1;
};

ControlHandlers &control() {
  // Never destroyed: an event thread may still run while static destructors do.
  static ControlHandlers *c = new ControlHandlers;
  return *c;
}

void on_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  ssize_t put = write(control().pipe_write, &byte, 1);
  (void)put;  // a full pipe already holds events enough
  errno = saved;
}

// The signal's default action, which ends the process as the signal would have.
[[noreturn]] void end_by(int sig) {
  std::fflush(nullptr);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void dispatch(int sig) {
  const DWORD event = sig == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
  std::vector<PHANDLER_ROUTINE> handlers;
  {
    ControlHandlers &c = control();
    std::lock_guard<std::mutex> hold(c.lock);
    if (event == CTRL_C_EVENT && c.ignore_ctrl_c) return;
    handlers = c.handlers;
  }
  bool handled = false;
  for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) handled = (*it)(event) != FALSE;
  if (!handled || event == CTRL_CLOSE_EVENT) end_by(sig);
}

void read_events(int fd) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = read(fd, &byte, 1);
    if (got == 1) {
      std::thread(dispatch, static_cast<int>(byte)).detach();
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// Under the lock: the pipe, its reader and the signal handlers, once.
bool install(ControlHandlers &c) {
  if (c.installed) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  c.pipe_read = fds[0];
  c.pipe_write = fds[1];
  std::thread(read_events, c.pipe_read).detach();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  c.installed = true;
  return true;
}

}  // namespace
}  // namespace capwin

using namespace capwin;

CAPWIN_API HANDLE WINAPI GetStdHandle(DWORD which) {
  static std::mutex lock;
  static HANDLE handles[3] = {nullptr, nullptr, nullptr};
  int fd = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : which == STD_ERROR_HANDLE ? 2 : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard<std::mutex> hold(lock);
  // A handle closed by its owner is made again for the descriptor's next user.
  if (handles[fd] != nullptr && !file_from_handle(handles[fd])) handles[fd] = nullptr;
  if (handles[fd] == nullptr && fcntl(fd, F_GETFD) != -1) {
    const unsigned access = fd == 0 ? kAccessRead : kAccessWrite;
    handles[fd] = handle_insert(std::make_shared<FileObject>(fd, access));
  }
  SetLastError(ERROR_SUCCESS);
  return handles[fd];
}

CAPWIN_API BOOL WINAPI GetConsoleMode(HANDLE console, LPDWORD mode) {
  std::shared_ptr<FileObject> file = file_from_handle(console);
  if (!file) return FALSE;
  if (mode == nullptr || !isatty(file->fd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *mode = file->fd == 0 ? (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)
                        : (ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  return TRUE;
}

CAPWIN_API BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  ControlHandlers &c = control();
  std::lock_guard<std::mutex> hold(c.lock);
  if (handler == nullptr) {
    c.ignore_ctrl_c = add != FALSE;
    return TRUE;
  }
  if (add) {
    if (!install(c)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    c.handlers.push_back(handler);
    return TRUE;
  }
  for (auto it = c.handlers.rbegin(); it != c.handlers.rend(); ++it) {
    if (*it == handler) {
      c.handlers.erase(std::next(it).base());
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

CAPWIN_API void WINAPI ExitProcess(UINT code) {
  std::fflush(nullptr);
  _exit(static_cast<int>(code));
}
