/*
 * Pure text work on paths: nothing here asks the file system, so "." and ".." stay as they are.
 */
#include "kernel/paths.h"

namespace capwin {

// A null pointer gives an empty string.
std::string posix_path(const char *windows_path) {
  std::string p(windows_path ? windows_path : "");
  for (char &c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

void split_path(const std::string &path, std::string *folder, std::string *name) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) {  // "" or only slashes
    *folder = std::string(1, path.empty() ? '.' : '/');  // not a literal: g++ 12 warns falsely
    name->clear();
    return;
  }
  size_t slash = path.rfind('/', end);
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  *name = path.substr(start, end + 1 - start);
  if (slash == std::string::npos) {
    *folder = std::string(1, '.');
  } else {
    // Drops the whole run of slashes before the name: "a//b" gives "a", while "//b" has nothing
    // before them and keeps one "/".
    size_t folder_end = path.find_last_not_of('/', slash);
    *folder = path.substr(0, folder_end == std::string::npos ? 1 : folder_end + 1);
  }
}

}  // namespace capwin
