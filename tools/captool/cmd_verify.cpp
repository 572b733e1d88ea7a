// captool verify LIB and captool repair LIB [--out FILE | --in-place] [--force].
#include <cstdio>
#include <filesystem>
#include <memory>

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
  return s.has_header && s.problems == 0 ? kExitOk : kExitFailure;
}

// LIB.cap -> LIB-repaired.cap (any other name gets the suffix appended).
std::string default_repair_name(const std::string &in) {
  const std::string ext = ".cap";
  if (in.size() > ext.size() && in.compare(in.size() - ext.size(), ext.size(), ext) == 0) {
    return in.substr(0, in.size() - ext.size()) + "-repaired.cap";
  }
  return in + "-repaired.cap";
}

struct RepairOptions {
  std::string in, out;
  bool in_place = false;
  bool force = false;
};

int repair(RepairOptions o) {
  if (!o.in_place && o.out.empty()) o.out = default_repair_name(o.in);
  if (!o.in_place && !output_allowed(o.out, o.force)) return kExitFailure;
  LibFile lib;
  CapLibHeader h;
  if (!open_capture_library(o.in, false, &lib, &h)) return failure(o.in, lib.reason);
  close_library(&lib);
  // An existing output is replaced only once the repaired library is whole beside it.
  const bool replacing = !o.in_place && GetFileAttributesA(o.out.c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::string target = replacing ? o.out + ".repairing" : o.out;
  std::string reason;
  if (!repair_library(o.in, target, o.in_place, stdout, &reason)) return failure(o.in, reason);
  if (replacing) {
    std::error_code ec;
    std::filesystem::rename(target, o.out, ec);
    if (ec) {
      DeleteFileA(target.c_str());
      return failure(o.out, "cannot be replaced: " + ec.message());
    }
  }
  std::printf("%s: repaired into %s\n", o.in.c_str(), o.in_place ? o.in.c_str() : o.out.c_str());
  return kExitOk;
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
  sub->add_flag("--in-place", o->in_place, "rewrite LIB itself")->excludes(out);
  add_force(sub, &o->force);
  return [o] { return repair(*o); };
}

}  // namespace captool
