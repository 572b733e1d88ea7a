// captool create LIB: a new, empty library through CaplibCreat.
#include <cstdio>

#include "capsupport.h"
#include "cli.h"
#include "libtool.h"

namespace captool {

int run_create(const Args &args) {
  const Command &self = command_named("create");
  if (args.size() != 1) return usage_error(self, "expected one library path");
  const std::string &path = args[0];
  if (CaplibCreat(path.c_str()) != 0) {
    bool exists = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return failure(path, exists ? "a file of that name exists already; it was left as it was"
                                : "cannot be created (is the folder there and writable?)");
  }
  std::printf("%s: created, empty\n", path.c_str());
  return kExitOk;
}

}  // namespace captool
