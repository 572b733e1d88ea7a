// captool: create, inspect and convert capture libraries, and run the demonstration.
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace captool {

const std::vector<Command> &commands() {
  static const std::vector<Command> table = {
      {"demo", "run the library end to end on synthetic frames",
       "usage: captool demo [DIR]\n"
       "  Starts the library, makes a synthetic camera frame, encodes it to JPEG and decodes it\n"
       "  back through the codec, writes both into DIR (default: ./capdemo) and stops the\n"
       "  library, saying what it did at each step.\n",
       run_demo},
  };
  return table;
}

int usage_error(const Command &cmd, const std::string &message) {
  std::fprintf(stderr, "captool %s: %s\n%s", cmd.name, message.c_str(), cmd.usage);
  return kExitUsage;
}

int failure(const std::string &what, const std::string &reason) {
  std::fprintf(stderr, "captool: %s: %s\n", what.c_str(), reason.c_str());
  return kExitFailure;
}

bool wants_help(const Args &args) {
  for (const auto &a : args)
    if (a == "-h" || a == "--help") return true;
  return false;
}

static void print_overview(std::FILE *to) {
  std::fprintf(to, "usage: captool COMMAND [ARGS...]   (captool COMMAND --help for details)\n\n");
  for (const auto &c : commands()) std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
}

}  // namespace captool

int main(int argc, char **argv) {
  using namespace captool;
  if (argc < 2) {
    print_overview(stderr);
    return kExitUsage;
  }
  if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    print_overview(stdout);
    return kExitOk;
  }
  for (const auto &c : commands()) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    Args args(argv + 2, argv + argc);
    if (wants_help(args)) {
      std::fputs(c.usage, stdout);
      return kExitOk;
    }
    return c.run(args);
  }
  std::fprintf(stderr, "captool: unknown command '%s'\n", argv[1]);
  print_overview(stderr);
  return kExitUsage;
}
