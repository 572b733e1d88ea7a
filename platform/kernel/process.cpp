// Processes: CreateProcessA without a shell, the command line split by the Windows rules, a
// waitable handle, and a reaper thread per child so that no zombie is ever left, whether or
// not anybody waits on the handle. GetCommandLineA rebuilds this process's line.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "capwin/kernel.h"
#include "capwin/process.h"
#include "capwin/sync.h"
#include "kernel/errors.h"
#include "kernel/waitable.h"

extern char **environ;

namespace capwin {

// Splits a command line into arguments as the C runtime of a Windows program does.
std::vector<std::string> split_command_line(const std::string &line) {
  std::vector<std::string> args;
  size_t i = 0, n = line.size();
  while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= n) return args;
  // The program name: up to the closing quote when it starts with one, else up to white space;
  // no escapes.
  std::string first;
  if (line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') first += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && line[i] != ' ' && line[i] != '\t') first += line[i++];
  }
  args.push_back(first);
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          quoted = false;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

// Quotes one argument so that split_command_line gives it back.
std::string quote_argument(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

namespace {

std::string posix_path(std::string p) {
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

bool is_program(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Whether users other than the caller may write into st: others, or a group that is not the
// caller's own.
bool others_may_write(const struct stat &st) {
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != getegid());
}

bool owned_by_caller_or_root(const struct stat &st) { return st.st_uid == geteuid() || st.st_uid == 0; }

// Whether another user could have put this program where it is: the file, or the link that
// names it, belongs to somebody other than the caller or root, or others may write it; or its
// folder belongs to such a somebody, or others may write it without the sticky bit that keeps
// each user's files to their owner. Such a candidate is passed over, so that a prefix like
// "/tmp/my" of "/tmp/my tools/prog" never runs a program another user left there.
bool could_be_planted(const std::string &path) {
  struct stat link, file, folder;
  if (lstat(path.c_str(), &link) != 0 || stat(path.c_str(), &file) != 0) return true;
  if (!owned_by_caller_or_root(link) || !owned_by_caller_or_root(file) || others_may_write(file)) return true;
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (stat(dir.c_str(), &folder) != 0) return true;
  if (!owned_by_caller_or_root(folder)) return true;
  return others_may_write(folder) && (folder.st_mode & S_ISVTX) == 0;
}

bool is_trusted_program(const std::string &path) { return is_program(path) && !could_be_planted(path); }

// The file a program name stands for: as given when it holds a folder, else the first match
// along PATH; never one that another user could have planted. Empty when there is none.
std::string find_program(const std::string &name) {
  if (name.empty()) return {};
  std::string p = posix_path(name);
  if (p.find('/') != std::string::npos) return is_trusted_program(p) ? p : std::string();
  const char *path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + p;
    if (is_trusted_program(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// The program of a command line given without an application name: a quoted first token, or
// else the shortest blank-separated prefix that names an existing program.
std::string program_of(const std::string &line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos) return {};
  if (line[i] == '"') {
    size_t close = line.find('"', i + 1);
    return find_program(line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1));
  }
  size_t pos = i;
  for (;;) {
    size_t blank = line.find_first_of(" \t", pos);
    std::string found = find_program(line.substr(i, blank == std::string::npos ? std::string::npos : blank - i));
    if (!found.empty() || blank == std::string::npos) return found;
    pos = line.find_first_not_of(" \t", blank);
    if (pos == std::string::npos) return {};
  }
}

struct Child {
  pid_t pid = 0;
  bool ended = false;             // under wait_lock()
  DWORD exit_code = STILL_ACTIVE; // under wait_lock()
  bool terminated = false;        // TerminateProcess gave the code
  DWORD terminate_code = 0;
};

struct ChildHandle : Waitable {
  ChildHandle(std::shared_ptr<Child> c, bool thread) : Waitable(HandleKind::Process), child(std::move(c)), is_thread(thread) {}
  bool ready_locked(DWORD) override { return child->ended; }
  std::shared_ptr<Child> child;
  const bool is_thread;  // the stand-in for the child's main thread
};

// Learns of the child's end without reaping it (so that TerminateProcess, which checks `ended`
// under the lock, never signals a recycled process id), records it, then reaps.
void *reaper_main(void *arg) {
  std::unique_ptr<std::shared_ptr<Child>> holder(static_cast<std::shared_ptr<Child> *>(arg));
  std::shared_ptr<Child> child = *holder;
  siginfo_t info{};
  while (waitid(P_PID, child->pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> guard(wait_lock());
    child->ended = true;
    if (child->terminated)
      child->exit_code = child->terminate_code;
    else if (info.si_code == CLD_EXITED)
      child->exit_code = static_cast<DWORD>(info.si_status);
    else
      child->exit_code = 128u + static_cast<DWORD>(info.si_status);
  }
  wait_cv().notify_all();
  int status;
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

bool start_reaper(const std::shared_ptr<Child> &child) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 65536);
  auto *arg = new std::shared_ptr<Child>(child);
  pthread_t t;
  int err = pthread_create(&t, &attr, reaper_main, arg);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete arg;
    return false;
  }
  return true;
}

std::vector<std::string> environment_of(LPVOID block) {
  std::vector<std::string> env;
  if (!block) {
    for (char **e = environ; *e; ++e) env.emplace_back(*e);
    return env;
  }
  for (const char *p = static_cast<const char *>(block); *p; p += std::strlen(p) + 1) env.emplace_back(p);
  return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> out;
  for (auto &s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace
}  // namespace capwin

using namespace capwin;

BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                           DWORD flags, LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA, LPPROCESS_INFORMATION info) {
  if (application == nullptr && command_line == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string line = command_line ? command_line : "";
  std::string program = application ? posix_path(application) : program_of(line);
  if (application && !is_program(program)) program.clear();
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<std::string> args = split_command_line(line.empty() ? quote_argument(application) : line);
  if (args.empty()) args.push_back(program);
  std::vector<std::string> env = environment_of(environment);
  std::vector<char *> argv = pointers(args), envp = pointers(env);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  short spawn_flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (flags & (CREATE_NEW_CONSOLE | DETACHED_PROCESS)) {
    // A console of its own: a new session without the caller's terminal and its streams.
    spawn_flags |= POSIX_SPAWN_SETSID;
    for (int fd = 0; fd <= 2; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_setflags(&attr, spawn_flags);
  std::string dir = current_directory ? posix_path(current_directory) : std::string();
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    set_error_from_errno(err);
    if (err == ENOENT && !dir.empty()) SetLastError(ERROR_DIRECTORY);  // the folder to start in is missing
    return FALSE;
  }
  auto child = std::make_shared<Child>();
  child->pid = pid;
  if (!start_reaper(child)) {
    // Cannot watch it: end it rather than leave a zombie behind.
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  HANDLE process = handle_insert(std::make_shared<ChildHandle>(child, false));
  HANDLE thread = handle_insert(std::make_shared<ChildHandle>(child, true));
  if (info) {
    info->hProcess = process;
    info->hThread = thread;
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
  } else {
    CloseHandle(process);
    CloseHandle(thread);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

static std::shared_ptr<ChildHandle> process_handle(HANDLE h) {
  auto c = handle_get_as<ChildHandle>(h, HandleKind::Process);
  if (c && c->is_thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return c;
}

BOOL WINAPI GetExitCodeProcess(HANDLE h, LPDWORD exit_code) {
  auto c = process_handle(h);
  if (!c) return FALSE;
  std::lock_guard<std::mutex> guard(wait_lock());
  if (exit_code) *exit_code = c->child->ended ? c->child->exit_code : STILL_ACTIVE;
  return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE h, UINT exit_code) {
  auto c = process_handle(h);
  if (!c) return FALSE;
  std::lock_guard<std::mutex> guard(wait_lock());
  if (c->child->ended) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c->child->terminated = true;
  c->child->terminate_code = exit_code;
  kill(c->child->pid, SIGKILL);
  return TRUE;
}

LPSTR WINAPI GetCommandLineA(void) {
  static std::string *line = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto *out = new std::string;
    size_t start = 0;
    bool first = true;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      std::string arg = raw.substr(start, end - start);
      if (!first) *out += ' ';
      // The program name takes no escapes: quoted when it holds a blank.
      if (first)
        *out += arg.find_first_of(" \t") == std::string::npos && !arg.empty() ? arg : "\"" + arg + "\"";
      else
        *out += quote_argument(arg);
      first = false;
      start = end + 1;
    }
    return out;
  }();
  return line->data();
}
