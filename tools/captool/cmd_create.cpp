// captool create LIB [--force]: a new, empty library through CaplibCreat.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "capsupport.h"
#include "cli.h"
#include "libtool.h"
#include "win.h"

namespace captool {

namespace {

int create(const std::string &path, bool force) {
  if (!output_allowed(path, force)) return kExitFailure;
  // CaplibCreat never replaces a file: with --force the new library is made beside the old one
  // and then put in its place, so that a failure leaves the old file as it was.
  const bool replacing = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::string target = replacing ? path + ".creating" : path;
  if (CaplibCreat(target.c_str()) != 0) {
    return failure(path, "cannot be created: " + last_error_text());
  }
  if (replacing) {
    std::error_code ec;
    std::filesystem::rename(target, path, ec);
    if (ec) {
      DeleteFileA(target.c_str());
      return failure(path, "cannot be replaced: " + ec.message());
    }
  }
  std::printf("%s: created, empty\n", path.c_str());
  return kExitOk;
}

}  // namespace

Runner define_create(CLI::App *sub) {
  struct Options {
    std::string path;
    bool force = false;
  };
  auto o = std::make_shared<Options>();
  sub->add_option("LIB", o->path, "the new library")->required()->type_name("");
  add_force(sub, &o->force);
  return [o] { return create(o->path, o->force); };
}

}  // namespace captool
