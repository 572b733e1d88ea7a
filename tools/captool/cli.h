// Shared pieces of captool's subcommands: exit codes, usage errors, help text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace captool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the operation failed; the reason is on stderr
constexpr int kExitUsage = 2;    // the command line was wrong

using Args = std::vector<std::string>;

struct Command {
  const char *name;
  const char *summary;  // one line for `captool --help`
  const char *usage;    // the full text for `captool NAME --help`
  int (*run)(const Args &args);
};

// The subcommands, in the order `captool --help` lists them.
const std::vector<Command> &commands();

// Prints "captool NAME: MESSAGE" and the usage line to stderr; returns kExitUsage.
int usage_error(const Command &cmd, const std::string &message);
// Prints "captool: WHAT: REASON" to stderr; returns kExitFailure.
int failure(const std::string &what, const std::string &reason);
// True when args hold -h or --help.
bool wants_help(const Args &args);
// A decimal number from low to high making up the whole of text; false (out left as it was)
// otherwise.
bool parse_number(const std::string &text, long low, long high, int32_t *out);

// argv[0] of this process, as main received it.
extern const char *program_argv0;

// The entry of the table with that name (it must be there).
const Command &command_named(const char *name);

int run_demo(const Args &args);
int run_create(const Args &args);
int run_info(const Args &args);
int run_list(const Args &args);
int run_verify(const Args &args);
int run_repair(const Args &args);
int run_extract(const Args &args);
int run_merge(const Args &args);
int run_append(const Args &args);
int run_edit(const Args &args);
int run_show(const Args &args);
int run_status(const Args &args);
int run_view(const Args &args);
int run_avi(const Args &args);

}  // namespace captool
