// captool extract LIB N OUT.jpg and captool extract LIB --all DIR: records' JPEG data as files.
#include <cstdio>
#include <memory>

#include "cli.h"
#include "libtool.h"
#include "win.h"

namespace captool {

namespace {

// Opens the library once, lists the records that lie whole in it and copies their JPEG bytes
// unchanged into files, either one chosen record or all of them. A non-empty dir selects the
// second way. The library has to stay open until the copying ends, so extract closes it after
// either helper returns, whatever the result.
struct ExtractOptions {
  std::string path;
  int32_t wanted = 0;
  std::string out;
  std::string dir;  // --all
  bool force = false;
};

int extract_one(const ExtractOptions &o, const LibFile &lib, const std::vector<RecordRef> &records) {
  if (static_cast<uint32_t>(o.wanted) > records.size()) {
    return failure(o.path, "has no whole record " + std::to_string(o.wanted) + " (" + std::to_string(records.size()) +
                               " whole)");
  }
  // Tested before output_allowed, since --force is about replacing files and the library must not
  // be written over while it is being read.
  if (same_file(o.path, o.out)) return failure(o.out, "is the library itself; it was left as it was");
  if (!output_allowed(o.out, o.force)) return kExitFailure;
  const RecordRef &r = records[o.wanted - 1];
  std::string reason;
  // The JPEG data starts right behind the record's header, and its length comes from that header.
  if (!copy_out(lib, r.offset + kCapRecordHeaderSize, r.header.jpeg_size, o.out, o.force, &reason))
    return failure(o.out, reason);
  std::printf("%s: record %d, %u bytes, written to %s\n", o.path.c_str(), o.wanted, r.header.jpeg_size, o.out.c_str());
  return kExitOk;
}

int extract_all(const ExtractOptions &o, const LibFile &lib, const std::vector<RecordRef> &records, bool complete) {
  // A folder that exists already is accepted, so a run can be repeated into it.
  if (!CreateDirectoryA(o.dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return failure(o.dir, "cannot be made: " + last_error_text());
  // No file is replaced unless asked: every name is looked at before the first is written.
  std::vector<std::string> names;
  for (const RecordRef &r : records) {
    char name[32];
    // Record 12 becomes frame000012.jpg; numbers above 999999 just grow longer, and ten digits
    // still fit the buffer.
    std::snprintf(name, sizeof name, "frame%06u.jpg", r.number);
    names.push_back(join_path(o.dir, name));
    if (!output_allowed(names.back(), o.force)) return kExitFailure;
  }
  // A failed copy ends the loop, and the files written before it stay.
  for (size_t i = 0; i < records.size(); ++i) {
    std::string reason;
    if (!copy_out(lib, records[i].offset + kCapRecordHeaderSize, records[i].header.jpeg_size, names[i], o.force,
                  &reason))
      return failure(names[i], reason);
  }
  std::printf("%s: %zu record(s) written to %s\n", o.path.c_str(), records.size(), o.dir.c_str());
  // The whole records are kept, but the command still fails so that a script notices the missing
  // ones.
  if (!complete) return failure(o.path, "the records after these do not lie whole");
  return kExitOk;
}

int extract(const ExtractOptions &o) {
  LibFile lib;
  CapLibHeader h;
  if (!open_capture_library(o.path, true, &lib, &h)) return failure(o.path, lib.reason);
  bool complete = false;
  auto records = counted_records(lib, &complete);
  int rc = o.dir.empty() ? extract_one(o, lib, records) : extract_all(o, lib, records, complete);
  close_library(&lib);
  return rc;
}

}  // namespace

Runner define_extract(CLI::App *sub) {
  auto o = std::make_shared<ExtractOptions>();
  sub->add_option("LIB", o->path, "the library")->required()->type_name("");
  // N and OUT.jpg are not marked as required because --all does without them; the runner checks
  // for them instead.
  CLI::Option *n = add_number(sub, "N", &o->wanted, 1, 0x7FFFFFFF, "the record, from 1")->type_name("");
  CLI::Option *out = sub->add_option("OUT.jpg", o->out, "the JPEG file to write")->type_name("");
  CLI::Option *all = sub->add_option("--all", o->dir, "write every record into DIR as frameNNNNNN.jpg")->type_name("DIR");
  all->excludes(n)->excludes(out);
  add_force(sub, &o->force);
  return [o, sub, n, out, all] {
    if (all->count() == 0 && (n->count() == 0 || out->count() == 0))
      return usage_error(command_named("extract"), "expected LIB N OUT.jpg or LIB --all DIR");
    return extract(*o);
  };
}

}  // namespace captool
