// The open-file dialog through the desktop's file chooser program: zenity, or the program that
// the environment variable CAPWIN_FILE_CHOOSER names, called with zenity's arguments. Every
// text goes to it as an argument of its own, never through a shell; it prints the chosen path
// and exits 0, or exits 1 for a cancel.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "capwin/commdlg.h"
#include "capwin/kernel.h"
#include "capwin_test_coord.h"

extern char **environ;

namespace {

thread_local DWORD dialog_error = 0;

std::mutex chooser_lock;
std::string *test_chooser = nullptr;  // under chooser_lock

// The program to run: the test's, the setting's, or zenity.
std::string chooser_program() {
  {
    std::lock_guard<std::mutex> guard(chooser_lock);
    if (test_chooser) return *test_chooser;
  }
  const char *setting = std::getenv("CAPWIN_FILE_CHOOSER");
  return setting && *setting ? setting : "zenity";
}

std::string posix_path(std::string p) {
  for (char &c : p)
    if (c == '\\') c = '/';
  return p;
}

// "Pictures\0*.jpg;*.bmp\0...\0\0" as zenity filters "Pictures | *.jpg *.bmp", the selected
// pair first, since zenity preselects its first filter.
std::vector<std::string> filters_of(const OPENFILENAMEA *ofn) {
  std::vector<std::string> out;
  if (!ofn->lpstrFilter) return out;
  const char *p = ofn->lpstrFilter;
  while (*p) {
    std::string description = p;
    p += description.size() + 1;
    std::string patterns = p;
    p += patterns.size() + 1;
    for (char &c : patterns)
      if (c == ';') c = ' ';
    out.push_back("--file-filter=" + description + " | " + patterns);
    if (patterns.empty()) break;
  }
  size_t selected = ofn->nFilterIndex >= 1 ? ofn->nFilterIndex - 1 : 0;
  if (selected < out.size() && selected > 0) {
    std::string s = out[selected];
    out.erase(out.begin() + static_cast<long>(selected));
    out.insert(out.begin(), s);
  }
  return out;
}

std::string proposed_path(const OPENFILENAMEA *ofn) {
  std::string dir = ofn->lpstrInitialDir ? posix_path(ofn->lpstrInitialDir) : std::string();
  std::string name = ofn->lpstrFile ? posix_path(ofn->lpstrFile) : std::string();
  if (!name.empty() && name[0] == '/') return name;
  if (dir.empty()) return name;
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

// Runs the chooser and collects what it prints. False when it could not run or ended
// abnormally; *exit_code holds its exit code otherwise.
bool run_chooser(const std::vector<std::string> &args, std::string *out, int *exit_code) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char *> argv;
  for (auto &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  if (err != 0) {
    close(pipefd[0]);
    return false;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
      if (out->size() > (1u << 20)) break;  // no path is this long: stop reading
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(pipefd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (!WIFEXITED(status)) return false;
  *exit_code = WEXITSTATUS(status);
  return true;
}

bool folder_exists(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

BOOL fail(DWORD error) {
  dialog_error = error;
  return FALSE;
}

}  // namespace

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn) {
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEA)) return fail(CDERR_STRUCTSIZE);
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) return fail(FNERR_INVALIDFILENAME);
  std::vector<std::string> args = {chooser_program(), "--file-selection"};
  if (ofn->lpstrTitle) args.push_back(std::string("--title=") + ofn->lpstrTitle);
  std::string proposed = proposed_path(ofn);
  if (!proposed.empty()) args.push_back("--filename=" + proposed);
  for (auto &f : filters_of(ofn)) args.push_back(f);

  std::string output;
  int code = 0;
  if (!run_chooser(args, &output, &code)) return fail(CDERR_INITIALIZATION);
  if (code == 1) return fail(0);  // cancelled
  if (code != 0) return fail(CDERR_INITIALIZATION);
  size_t newline = output.find('\n');
  std::string path = newline == std::string::npos ? output : output.substr(0, newline);
  if (path.empty()) return fail(0);
  if ((ofn->Flags & OFN_PATHMUSTEXIST) && !folder_exists(path)) return fail(FNERR_INVALIDFILENAME);
  struct stat st;
  if ((ofn->Flags & OFN_FILEMUSTEXIST) && stat(path.c_str(), &st) != 0) return fail(FNERR_INVALIDFILENAME);
  if (path.size() + 1 > ofn->nMaxFile) {
    // As Windows does: the size needed in the first two bytes of the buffer.
    if (ofn->nMaxFile >= 2) {
      WORD need = static_cast<WORD>(path.size() + 1 > 0xFFFF ? 0xFFFF : path.size() + 1);
      std::memcpy(ofn->lpstrFile, &need, sizeof need);
    }
    return fail(FNERR_BUFFERTOOSMALL);
  }
  std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  size_t slash = path.rfind('/');
  size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  ofn->nFileOffset = static_cast<WORD>(name_at);
  ofn->nFileExtension = static_cast<WORD>(dot != std::string::npos && dot > name_at ? dot + 1 : 0);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    std::string title = path.substr(name_at);
    std::strncpy(ofn->lpstrFileTitle, title.c_str(), ofn->nMaxFileTitle - 1);
    ofn->lpstrFileTitle[ofn->nMaxFileTitle - 1] = '\0';
  }
  dialog_error = 0;
  return TRUE;
}

DWORD WINAPI CommDlgExtendedError(void) { return dialog_error; }

void capwin_test_set_file_chooser(const char *program) {
  std::lock_guard<std::mutex> guard(chooser_lock);
  delete test_chooser;
  test_chooser = program ? new std::string(program) : nullptr;
}
