// captool extract LIB N OUT.jpg and captool extract LIB --all DIR: records' JPEG data as files.
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "libtool.h"
#include "win.h"

namespace captool {

int run_extract(const Args &args) {
  const Command &self = command_named("extract");
  if (args.size() != 3) return usage_error(self, "expected LIB N OUT.jpg or LIB --all DIR");
  const std::string &path = args[0];
  bool all = args[1] == "--all";
  unsigned long wanted = 0;
  if (!all) {
    char *end = nullptr;
    wanted = std::strtoul(args[1].c_str(), &end, 10);
    if (args[1].empty() || *end != '\0' || wanted == 0) return usage_error(self, "N must be a record number from 1");
  }
  LibFile lib = open_library(path);
  if (!lib.ok) return failure(path, lib.reason);
  bool complete = false;
  auto records = counted_records(lib, &complete);
  int rc = kExitOk;
  if (!all) {
    if (wanted > records.size()) {
      rc = failure(path, "has no whole record " + args[1] + " (" + std::to_string(records.size()) + " whole)");
    } else {
      const RecordRef &r = records[wanted - 1];
      std::string reason;
      if (!copy_out(lib, r.offset + kCapRecordHeaderSize, r.header.jpeg_size, args[2], &reason)) {
        rc = failure(args[2], reason);
      } else {
        std::printf("%s: record %lu, %u bytes, written to %s\n", path.c_str(), wanted, r.header.jpeg_size,
                    args[2].c_str());
      }
    }
  } else {
    const std::string &dir = args[2];
    if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      rc = failure(dir, "cannot be made: " + last_error_text());
    }
    for (size_t i = 0; rc == kExitOk && i < records.size(); ++i) {
      char name[32];
      char out[2048];
      std::snprintf(name, sizeof name, "frame%06u.jpg", records[i].number);
      std::string reason;
      if (!CapJoinPath(dir.c_str(), name, out, sizeof out)) {
        rc = failure(dir, "the folder's path is too long");
      } else if (!copy_out(lib, records[i].offset + kCapRecordHeaderSize, records[i].header.jpeg_size, out, &reason)) {
        rc = failure(out, reason);
      }
    }
    if (rc == kExitOk) std::printf("%s: %zu record(s) written to %s\n", path.c_str(), records.size(), dir.c_str());
    if (rc == kExitOk && !complete) rc = failure(path, "the records after these do not lie whole");
  }
  close_library(&lib);
  return rc;
}

}  // namespace captool
