/*
 * Builds quoted command lines, hands them to std::system and turns the result into an exit code.
 * Child functions enter a map during static initialisation. The path stored by set_self_path must
 * be in place before spawn_child or program_beside_self is called, since both start from it; in
 * the new process run_child looks the name up in that process's own map. Captured output passes
 * through files in the caller's folder, read back once the command has ended.
 */
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace fs = std::filesystem;

namespace test_support {
namespace {
std::string &self() {
  static std::string s;
  return s;
}
// A function-local static is built on first use, so registrations made while other files' statics
// are initialised find a live map.
std::map<std::string, ChildMain> &children() {
  static std::map<std::string, ChildMain> m;
  return m;
}

// Quotes one argument for the command processor of the platform (cmd.exe or /bin/sh).
std::string quote(const std::string &arg) {
#ifdef _WIN32
  return "\"" + arg + "\"";
#else
  // Nothing is special to sh inside single quotes except the quote itself, which closes, is
  // escaped and reopens: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
#endif
}
}  // namespace

// Made absolute at once, so a later change of working directory does not break it.
void set_self_path(const char *argv0) { self() = fs::absolute(argv0).string(); }
const std::string &self_path() { return self(); }

bool register_child(const char *name, ChildMain fn) {
  // A second registration under the same name replaces the first.
  children()[name] = std::move(fn);
  return true;
}

int run_child(const char *name, int argc, char **argv) {
  auto it = children().find(name);
  if (it == children().end()) {
    std::fprintf(stderr, "no child entry named %s\n", name);
    return 125;
  }
  return it->second(argc, argv);
}

namespace {

// Runs a command line through the command processor; the program's exit code, or -1.
int run_command(std::string cmd) {
#ifdef _WIN32
  // cmd.exe strips one pair of outer quotes from the whole line.
  cmd = "\"" + cmd + "\"";
  return std::system(cmd.c_str());
#else
  int rc = std::system(cmd.c_str());
  if (rc == -1) return -1;
  // The shell's wait status: the exit code sits in bits 8..15 (WEXITSTATUS, written out so that
  // this file stays free of POSIX headers).
  if ((rc & 0x7f) != 0) return -1;
  // Exit code 2 arrives as 512, and 512 >> 8 gives 2.
  return (rc >> 8) & 0xff;
#endif
}

std::string slurp(const std::string &path) {
  std::vector<unsigned char> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

int spawn_child(const std::string &name, const std::vector<std::string> &args) {
  std::string cmd = quote(self_path()) + " --child " + quote(name);
  for (const auto &a : args) {
    cmd += ' ';
    cmd += quote(a);
  }
  return run_command(cmd);
}

std::string program_beside_self(const std::string &name) {
  fs::path program = fs::path(self_path()).parent_path() / name;
#ifdef _WIN32
  program += ".exe";
#endif
  return program.string();
}

ProgramRun run_program(const std::string &program, const std::vector<std::string> &args, const std::string &folder) {
  static std::atomic<unsigned> serial{0};
  // The serial gives each run in this process its own pair, such as run1-out.txt and run1-err.txt.
  std::string stem = (fs::path(folder) / ("run" + std::to_string(++serial))).string();
  std::string out = stem + "-out.txt", err = stem + "-err.txt";
  std::string cmd = quote(program);
  for (const auto &a : args) cmd += ' ' + quote(a);
  cmd += " >" + quote(out) + " 2>" + quote(err);
  int code = run_command(cmd);
  // A file that cannot be opened reads as an empty string.
  return ProgramRun{code, slurp(out), slurp(err)};
}

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto base = fs::temp_directory_path();
  for (;;) {
    auto candidate = base / ("capsupport-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    // False when the folder already exists, so an existing one is never adopted and another name
    // is tried.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      break;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string ScratchDir::file(const std::string &name) const {
#ifdef _WIN32
  return path_ + "\\" + name;
#else
  return path_ + "/" + name;
#endif
}

std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool file_exists(const std::string &path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace test_support
