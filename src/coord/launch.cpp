// Starting programs: ProcExec in a new console without waiting, and RegEntrySet, which runs the
// component registration tool on a path and waits a little for it.
#include <stdlib.h>
#include <string.h>

#include "capsupport.h"

namespace {

constexpr DWORD kRegisterWaitMs = 2000;
constexpr size_t kRegisterCommandBytes = 1024;
// The longest command line the system accepts, with its NUL.
constexpr size_t kCommandLineBytes = 32768;

// Starts a command line as the library's launches do: no application name unless one is given
// (the first token names the program), no inheritance, a new console, the caller's environment and folder, default
// start-up information. The line is copied into a writable buffer of this call's own, since the
// system may write into the line it is given, and two threads may launch at once.
bool start_command(const char *application, const char *command_line, PROCESS_INFORMATION *pi) {
  if (command_line == nullptr) return false;
  size_t length = strlen(command_line);
  if (length >= kCommandLineBytes) return false;
  char *line = static_cast<char *>(malloc(length + 1));
  if (line == nullptr) return false;
  memcpy(line, command_line, length + 1);
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  memset(pi, 0, sizeof *pi);
  BOOL started = CreateProcessA(application, line, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si, pi);
  free(line);
  return started != FALSE;
}

// Appends path to the command as one argument: in double quotes, so that a blank in it neither
// splits it nor lets a prefix of it name another program's argument, with the backslashes
// before the closing quote doubled so that they stay backslashes. A path already in quotes is
// taken as the caller's quoting. False when it does not fit in `room` bytes with its NUL, or
// holds a quote of its own (no file name does; it could only smuggle in more arguments).
bool append_quoted_path(char *out, size_t room, const char *path) {
  size_t length = strlen(path);
  if (length >= 2 && path[0] == '"' && path[length - 1] == '"') {
    ++path;
    length -= 2;
  }
  if (memchr(path, '"', length) != nullptr) return false;
  size_t trailing = 0;
  while (trailing < length && path[length - 1 - trailing] == '\\') ++trailing;
  if (length + trailing + 3 > room) return false;
  *out++ = '"';
  memcpy(out, path, length);
  out += length;
  memset(out, '\\', trailing);
  out += trailing;
  *out++ = '"';
  *out = '\0';
  return true;
}

// The registration tool's own file. On Windows a bare "regsvr32" is searched for in the
// program's and the current folder before the system folder, so a regsvr32.exe left in the
// current folder (a camera's capture folder, say) would run in its place: the tool is named by
// its path in the system folder instead. Null (the search of the command's first token) where
// the system has no such folder, and natively, where the search follows PATH alone.
const char *registration_tool(char *out, size_t room) {
#if defined(_WIN32)
  static const char kFile[] = "\\regsvr32.exe";
  UINT length = GetSystemDirectoryA(out, static_cast<UINT>(room));
  if (length == 0 || length + sizeof kFile > room) return nullptr;
  memcpy(out + length, kFile, sizeof kFile);
  return out;
#else
  (void)out;
  (void)room;
  return nullptr;
#endif
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL ProcExec(const char *command_line) {
  PROCESS_INFORMATION pi;
  if (!start_command(nullptr, command_line, &pi)) return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 1;
}

extern "C" int32_t CAPSUPPORT_CALL RegEntrySet(const char *path) {
  static const char kTool[] = "regsvr32 ";
  char command[kRegisterCommandBytes];
  size_t tool = sizeof kTool - 1;
  // A path that does not fit with the tool's name, its quotes and the NUL is not cut (that would
  // register some other file): nothing is started.
  if (path == nullptr) return 0;
  memcpy(command, kTool, tool);
  if (!append_quoted_path(command + tool, sizeof command - tool, path)) return 0;
  char tool_path[MAX_PATH + 16];
  PROCESS_INFORMATION pi;
  if (start_command(registration_tool(tool_path, sizeof tool_path), command, &pi)) {
    WaitForSingleObject(pi.hProcess, kRegisterWaitMs);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  return 0;
}
