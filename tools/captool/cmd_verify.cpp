// captool verify LIB and captool repair LIB [--out FILE | --in-place [--no-backup]] [--force].
// The repair itself (what is kept, how it is written and put in place) is the format module's.
#include <cstdio>
#include <memory>

#include "caplib/repair.h"
#include "cli.h"
#include "libtool.h"
#include "win.h"

namespace captool {

namespace {

int verify(const std::string &path) {
  LibFile lib;
  CapLibHeader h;
  if (!open_capture_library(path, false, &lib, &h)) return failure(path, lib.reason);
  CapCheckSummary s = check_library(lib, stdout, path + ": ");
  close_library(&lib);
  std::printf("%s: %s, %u record(s) whole\n", path.c_str(), verdict(s).c_str(), s.records_walked);
  // The header is tested separately, so a file without one fails even if no problem was counted.
  return s.has_header && s.problems == 0 ? kExitOk : kExitFailure;
}

// LIB.cap -> LIB-repaired.cap (any other name gets the suffix appended).
std::string default_repair_name(const std::string &in) {
  const std::string ext = ".cap";
  // The name must be longer than the suffix, and case counts: a.cap becomes a-repaired.cap, but
  // A.CAP becomes A.CAP-repaired.cap and a bare .cap becomes .cap-repaired.cap.
  if (in.size() > ext.size() && in.compare(in.size() - ext.size(), ext.size(), ext) == 0) {
    return in.substr(0, in.size() - ext.size()) + "-repaired.cap";
  }
  return in + "-repaired.cap";
}

// An empty out means that --out was not given; repair then fills in the default name, unless the
// repair is in place.
struct RepairOptions {
  std::string in, out;
  bool in_place = false;
  bool no_backup = false;
  bool force = false;
};

std::string repair_failure(CapRepairStatus status, const RepairOptions &o, DWORD error) {
  SetLastError(error);
  switch (status) {
    case kCapRepairNoHeader: return "shorter than a library header: nothing to recover";
    case kCapRepairNotLibrary: return "not a capture library (its signature is not J P): nothing written";
    case kCapRepairBackupFailed: return o.in + ".damaged: the backup cannot be written (" + last_error_text() + "); nothing changed";
    case kCapRepairMoveFailed: return "the repaired library cannot be put in place (" + last_error_text() + "); nothing changed";
    case kCapRepairWriteFailed: return "the repaired library cannot be written (" + last_error_text() + "); nothing changed";
    case kCapRepairReadFailed: return "the library cannot be read (" + last_error_text() + "); nothing changed";
    default: return last_error_text();
  }
}

// What the scan kept and what it lost, one line each.
void report(const CapRecovery &found) {
  std::printf("kept %zu whole record(s); the header counts %u\n", found.records.size(), found.header.record_count);
  for (const CapLostStretch &s : found.stretches) {
    // An uncounted stretch lies beyond what the header covers, so it is reported without a number
    // of lost records.
    if (s.uncounted) {
      std::printf("bytes %u to %u after the header's end hold no whole record (an append or merge cut short; "
                  "nothing stored was lost)\n", s.from, s.to);
    } else {
      std::printf("bytes %u to %u hold no whole record: %u record(s) lost there\n", s.from, s.to, s.records);
    }
  }
}

// The options are taken by value because the default output name is written into them, leaving the
// parsed ones as they were.
int repair(RepairOptions o) {
  if (!o.in_place && o.out.empty()) o.out = default_repair_name(o.in);
  if (!o.in_place && !output_allowed(o.out, o.force)) return kExitFailure;
  LibFile lib;
  CapLibHeader h;
  if (!open_capture_library(o.in, false, &lib, &h)) return failure(o.in, lib.reason);
  // This open only checks the input and supplies the reason for a refusal. CapRepairFile works
  // from the path, and in place it replaces this very file, so the library is closed first.
  close_library(&lib);
  CapRepairRun run;
  // A null output path asks for the repair in place. The backup argument is also true for a repair
  // into another file, which is why the message about the kept .damaged file tests in_place as
  // well.
  CapRepairStatus status = CapRepairFile(o.in.c_str(), o.in_place ? nullptr : o.out.c_str(), o.force, !o.no_backup, &run);
  if (status != kCapRepaired) return failure(o.in, repair_failure(status, o, run.error));
  report(run.found);
  std::printf("%s: repaired into %s\n", o.in.c_str(), o.in_place ? o.in.c_str() : o.out.c_str());
  if (o.in_place && !o.no_backup) std::printf("%s: the damaged library is kept as %s.damaged\n", o.in.c_str(), o.in.c_str());
  // A repair that lost records has still written its result, but it ends in kExitFailure with the
  // number on stderr, so a script can tell it from a repair without loss.
  if (run.found.nothing_lost) return kExitOk;
  std::fprintf(stderr, "captool: %s: %u record(s) lost\n", o.in.c_str(), run.found.lost_records);
  return kExitFailure;
}

}  // namespace

Runner define_verify(CLI::App *sub) {
  auto path = std::make_shared<std::string>();
  sub->add_option("LIB", *path, "the library")->required()->type_name("");
  return [path] { return verify(*path); };
}

Runner define_repair(CLI::App *sub) {
  auto o = std::make_shared<RepairOptions>();
  sub->add_option("LIB", o->in, "the damaged library")->required()->type_name("");
  CLI::Option *out = sub->add_option("--out", o->out, "the repaired library (default LIB-repaired.cap)")->type_name("FILE");
  CLI::Option *in_place = sub->add_flag("--in-place", o->in_place, "replace LIB by the repaired library, keeping LIB.damaged");
  // The parser refuses --in-place together with --out, so repair never has to choose between them.
  // Likewise --no-backup without --in-place is a usage error.
  in_place->excludes(out);
  sub->add_flag("--no-backup", o->no_backup, "with --in-place: keep no LIB.damaged")->needs(in_place);
  add_force(sub, &o->force);
  return [o] { return repair(*o); };
}

}  // namespace captool
