// Starting programs: ProcExec in a new console without waiting, and RegEntrySet, which runs the
// component registration tool on a path and waits a little for it.
#include <string.h>

#include "capsupport.h"

namespace {

constexpr DWORD kRegisterWaitMs = 2000;
constexpr size_t kRegisterCommandBytes = 1024;
// The longest command line the system accepts, with its NUL.
constexpr size_t kCommandLineBytes = 32768;

// Starts a command line as the Parts' launches do: no application name (the first token names
// the program), no inheritance, a new console, the caller's environment and folder, default
// start-up information. The line is copied into a writable buffer of the launcher's own, since
// the system may write into the line it is given.
bool start_command(const char *command_line, PROCESS_INFORMATION *pi) {
  if (command_line == nullptr) return false;
  size_t length = strlen(command_line);
  if (length >= kCommandLineBytes) return false;
  static char line[kCommandLineBytes];  // one launch at a time per process, on the caller's thread
  memcpy(line, command_line, length + 1);
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  memset(pi, 0, sizeof *pi);
  return CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si, pi) != FALSE;
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL ProcExec(const char *command_line) {
  PROCESS_INFORMATION pi;
  if (!start_command(command_line, &pi)) return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL RegEntrySet(const char *path) {
  static const char kTool[] = "regsvr32 ";
  char command[kRegisterCommandBytes];
  size_t tool = sizeof kTool - 1;
  size_t length = path ? strlen(path) : 0;
  // A path that does not fit with the tool's name and the NUL is not cut (that would register
  // some other file): nothing is started.
  if (path == nullptr || tool + length + 1 > sizeof command) return 0;
  memcpy(command, kTool, tool);
  memcpy(command + tool, path, length + 1);
  PROCESS_INFORMATION pi;
  if (start_command(command, &pi)) {
    WaitForSingleObject(pi.hProcess, kRegisterWaitMs);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  return 0;
}
