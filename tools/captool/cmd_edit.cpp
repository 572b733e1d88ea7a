// captool edit LIB --out OUT.cap OPERATIONS...: edits a library through the editor's exports
// (open, the operations in the order given, one save) and says what each step gave.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "capsupport.h"
#include "cli.h"
#include "libtool.h"
#include "win.h"

namespace captool {

namespace {

// A table of option forms drives the whole command: define_edit makes one CLI11 option from each
// row, collect turns the parsed values back into a list of operations, and apply maps each
// operation to an editor call. The edit itself is held behind the CapEdit calls, not in an object
// here, so they must run as open, changes, save, close. Each of those calls numbers its results in
// its own way, which is why open, change, extract and save have separate functions for the
// wording. A failure stops the run before the save unless --keep-going is given, and the exit code
// reports it either way.
enum OpKind { kDelete, kInsertBefore, kInsertAfter, kReplace, kFresh, kStamp, kExtract };

// The text stays empty for --delete and --extract, and edit relies on that to leave out the space
// after the position in its report.
struct Operation {
  OpKind kind;
  int32_t position;  // from 1; unused by --fresh
  std::string text;  // the BMP file, or the time stamp
  std::string flag;  // as written on the command line, for messages
};

// The two takes_ fields add up to the number of values one use of the option has: 2 for --replace,
// 1 for --delete or --fresh. define_edit tells CLI11 this width and collect cuts the values by it,
// so both must derive it in the same way.
struct OpSpec {
  const char *flag;
  OpKind kind;
  bool takes_position;
  bool takes_text;
  const char *type;
  const char *help;
};

// The rows need static storage because EditOptions keeps pointers to them until the command runs.
// A row with a new kind also needs a case in apply.
const OpSpec kOps[] = {
    {"--delete", kDelete, true, false, "N", "remove record N"},
    {"--insert-before", kInsertBefore, true, true, "N FILE.bmp", "a new record from FILE.bmp at position N"},
    {"--insert-after", kInsertAfter, true, true, "N FILE.bmp", "a new record from FILE.bmp after position N"},
    {"--replace", kReplace, true, true, "N FILE.bmp", "record N's picture from FILE.bmp"},
    {"--fresh", kFresh, false, true, "FILE.bmp", "the library becomes this one new record"},
    {"--stamp", kStamp, true, true, "N TEXT", "record N's time stamp (20 characters at most)"},
    {"--extract", kExtract, true, false, "N", "extract record N and keep it as OUT-recordN.jpg beside OUT.cap"},
};

// forms links each CLI11 option to its table row, so that collect can find the row from a parsed
// option. app is the subcommand, not owned, and must still exist when the runner asks it for the
// parse order.
struct EditOptions {
  std::string lib, out;
  bool keep_going = false;
  bool force = false;
  std::vector<std::pair<const OpSpec *, CLI::Option *>> forms;
  CLI::App *app = nullptr;
};

const char *open_text(int32_t r) {
  switch (r) {
    case 0: return "opened";
    case 1: return "a record cannot be copied: the library is cut short, holds more than 87,402 records or a "
                   "record above 1,000,000 bytes (or memory cannot be had); the records before it are open";
    case 2: return "the library cannot be opened (missing, no access, open in another operation, or a file name "
                   "with a separator or \"..\")";
    case 3: return "the library is shorter than its 28-byte header";
    case 4: return "the working copy cannot be created (no temporary folder, or no folder of the edit's own in it)";
    case 5: return "the header cannot be written to the working copy";
    default: return "unknown result";
  }
}

// Covers the inserts, --replace and --fresh; apply words the results of --delete and --stamp
// itself.
const char *change_text(int32_t r) {
  switch (r) {
    case 0: return "done";
    case 1: return "no such position, the edit holds 87,402 records already, or a write to the working copy fell "
                   "short (the record is counted but absent; a save fails until it is deleted)";
    case 4: return "the BMP file cannot be used (missing, not \"BM\", cut short, a size below 54 or above "
                   "1,500,000 bytes, or a format the encoder refuses) or the working copy cannot be opened";
    default: return "unknown result";
  }
}

const char *extract_text(int32_t r) {
  switch (r) {
    case 0: return "extracted";
    case 1: return "no edit is open";
    case 2: return "the number is 0 or the edit holds no records";
    case 3: return "no record has that number";
    case 4: return "the working copy cannot be opened or the output file cannot be created";
    case 5: return "the record's place holds no complete record, or its bytes cannot be written whole";
    case 6: return "the record's JPEG bytes cannot be read whole";
    default: return "unknown result";
  }
}

const char *save_text(int32_t r) {
  switch (r) {
    case 0: return "saved";
    case 1: return "no edit is open";
    case 2: return "the working copy cannot be opened";
    case 3: return "the working copy is shorter than a library header";
    case 4: return "the output file cannot be written beside the destination or moved over it (open elsewhere, "
                   "read-only, no access, the working copy itself, or a path above 1,023 characters); the "
                   "destination is unchanged";
    case 5: return "not every record could be written whole (a write fell short, the disk is full, or the edit "
                   "lacks a record's bytes); the destination is unchanged";
    case 6: return "a record could not be read from the working copy; the destination is unchanged";
    case 7: return "the library was changed by another writer since the edit read it (frames stored meanwhile "
                   "would be lost); the destination is unchanged";
    default: return "unknown result";
  }
}

// Extracts record n and copies the frame out of the edit's folder, which goes when the edit
// is closed, to OUT-recordN.jpg beside the output (never over an existing file); prints that
// path. The editor tells where it put the frame through a window's text, so without a window
// system the frame is extracted but cannot be kept.
int32_t extract(int32_t n, const std::string &out) {
  HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  int32_t r = CapEditBmpDsp(n, window);
  // Zeroed so that an empty string, tested below, means no path was received, whether the window
  // is missing or its text is empty.
  char path[1100] = {};
  if (window != nullptr) {
    GetWindowTextA(window, path, sizeof path);
    DestroyWindow(window);
  }
  // The editor's own result goes first, so that its number reaches extract_text. The 4s returned
  // below are chosen here for a frame that was extracted but not kept; their exact reason is
  // already on stderr.
  if (r != 0) return r;
  // Only a lower-case ".cap" is cut off, and a name that is nothing else is kept whole. With
  // record 3, "day.cap" gives "day-record3.jpg" and "day.CAP" gives "day.CAP-record3.jpg".
  std::string stem = out.size() > 4 && out.compare(out.size() - 4, 4, ".cap") == 0 ? out.substr(0, out.size() - 4) : out;
  std::string kept = stem + "-record" + std::to_string(n) + ".jpg";
  if (path[0] == '\0') {
    std::fprintf(stderr, "captool: %s: no window system to learn where the frame went; not kept\n", kept.c_str());
    return 4;
  }
  LibFile frame = open_library(path);
  std::string reason = frame.reason;
  // The frame file is copied whole, from offset 0. If it did not open, the copy is skipped and
  // reason keeps the text from the opening.
  bool copied = frame.ok && copy_out(frame, 0, frame.size, kept, false, &reason);
  close_library(&frame);
  if (!copied) {
    std::fprintf(stderr, "captool: %s: %s\n", kept.c_str(), reason.c_str());
    return 4;
  }
  std::printf("%s\n", kept.c_str());
  return r;
}

// Runs one operation; its result and that result in words.
int32_t apply(const Operation &op, const std::string &out, const char **words) {
  int32_t r = 0;
  // Cases that break share change_text; those that return have set their own words. The last
  // argument of CapEditAddJpgRec selects the mode: 0 before the position, 1 after it, 3 for a
  // library of just this record, where the position is passed as 0.
  switch (op.kind) {
    case kDelete: r = CapEditDelJpgRec(op.position); *words = r == 0 ? "done" : "no such position"; return r;
    case kStamp: r = CapEditSetDateInf(op.position, op.text.c_str()); *words = r == 0 ? "done" : "no such position"; return r;
    case kInsertBefore: r = CapEditAddJpgRec(op.position, op.text.c_str(), 0); break;
    case kInsertAfter: r = CapEditAddJpgRec(op.position, op.text.c_str(), 1); break;
    case kFresh: r = CapEditAddJpgRec(0, op.text.c_str(), 3); break;
    case kReplace: r = CapEditSetJpgRec(op.position, op.text.c_str()); break;
    case kExtract: r = extract(op.position, out); *words = extract_text(r); return r;
  }
  *words = change_text(r);
  return r;
}

// The operations in the order given: CLI11 keeps each option's values together, and the
// order of the occurrences in parse_order.
bool collect(const EditOptions &o, std::vector<Operation> *ops, std::string *error) {
  // Counts how many groups of each option's values have been visited; an option not seen before
  // starts at 0.
  std::map<const CLI::Option *, size_t> used;
  for (const CLI::Option *opt : o.app->parse_order()) {
    const OpSpec *form = nullptr;
    for (const auto &f : o.forms)
      if (f.second == opt) form = f.first;
    // Options outside the table, such as --out, are no operations.
    if (form == nullptr) continue;
    const size_t width = (form->takes_position ? 1 : 0) + (form->takes_text ? 1 : 0);
    const std::vector<std::string> &values = opt->results();
    // An option's values lie in one list, so group k starts at k times the width. After --delete 3
    // --delete 5 the list is 3, 5 and the second visit reads index 1.
    size_t at = used[opt]++ * width;
    // A group that would run past the list adds no operation: with width 2 and two values, a
    // second visit starts at 2 and is passed over.
    if (at + width > values.size()) continue;
    Operation op{form->kind, 0, "", form->flag};
    if (form->takes_position) {
      // Checked before parsing so that the message can name the option and the problem.
      const std::string problem = number_problem(values[at], 1, 0x7FFFFFFF);
      if (!problem.empty()) {
        *error = std::string(form->flag) + ": " + problem;
        return false;
      }
      parse_number(values[at++], 1, 0x7FFFFFFF, &op.position);
    }
    // The index has moved past the position if there was one; for --fresh it is still at the start
    // of the group.
    if (form->takes_text) op.text = values[at];
    ops->push_back(op);
  }
  return true;
}

int edit(const EditOptions &o) {
  const Command &self = command_named("edit");
  std::vector<Operation> ops;
  std::string error;
  if (!collect(o, &ops, &error)) return usage_error(self, error);
  const std::string &lib = o.lib, &out = o.out;
  const bool keep_going = o.keep_going;
  if (!output_allowed(out, o.force)) return kExitFailure;
  {
    // A trial opening, so that an unusable library is refused with a precise reason before the
    // editor starts. It is closed again before CapEditOpen opens the same file.
    LibFile file;
    CapLibHeader h;
    if (!open_capture_library(lib, true, &file, &h)) return failure(lib, file.reason);
    close_library(&file);
  }

  // Zero means this call started the library, and only then does the end of this function shut it
  // down.
  const int32_t started = Dll_Start_Rtn();
  std::string folder, name;
  split_path(lib, &folder, &name);
  int32_t r = CapEditOpen(folder.c_str(), name.c_str());
  // Result 1 counts as a failure although the records before the bad one are open; --keep-going
  // lets the edit continue with them.
  bool failed = r != 0;
  std::fprintf(failed ? stderr : stdout, "%s: open: result %d, %s (%d record(s))\n", lib.c_str(), r, open_text(r),
               CapEditGetInf());
  for (const Operation &op : ops) {
    // Tested before each operation, so the one that failed has already been reported.
    if (failed && !keep_going) break;
    const char *words = "";
    r = apply(op, out, &words);
    if (r != 0) failed = true;
    std::fprintf(r != 0 ? stderr : stdout, "%s %s%s: result %d, %s (%d record(s))\n", op.flag.c_str(),
                 op.kind == kFresh ? "" : (std::to_string(op.position) + (op.text.empty() ? "" : " ")).c_str(),
                 op.text.c_str(), r, words, CapEditGetInf());
  }
  // Taken from failed, which is not reset by later successes: with --keep-going a good save still
  // ends in the failure code.
  int rc = failed ? kExitFailure : kExitOk;
  if (failed && !keep_going) {
    std::fprintf(stderr, "captool: %s: not saved after the failure (--keep-going saves anyway)\n", out.c_str());
  } else {
    std::string out_folder, out_name;
    split_path(out, &out_folder, &out_name);
    r = CapEditSave(out_folder.c_str(), out_name.c_str());
    std::fprintf(r != 0 ? stderr : stdout, "%s: save: result %d, %s\n", out.c_str(), r, save_text(r));
    if (r != 0) rc = kExitFailure;
  }
  CapEditClose();  // which removes the edit's folder with its working copy
  if (started == 0) Dll_End_Rtn();
  return rc;
}

}  // namespace

Runner define_edit(CLI::App *sub) {
  auto o = std::make_shared<EditOptions>();
  o->app = sub;
  sub->add_option("LIB", o->lib, "the library to edit")->required()->type_name("");
  sub->add_option("--out", o->out, "where the edit is saved")->required()->type_name("OUT.cap");
  // By reference, because the address of the row is stored in forms; a copy would be gone after
  // each pass.
  for (const OpSpec &form : kOps) {
    const int width = (form.takes_position ? 1 : 0) + (form.takes_text ? 1 : 0);
    CLI::Option *opt = sub->add_option(form.flag, form.help);
    // TakeAll lets an option be repeated and keeps the values of all its uses, which collect
    // depends on.
    opt->expected(width)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->type_name(form.type);
    opt->group("Operations (in the order given)");
    o->forms.emplace_back(&form, opt);
  }
  sub->add_flag("--keep-going", o->keep_going, "go on and save after a failed operation");
  add_force(sub, &o->force);
  // The runner shares ownership of the options, which CLI11 fills in after this function has
  // returned.
  return [o] { return edit(*o); };
}

}  // namespace captool
