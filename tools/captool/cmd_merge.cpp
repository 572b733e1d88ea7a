// captool merge SRC DST: appends SRC's records to DST through CapLibAdd.
#include <cstdio>

#include "capsupport.h"
#include "cli.h"
#include "libtool.h"

namespace captool {

namespace {

// Splits a path at its last separator into the folder and the name CapLibAdd joins again.
void split(const std::string &path, std::string *folder, std::string *name) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = path.substr(0, cut + 1);
    *name = path.substr(cut + 1);
    if (folder->back() == '/') folder->pop_back();  // joined again with a backslash
    if (folder->empty()) *folder = "/";
  }
}

const char *result_text(int32_t result) {
  switch (result) {
    case 0: return "merged";
    case 1: return "the source cannot be opened (missing, no access, or open in another operation)";
    case 2: return "the source is shorter than a library header";
    case 3: return "the destination cannot be opened (missing, no access, open in another operation, or the "
                   "same file as the source)";
    case 4: return "the destination is not a usable library (shorter than a header, wrong signature, or offsets "
                   "that do not fit the file); nothing changed";
    case 5: return "the destination could not be written whole; the records appended before it were kept";
    case 6: return "the frame buffer could not be allocated; nothing changed";
    default: return "unknown result";
  }
}

}  // namespace

int run_merge(const Args &args) {
  const Command &self = command_named("merge");
  if (args.size() != 2) return usage_error(self, "expected SRC and DST");
  std::string sf, sn, df, dn;
  split(args[0], &sf, &sn);
  split(args[1], &df, &dn);
  uint32_t before = record_count(args[1]);
  int32_t result = CapLibAdd(sf.c_str(), sn.c_str(), df.c_str(), dn.c_str());
  if (result != 0) {
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on the chained operator+ form.
    std::string what = args[0], reason = "result ";
    what.append(" into ").append(args[1]);
    reason.append(std::to_string(result)).append(": ").append(result_text(result));
    return failure(what, reason);
  }
  uint32_t after = record_count(args[1]);
  std::printf("%s into %s: result 0, merged: %u record(s) appended, %u now\n", args[0].c_str(), args[1].c_str(),
              after - before, after);
  return kExitOk;
}

}  // namespace captool
