// captool: create, inspect and convert capture libraries, and run the demonstration.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>

#include "cli.h"
#include "reference.h"
#include "win.h"

namespace captool {

// Holds a usable name until main stores argv[0]. Only the pointer is kept, not a copy of the text.
const char *program_argv0 = "captool";

// The one list of subcommands: the overview, the test for unknown names and the registration in
// main all loop over it, so a new command needs an entry here and its define function. The entry's
// order is name, summary, usage, details, define. Usage and details must end in a line break,
// because the code that prints them adds none. The table is built on the first call and stays for
// the whole run, so references into it remain valid.
const std::vector<Command> &commands() {
  static const std::vector<Command> table = {
      {"demo", "run the whole system on synthetic cameras and leave what it made in DIR",
       "usage: captool demo [DIR] [--cameras N] [--frames N] [--fps N] [--plain]\n",
       "Runs the system as the application does, into DIR (default: ./demo-out): the control\n"
       "side starts the library, marks the instance, creates the shared status block, starts\n"
       "its heartbeat and starts one display process per camera (default 3, at most 5); each\n"
       "display stores N frames (default 100) of a moving test card at the given rate (default\n"
       "25 a second) through its display slot into DIR/cameras (camera 1 adjusted, camera 2\n"
       "with the grid), while a live table shows frames, heartbeats and status. Then the\n"
       "cameras' libraries are merged (all-cameras.cap), edited (edited.cap, with a title card),\n"
       "the first and last records shown in viewer panes and saved as PNGs, the result exported\n"
       "to edited.avi and the drive report written (drives.txt). Ends with every file made and\n"
       "the time of each step. Files of an earlier run in DIR are replaced. The table is\n"
       "redrawn in place only when stdout is a terminal; --plain (or any other stdout) prints\n"
       "it as new lines. Ctrl-C (or SIGTERM) stops the displays and releases the shared objects;\n"
       "the exit status is then 130.\n",
       define_demo},
      {"create", "create an empty capture library",
       "usage: captool create LIB [--force]\n",
       "Creates LIB as a new, empty capture library dated with the current local time. An\n"
       "existing file is never replaced unless --force is given.\n",
       define_create},
      {"info", "show a library's header and the checker's verdict",
       "usage: captool info LIB\n",
       "Prints the header fields, the creation time, the file size, the record count and\n"
       "whether the library passes every check (captool verify lists the problems).\n",
       define_info},
      {"list", "list a library's records",
       "usage: captool list LIB [--json]\n",
       "One line per record: number, offset, JPEG size and time stamp. --json writes one JSON\n"
       "object for scripts. Exit 1 when a counted record does not lie whole.\n",
       define_list},
      {"verify", "check a library's every invariant and record",
       "usage: captool verify LIB\n",
       "Checks the header, every record's place, number and links, and that each record's data\n"
       "begins with a JPEG start marker; prints each problem with its offset. Bytes after the\n"
       "library's end (an append cut short) are reported as recoverable. Exit 1 when damaged.\n",
       define_verify},
      {"repair", "recover the whole records of a damaged library",
       "usage: captool repair LIB [--out FILE | --in-place [--no-backup]] [--force]\n",
       "Keeps every record whose header and JPEG bytes lie whole, renumbered and relinked, in\n"
       "FILE (default: LIB with -repaired before .cap; an existing file only with --force). It\n"
       "follows the records from offset 28 and, past a damaged one, goes on at the next record\n"
       "header that checks out (bytes cut out or put in included); repeated records are kept\n"
       "once. The repaired library is written beside its destination and moved there only when\n"
       "complete. --in-place replaces LIB, keeping the original as LIB.damaged unless\n"
       "--no-backup. Says what was kept and what was lost; exit 0 only when nothing was lost.\n",
       define_repair},
      {"extract", "write records' JPEG data to files",
       "usage: captool extract LIB N OUT.jpg [--force]\n"
       "       captool extract LIB --all DIR [--force]\n",
       "Writes record N (from 1), or every record as DIR/frameNNNNNN.jpg, as JPEG files.\n"
       "Existing files are not replaced unless --force is given.\n",
       define_extract},
      {"merge", "append one library's records to another (CapLibAdd)",
       "usage: captool merge SRC DST\n",
       "Appends every record of SRC to the library DST, which must exist (captool create\n"
       "makes an empty one), and reports CapLibAdd's result in words. Exit 1 when fewer\n"
       "records were appended than SRC's header counts.\n",
       define_merge},
      {"append", "store JPEG files as frames of a camera's current library (JpgSetLib, JpgWrtLib)",
       "usage: captool append DIR CAMERA FILE.jpg... [--stamp TEXT] [--adjust LEVEL,RED,GREEN,BLUE] [--grid]\n",
       "Loads each file into the display slot of CAMERA (0 to 5) and stores it in the camera's\n"
       "current library DIR/CAPJPGLIB<CAMERA>.cap, which is created when missing and set aside\n"
       "as CAPSAV<CAMERA>_YYYYMMDD_hhmm.cap when it was begun in another clock hour. Unchanged\n"
       "files are stored byte for byte (JpgSetLib); with --adjust (level 0 to 20: 11 to 20\n"
       "brighten, 0 to 9 take colour out; gains 0 to 20; 10 changes nothing) or --grid the\n"
       "changed picture is encoded afresh (JpgWrtLib). The time stamp is TEXT (at most 19\n"
       "characters) or else each file's modification time as YYYY/MM/DD hh:mm:ss. Reports each\n"
       "file; exit 1 when any was not stored.\n",
       define_append},
      {"edit", "edit a library through the editor and save the result",
       "usage: captool edit LIB --out OUT.cap [OPERATION...] [--keep-going] [--force]\n",
       "Opens LIB for editing (CapEditOpen), applies the operations in the order given, then\n"
       "saves the edit once to OUT.cap (CapEditSave; an existing OUT.cap, LIB itself included,\n"
       "only with --force) and closes the edit, which removes its working copy. The operations\n"
       "are listed below; they may be repeated and mixed.\n"
       "Positions count from 1 in the edit's order at the time of the operation. Each result is\n"
       "reported in words; after a failure nothing more is done or saved unless --keep-going.\n",
       define_edit},
      {"show", "show a record in a viewer pane and save the pane as a PNG",
       "usage: captool show LIB N OUT.png [--pane-size WxH] [--force]\n",
       "Shows record N (from 1) of LIB in a viewer pane of WxH pixels (default 320x240)\n"
       "through DspJpgLib, writes the pane's pixels to OUT.png (an existing file only with\n"
       "--force) and prints the time stamp that the viewer set into its text window.\n",
       define_show},
      {"avi", "convert a library into an AVI video with a live progress bar (CapToAviConv)",
       "usage: captool avi LIB OUT.avi [--size 640|320|160] [--fps N] [--stamp 0..4] [--srt FILE] [--force]\n",
       "Converts LIB into OUT.avi (Microsoft Video 1, one frame per record; an existing file\n"
       "only with --force) through CapToAviConv, at 640 x 480 unless --size says otherwise, N\n"
       "frames a second (1 to 10, default 10), with each record's time stamp in corner 1 to 4\n"
       "(--stamp; 0, the default, draws none). Shows the progress on stderr as a bar with frames\n"
       "done, total, frames per second and time left (redrawn only on a terminal), then the\n"
       "result and the video's frames, size and rate. --srt FILE also writes a subtitle file\n"
       "with each record's time stamp at its time. Exit 1 when fewer frames were written than\n"
       "the library's header counts; Ctrl-C stops the conversion, removes the half-written\n"
       "video and exits 130.\n",
       define_avi},
      {"view", "browse a library on the desktop in the viewer's two panes",
       "usage: captool view LIB [--pane-size WxH]\n",
       "Opens a window with the viewer's two panes side by side (WxH pixels each, default\n"
       "320x240) and a line with the record shown and its time stamp. Pane 0 starts at record\n"
       "1. Keys: Left/Right the previous/next record, Home/End the first/last, digits and\n"
       "Enter that record (the line says so when there is none of that number), Backspace takes\n"
       "back a digit, c copies pane 0 into pane 1, q or Escape (or closing the window) quits;\n"
       "so do Ctrl-C and SIGTERM (exit 130). On Linux DISPLAY must name an X server; without\n"
       "one it says so and exits 2.\n",
       define_view},
      {"status", "show the shared status block of two numbers, queues untouched",
       "usage: captool status FIRST SECOND [--watch | --count N]\n",
       "Opens the shared status block KORVELT_MAPVIEW<FIRST>-<SECOND> as a display would and\n"
       "prints its values, each queue's indices and pending values, and the status text,\n"
       "taking nothing from the queues. --watch shows it again every second (--count N: N\n"
       "times in all) and marks the heartbeats that arrived in between.\n",
       define_status},
      {"serve", "review a folder's libraries in a browser: step, play, search, export",
       "usage: captool serve FOLDER [--port N] [--bind ADDR] [--out DIR]\n",
       "Serves the capture libraries in FOLDER to a browser at http://ADDR:N/ (default\n"
       "127.0.0.1:8737; --port 0 takes a free port; the address is printed at start): cameras\n"
       "and their hours with the checker's verdict, a timeline per library with its gaps,\n"
       "frames stepped with the keys (arrows, PgUp/PgDn, Home/End), played at 1x, 4x or 16x of\n"
       "the stored rate, found by time (hh:mm:ss), and ranges exported to AVI (CapToAviConv) or\n"
       "MP4 (H.264) into DIR (default: a new private temporary folder; never inside FOLDER).\n"
       "Libraries are read without being held open or marked, so cameras keep storing into\n"
       "them; nothing in FOLDER is ever written. Only .cap files directly in FOLDER that are\n"
       "not links are served. Ctrl-C (or SIGTERM) stops the server; the exit status is then\n"
       "130.\n",
       define_serve},
  };
  return table;
}

// Compares the names one by one and falls back to the first entry, demo, so that there is a
// Command to return for an unknown name as well. The calls in make_help and main pass names of
// registered subcommands, which came from the same table and are therefore found.
const Command &command_named(const char *name) {
  for (const auto &c : commands())
    if (std::strcmp(c.name, name) == 0) return c;
  return commands()[0];
}

// Prints the message, the command's usage and a pointer to its help on stderr. It returns the exit
// status, so that a caller can end with it in one statement.
int usage_error(const Command &cmd, const std::string &message) {
  std::fprintf(stderr, "captool %s: %s\n%s(captool %s --help for details)\n", cmd.name, message.c_str(), cmd.usage,
               cmd.name);
  return kExitUsage;
}

// Like usage_error it returns the status to exit with, but leaves out the usage text, since the
// command line itself was in order. A caller that only wants the message, such as output_allowed,
// ignores the result.
int failure(const std::string &what, const std::string &reason) {
  std::fprintf(stderr, "captool: %s: %s\n", what.c_str(), reason.c_str());
  return kExitFailure;
}

// An empty string means that the text is fine, which is what a CLI11 validator expects. It asks
// parse_number itself, so the check and the later conversion cannot disagree on what a number is;
// the value parsed here is thrown away.
std::string number_problem(const std::string &text, long low, long high) {
  int32_t v = 0;
  if (parse_number(text, low, high, &v)) return "";
  return "'" + text + "' is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

bool parse_number(const std::string &text, long low, long high, int32_t *out) {
  // Twelve characters at most keep the value far inside a long long, so strtoll cannot overflow.
  if (text.empty() || text.size() > 12) return false;
  // Only digits pass, with one minus sign at the front if a digit follows it. strtoll alone would
  // also take a leading blank, a plus sign or the 5 of 5x.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] >= '0' && text[i] <= '9') && !(i == 0 && text[i] == '-' && text.size() > 1)) return false;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  // The range is tested before narrowing: with a high of 100, 4294967297 is refused here instead
  // of turning into 1. The bounds must themselves fit in int32_t. On refusal *out keeps its
  // earlier value.
  if (v < low || v > high) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// The option is taken as text, so that captool's own rules and wording apply instead of CLI11's
// number conversion. *out is written during parsing, so it must still exist then; when the option
// is not given it keeps the default that the caller put there.
CLI::Option *add_number(CLI::App *app, const std::string &name, int32_t *out, long low, long high,
                        const std::string &help) {
  CLI::Option *opt = app->add_option_function<std::string>(
      name, [out, low, high](const std::string &text) { parse_number(text, low, high, out); }, help);
  // CLI11 runs the validator before the callback above, so text that is refused ends the parse
  // with this message and does not reach *out. The empty description keeps the validator out of
  // the option's help.
  opt->check(CLI::Validator([low, high](std::string &text) { return number_problem(text, low, high); }, "", "number"));
  opt->type_name("N");
  return opt;
}

// The flag is bound to the caller's bool by reference, so that bool must outlive the parse.
CLI::Option *add_force(CLI::App *app, bool *force) {
  return app->add_flag("--force", *force, "replace an existing output file");
}

// Prints the refusal itself, so the caller only has to return its failure status. A path whose
// attributes cannot be read counts as free, and a folder at that path counts as existing. With
// force the path is not looked at.
bool output_allowed(const std::string &path, bool force) {
  if (force || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  failure(path, "exists already; it was left as it was (--force replaces it)");
  return false;
}

// Asks the file system whether both paths lead to the same file, so a.cap and ./a.cap match
// although their spelling differs, and so does a link to it. The form with an error code is used
// because an output that does not exist yet must give false and not an exception.
bool same_file(const std::string &input, const std::string &output) {
  std::error_code ec;
  return std::filesystem::equivalent(input, output, ec) && !ec;
}

namespace {

// main sends this to stderr when the command line is wrong; when help is asked for, the same text
// comes through make_help instead.
void print_overview(std::FILE *to) {
  std::fputs(overview_text().c_str(), to);
}

// Help in captool's own form: the usage line, what the command does, then the arguments and
// options as CLI11 lists them from their definitions.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(32); }
  // An option's value as its help names it, without CLI11's notes on counts and requirements.
  std::string make_option_opts(const CLI::Option *opt) const override {
    // A type size of 0 marks a flag, which takes no value, so --force is listed bare while
    // --pane-size is followed by WxH.
    if (opt->get_type_size() == 0 || opt->get_type_name().empty()) return "";
    return " " + opt->get_type_name();
  }
  std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode mode) const override {
    // An app without a parent is captool itself and gets the list of commands; the rest are
    // subcommands, whose name leads back to their table entry.
    if (app->get_parent() == nullptr) return overview_text();
    const Command &c = command_named(app->get_name().c_str());
    // The usage text ends its own line, so the line break added here makes a blank line before the
    // details.
    std::string out = std::string(c.usage) + "\n" + indented(c.details);
    out += make_positionals(app);
    out += make_groups(app, mode);
    return out;
  }
};

}  // namespace

// Puts two blanks in front of each line that has text. Blank lines stay empty, because the indent
// is added only when the first character of a line is not a line break; start remembers that a new
// line has begun.
std::string indented(const std::string &text) {
  std::string out;
  bool start = true;
  for (char ch : text) {
    if (start && ch != '\n') out += "  ";
    out += ch;
    start = ch == '\n';
  }
  return out;
}

std::string overview_text() {
  std::string out = "usage: captool COMMAND [ARGS...]   (captool COMMAND --help for details)\n\n";
  // Holds one line of the list. The indent, the name column of 10, a blank and the line break take
  // 14 of the 159 usable characters, which leaves 145 for a summary; snprintf would cut a longer
  // one and lose its line break.
  char line[160];
  for (const auto &c : commands()) {
    std::snprintf(line, sizeof line, "  %-10s %s\n", c.name, c.summary);
    out += line;
  }
  out += "\n  captool --version prints the version; exit status 0 success, 1 failure, 2 usage error,\n"
         "  130 interrupted.\n";
  return out;
}

}  // namespace captool

// Checks the command name, builds the CLI11 parser from the command table, parses, and then runs
// the chosen command, whose result becomes the exit status. Nothing of a command runs before the
// whole command line has been accepted, apart from its define function, which sets up its options.
int main(int argc, char **argv) {
  using namespace captool;
  // Set before anything else, so that code run later finds the path or name captool was started
  // with.
  program_argv0 = argv[0];
  if (argc < 2) {
    print_overview(stderr);
    return kExitUsage;
  }
  // Looked up by hand before the parser is built, so that a mistyped command gets a plain message
  // and the list of commands. Words that begin with a minus sign are left to the code below. An
  // empty first argument counts as an unknown command.
  if (argv[1][0] != '-') {
    bool known = false;
    for (const auto &c : commands()) known = known || std::strcmp(argv[1], c.name) == 0;
    if (!known) {
      std::fprintf(stderr, "captool: unknown command '%s'\n", argv[1]);
      print_overview(stderr);
      return kExitUsage;
    }
  }

  CLI::App app{"", "captool"};
  // Must come before the subcommands are added, because CLI11 copies the formatter into each
  // subcommand when it is created.
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("--version", std::string("captool ") + CAPSUPPORT_VERSION);
  // Exactly one command is required, so after a parse without error the list of chosen subcommands
  // has an element 0 for the last line of main.
  app.require_subcommand(1);
  // Ties each subcommand to the function that carries it out. The key is the address of the CLI11
  // object, which app owns and keeps in place.
  std::map<const CLI::App *, Runner> runners;
  for (const auto &c : commands()) {
    CLI::App *sub = app.add_subcommand(c.name, c.summary);
    // define adds the command's options to sub and returns its runner, which is called only after
    // parsing, when the option values have been filled in.
    runners[sub] = c.define(sub);
  }
  // Answered here and not declared as an option, so the help does not list it. It has to follow
  // the loop above, since the page is made from the commands registered in app. With further
  // arguments beside it, it goes to the parser like any other word.
  if (argc == 2 && std::strcmp(argv[1], "--man") == 0) {
    std::fputs(man_page(app).c_str(), stdout);
    return kExitOk;
  }
  // The completion script is made from the registered commands as well, and follows the same rule
  // of being the sole argument.
  if (argc == 2 && std::strcmp(argv[1], "--bash-completion") == 0) {
    std::fputs(bash_completion(app).c_str(), stdout);
    return kExitOk;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // CLI11 also reports --help and --version by throwing, with exit code 0; app.exit prints the
    // text asked for and returns that 0.
    if (e.get_exit_code() == 0) return app.exit(e);
    // The command reached before the error decides which usage is shown. An error in front of any
    // command, such as an unknown option in first place, leaves the list empty and gets the
    // overview instead.
    std::vector<CLI::App *> chosen = app.get_subcommands();
    if (chosen.empty()) {
      std::fprintf(stderr, "captool: %s\n", e.what());
      print_overview(stderr);
      return kExitUsage;
    }
    return usage_error(command_named(chosen[0]->get_name().c_str()), e.what());
  }
  return runners.at(app.get_subcommands()[0])();
}
