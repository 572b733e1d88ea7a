#include "kernel/paths.h"

namespace capwin {

std::string posix_path(const char *windows_path) {
  std::string p(windows_path ? windows_path : "");
  for (char &c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

}  // namespace capwin
