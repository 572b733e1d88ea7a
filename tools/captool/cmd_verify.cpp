// captool verify LIB and captool repair LIB [--out FILE | --in-place].
#include <cstdio>

#include "cli.h"
#include "libtool.h"

namespace captool {

int run_verify(const Args &args) {
  const Command &self = command_named("verify");
  if (args.size() != 1) return usage_error(self, "expected one library path");
  const std::string &path = args[0];
  LibFile lib = open_library(path);
  if (!lib.ok) return failure(path, lib.reason);
  CapCheckSummary s = check_library(lib, stdout, path + ": ");
  close_library(&lib);
  std::printf("%s: %s, %u record(s) whole\n", path.c_str(), verdict(s).c_str(), s.records_walked);
  return s.has_header && s.problems == 0 ? kExitOk : kExitFailure;
}

// LIB.cap -> LIB-repaired.cap (any other name gets the suffix appended).
static std::string default_repair_name(const std::string &in) {
  const std::string ext = ".cap";
  if (in.size() > ext.size() && in.compare(in.size() - ext.size(), ext.size(), ext) == 0) {
    return in.substr(0, in.size() - ext.size()) + "-repaired.cap";
  }
  return in + "-repaired.cap";
}

int run_repair(const Args &args) {
  const Command &self = command_named("repair");
  std::string in, out;
  bool in_place = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out") {
      if (i + 1 >= args.size()) return usage_error(self, "--out needs a file");
      out = args[++i];
    } else if (args[i] == "--in-place") {
      in_place = true;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return usage_error(self, "unknown option " + args[i]);
    } else if (in.empty()) {
      in = args[i];
    } else {
      return usage_error(self, "expected one library path");
    }
  }
  if (in.empty()) return usage_error(self, "expected one library path");
  if (in_place && !out.empty()) return usage_error(self, "--out and --in-place exclude each other");
  if (!in_place && out.empty()) out = default_repair_name(in);
  std::string reason;
  if (!repair_library(in, out, in_place, stdout, &reason)) return failure(in, reason);
  std::printf("%s: repaired into %s\n", in.c_str(), in_place ? in.c_str() : out.c_str());
  return kExitOk;
}

}  // namespace captool
