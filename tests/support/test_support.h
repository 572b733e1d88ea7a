// Helpers shared by the test executables: a scratch folder per test, child processes that are
// this same executable, and small file utilities. Portable C++ only, so that the same tests
// build natively and for Windows.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace test_support {

void set_self_path(const char *argv0);
const std::string &self_path();

// A child entry point: returns the child's exit code.
using ChildMain = std::function<int(int argc, char **argv)>;
// Registers a child entry under a name; use at namespace scope through CHILD_MAIN.
bool register_child(const char *name, ChildMain fn);
int run_child(const char *name, int argc, char **argv);
// Runs this executable as "--child NAME ARGS..." and waits for it; returns its exit code
// (-1 if it could not be run).
int spawn_child(const std::string &name, const std::vector<std::string> &args);

// The path of a program built beside this executable ("captool" gets ".exe" on Windows).
std::string program_beside_self(const std::string &name);

// What a program run printed and how it ended.
struct ProgramRun {
  int code;  // its exit code; -1 when it could not be run or was killed
  std::string out;
  std::string err;
};
// Runs program with the arguments (each quoted) through the command processor and waits for it.
// Each run writes its standard output and error into files of its own in `folder`, never those
// of an earlier run: under Wine a program that has just ended may still hold its redirected
// files while it is torn down, and a second redirection into the same file then fails with a
// sharing violation instead of running the program.
ProgramRun run_program(const std::string &program, const std::vector<std::string> &args, const std::string &folder);

// A fresh, empty folder for one test, below the system's temporary folder; removed with its
// contents when the object goes away. path() has no trailing separator.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const;  // path() + separator + name

 private:
  std::string path_;
};

std::vector<unsigned char> read_file(const std::string &path);
bool write_file(const std::string &path, const std::vector<unsigned char> &bytes);
bool file_exists(const std::string &path);

}  // namespace test_support

#define CHILD_MAIN(name)                                                                   \
  static int child_##name(int argc, char **argv);                                          \
  static const bool child_registered_##name = test_support::register_child(#name, child_##name); \
  static int child_##name(int argc, char **argv)
