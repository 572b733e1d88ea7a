// captool merge SRC DST: appends SRC's records to DST through CapLibAdd, and says when fewer
// arrived than SRC's header counts.
#include <cstdio>
#include <memory>

#include "capsupport.h"
#include "cli.h"
#include "libtool.h"
#include "win.h"

namespace captool {

namespace {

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

int merge(const std::string &src, const std::string &dst) {
  // Both must be libraries before the export is asked: its results do not tell a file that is
  // none from one cut short.
  LibFile lib;
  CapLibHeader source;
  if (!open_capture_library(src, true, &lib, &source)) return failure(src, lib.reason);
  bool complete = false;
  const uint32_t whole = static_cast<uint32_t>(counted_records(lib, &complete).size());
  close_library(&lib);
  CapLibHeader target;
  if (!open_capture_library(dst, true, &lib, &target)) return failure(dst, lib.reason);
  close_library(&lib);

  std::string sf, sn, df, dn;
  split_path(src, &sf, &sn);
  split_path(dst, &df, &dn);
  const uint32_t before = record_count(dst);
  SetLastError(ERROR_SUCCESS);
  const int32_t result = CapLibAdd(sf.c_str(), sn.c_str(), df.c_str(), dn.c_str());
  const DWORD error = GetLastError();
  if (result != 0) {
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on the chained operator+ form.
    std::string what = src, reason = "result ";
    what.append(" into ").append(dst);
    reason.append(std::to_string(result)).append(": ").append(result_text(result));
    // A file that could not be opened or written: the system's reason as well.
    if (error != ERROR_SUCCESS && (result == 1 || result == 3 || result == 5)) reason.append(" (").append(error_text(error)).append(")");
    return failure(what, reason);
  }
  const uint32_t after = record_count(dst);
  const uint32_t appended = after - before;
  if (appended < source.record_count) {
    std::string what = src;
    what.append(" into ").append(dst);
    std::string reason = std::to_string(appended);
    reason.append(" of ").append(std::to_string(source.record_count)).append(" records appended (result 0): ");
    if (!complete) {
      reason.append("the source is cut short at record ").append(std::to_string(whole + 1));
    } else {
      reason.append("a record of the source could not be copied");
    }
    return failure(what, reason);
  }
  std::printf("%s into %s: result 0, merged: %u record(s) appended, %u now\n", src.c_str(), dst.c_str(), appended,
              after);
  return kExitOk;
}

}  // namespace

Runner define_merge(CLI::App *sub) {
  struct Options {
    std::string src, dst;
  };
  auto o = std::make_shared<Options>();
  sub->add_option("SRC", o->src, "the library whose records are appended")->required()->type_name("");
  sub->add_option("DST", o->dst, "the library they are appended to (it must exist)")->required()->type_name("");
  return [o] { return merge(o->src, o->dst); };
}

}  // namespace captool
