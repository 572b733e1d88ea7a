// Shared pieces of captool's subcommands: exit codes, the command table, option helpers,
// messages. Options are read by CLI11; each subcommand file defines its options and returns
// the function that runs it once the whole command line has been read.
#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace captool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;       // the operation failed; the reason is on stderr
constexpr int kExitUsage = 2;         // the command line was wrong
constexpr int kExitInterrupted = 130;  // stopped by SIGINT or SIGTERM (Ctrl-C, Ctrl-Break)

// Runs the subcommand once its options are read; returns the exit status.
using Runner = std::function<int()>;

struct Command {
  const char *name;
  const char *summary;  // one line for `captool --help`
  const char *usage;    // the usage line(s), "usage: captool NAME ..."
  const char *details;  // what it does, in prose, for `captool NAME --help` and the man page
  Runner (*define)(CLI::App *sub);  // adds the subcommand's arguments and options
};

// The subcommands, in the order `captool --help` lists them.
const std::vector<Command> &commands();
// The entry of the table with that name (it must be there).
const Command &command_named(const char *name);

// Prints "captool NAME: MESSAGE", the usage line and where the help is to stderr; returns
// kExitUsage.
int usage_error(const Command &cmd, const std::string &message);
// Prints "captool: WHAT: REASON" to stderr; returns kExitFailure.
int failure(const std::string &what, const std::string &reason);

// The one number parser: a decimal number from low to high making up the whole of text; false
// (out left as it was) otherwise.
bool parse_number(const std::string &text, long low, long high, int32_t *out);
// What is wrong with text as a number from low to high ("" when nothing is).
std::string number_problem(const std::string &text, long low, long high);
// An option or positional (name without dashes) holding a number from low to high, read by
// parse_number; a bad value is a usage error naming it.
CLI::Option *add_number(CLI::App *app, const std::string &name, int32_t *out, long low, long high,
                        const std::string &help);
// --force: an existing output file may be replaced.
CLI::Option *add_force(CLI::App *app, bool *force);
// Whether the output path may be written: true when it does not exist or force is set (the
// file is then left for the writer to replace). Otherwise prints one line naming it and
// returns false.
bool output_allowed(const std::string &path, bool force);

// Whether the output path names the input file itself (refused: it would replace it).
bool same_file(const std::string &input, const std::string &output);

// argv[0] of this process, as main received it.
extern const char *program_argv0;

Runner define_demo(CLI::App *sub);
Runner define_create(CLI::App *sub);
Runner define_info(CLI::App *sub);
Runner define_list(CLI::App *sub);
Runner define_verify(CLI::App *sub);
Runner define_repair(CLI::App *sub);
Runner define_extract(CLI::App *sub);
Runner define_merge(CLI::App *sub);
Runner define_append(CLI::App *sub);
Runner define_edit(CLI::App *sub);
Runner define_show(CLI::App *sub);
Runner define_avi(CLI::App *sub);
Runner define_view(CLI::App *sub);
Runner define_status(CLI::App *sub);
Runner define_serve(CLI::App *sub);

}  // namespace captool
