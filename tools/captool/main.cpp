// captool: create, inspect and convert capture libraries, and run the demonstration.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace captool {

const char *program_argv0 = "captool";

const std::vector<Command> &commands() {
  static const std::vector<Command> table = {
      {"demo", "run the whole system on synthetic cameras and leave what it made in DIR",
       "usage: captool demo [DIR] [--cameras N] [--frames N] [--fps N] [--plain]\n"
       "  Runs the system as the application does, into DIR (default: ./demo-out): the control\n"
       "  side starts the library, marks the instance, creates the shared status block, starts\n"
       "  its heartbeat and starts one display process per camera (default 3, at most 5); each\n"
       "  display stores N frames (default 100) of a moving test card at the given rate (default\n"
       "  25 a second) through its display slot into DIR/cameras (camera 1 adjusted, camera 2\n"
       "  with the grid), while a live table shows frames, heartbeats and status. Then the\n"
       "  cameras' libraries are merged (all-cameras.cap), edited (edited.cap, with a title card),\n"
       "  the first and last records shown in viewer panes and saved as PNGs, the result exported\n"
       "  to edited.avi and the drive report written (drives.txt). Ends with every file made and\n"
       "  the time of each step. Files of an earlier run in DIR are replaced. --plain prints the\n"
       "  table as new lines instead of redrawing it.\n",
       run_demo},
      {"create", "create an empty capture library",
       "usage: captool create LIB\n"
       "  Creates LIB as a new, empty capture library dated with the current local time. An\n"
       "  existing file is never replaced.\n",
       run_create},
      {"info", "show a library's header and the checker's verdict",
       "usage: captool info LIB\n"
       "  Prints the header fields, the creation time, the file size, the record count and\n"
       "  whether the library passes every check (captool verify lists the problems).\n",
       run_info},
      {"list", "list a library's records",
       "usage: captool list LIB [--json]\n"
       "  One line per record: number, offset, JPEG size and time stamp. --json writes one JSON\n"
       "  object for scripts. Exit 1 when a counted record does not lie whole.\n",
       run_list},
      {"verify", "check a library's every invariant and record",
       "usage: captool verify LIB\n"
       "  Checks the header, every record's place, number and links, and that each record's data\n"
       "  begins with a JPEG start marker; prints each problem with its offset. Bytes after the\n"
       "  library's end (an append cut short) are reported as recoverable. Exit 1 when damaged.\n",
       run_verify},
      {"repair", "recover the whole records of a damaged library",
       "usage: captool repair LIB [--out FILE | --in-place]\n"
       "  Follows the record headers from offset 28 and keeps every record that lies whole,\n"
       "  renumbered and relinked, in FILE (default: LIB with -repaired before .cap; never an\n"
       "  existing file). --in-place rewrites LIB itself. Says what was kept and dropped.\n",
       run_repair},
      {"extract", "write records' JPEG data to files",
       "usage: captool extract LIB N OUT.jpg\n"
       "       captool extract LIB --all DIR\n"
       "  Writes record N (from 1), or every record as DIR/frameNNNNNN.jpg, as JPEG files.\n"
       "  Existing files are not replaced.\n",
       run_extract},
      {"merge", "append one library's records to another (CapLibAdd)",
       "usage: captool merge SRC DST\n"
       "  Appends every record of SRC to the library DST, which must exist (captool create\n"
       "  makes an empty one), and reports CapLibAdd's result in words.\n",
       run_merge},
      {"append", "store JPEG files as frames of a camera's current library (JpgSetLib, JpgWrtLib)",
       "usage: captool append DIR CAMERA FILE.jpg... [--stamp TEXT] [--adjust LEVEL,RED,GREEN,BLUE] [--grid]\n"
       "  Loads each file into the display slot of CAMERA (0 to 5) and stores it in the camera's\n"
       "  current library DIR/CAPJPGLIB<CAMERA>.cap, which is created when missing and set aside\n"
       "  as CAPSAV<CAMERA>_YYYYMMDD_hhmm.cap when it was begun in another clock hour. Unchanged\n"
       "  files are stored byte for byte (JpgSetLib); with --adjust (level 0 to 20: 11 to 20\n"
       "  brighten, 0 to 9 take colour out; gains 0 to 20; 10 changes nothing) or --grid the\n"
       "  changed picture is encoded afresh (JpgWrtLib). The time stamp is TEXT (at most 19\n"
       "  characters) or else each file's modification time as YYYY/MM/DD hh:mm:ss. Reports each\n"
       "  file; exit 1 when any was not stored.\n",
       run_append},
      {"edit", "edit a library through the editor and save the result",
       "usage: captool edit LIB --out OUT.cap [OPERATION...] [--keep-going]\n"
       "  Opens LIB for editing (CapEditOpen), applies the operations in the order given, then\n"
       "  saves the edit once to OUT.cap (CapEditSave; OUT.cap may be LIB itself). Operations:\n"
       "    --delete N                 remove record N\n"
       "    --insert-before N FILE.bmp  a new record from FILE.bmp at position N\n"
       "    --insert-after N FILE.bmp   a new record from FILE.bmp after position N\n"
       "    --replace N FILE.bmp        record N's picture from FILE.bmp\n"
       "    --fresh FILE.bmp            the library becomes this one new record\n"
       "    --stamp N TEXT              record N's time stamp (20 characters at most)\n"
       "    --extract N                 write record N's JPEG bytes to the temporary folder's\n"
       "                                CapEditBmpDsp.jpg and print its path\n"
       "  Positions count from 1 in the edit's order at the time of the operation. Each result is\n"
       "  reported in words; after a failure nothing more is done or saved unless --keep-going.\n",
       run_edit},
      {"show", "show a record in a viewer pane and save the pane as a PNG",
       "usage: captool show LIB N OUT.png [--pane-size WxH]\n"
       "  Shows record N (from 1) of LIB in a viewer pane of WxH pixels (default 320x240)\n"
       "  through DspJpgLib, writes the pane's pixels to OUT.png and prints the time stamp that\n"
       "  the viewer set into its text window.\n",
       run_show},
      {"avi", "convert a library into an AVI video with a live progress bar (CapToAviConv)",
       "usage: captool avi LIB OUT.avi [--size 640|320|160] [--fps N] [--stamp 0..4] [--srt FILE]\n"
       "  Converts LIB into OUT.avi (Microsoft Video 1, one frame per record, an existing file\n"
       "  emptied) through CapToAviConv, at 640 x 480 unless --size says otherwise, N frames a\n"
       "  second (1 to 10, default 10), with each record's time stamp in corner 1 to 4 (--stamp;\n"
       "  0, the default, draws none). Shows the progress as a bar with frames done, total, frames\n"
       "  per second and time left, then the result and the video's frames, size and rate.\n"
       "  --srt FILE also writes a subtitle file with each record's time stamp at its time.\n",
       run_avi},
      {"view", "browse a library on the desktop in the viewer's two panes",
       "usage: captool view LIB [--pane-size WxH]\n"
       "  Opens a window with the viewer's two panes side by side (WxH pixels each, default\n"
       "  320x240) and a line with the record shown and its time stamp. Pane 0 starts at record\n"
       "  1. Keys: Left/Right the previous/next record, Home/End the first/last, digits and\n"
       "  Enter that record, Backspace takes back a digit, c copies pane 0 into pane 1, q or\n"
       "  Escape (or closing the window) quits. On Linux DISPLAY must name an X server; without\n"
       "  one it says so and exits 2.\n",
       run_view},
      {"status", "show the shared status block of two numbers, queues untouched",
       "usage: captool status FIRST SECOND [--watch | --count N]\n"
       "  Opens the shared status block KORVELT_MAPVIEW<FIRST>-<SECOND> as a display would and\n"
       "  prints its values, each queue's indices and pending values, and the status text,\n"
       "  taking nothing from the queues. --watch shows it again every second (--count N: N\n"
       "  times in all) and marks the heartbeats that arrived in between.\n",
       run_status},
  };
  return table;
}

const Command &command_named(const char *name) {
  for (const auto &c : commands())
    if (std::strcmp(c.name, name) == 0) return c;
  return commands()[0];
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

bool parse_number(const std::string &text, long low, long high, int32_t *out) {
  char *end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

static void print_overview(std::FILE *to) {
  std::fprintf(to, "usage: captool COMMAND [ARGS...]   (captool COMMAND --help for details)\n\n");
  for (const auto &c : commands()) std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
}

}  // namespace captool

int main(int argc, char **argv) {
  using namespace captool;
  program_argv0 = argv[0];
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
