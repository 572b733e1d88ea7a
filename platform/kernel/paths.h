// Windows path text to POSIX: `\` and `/` both separate, so every `\` becomes `/` before any
// system call sees the path.
#pragma once
#include <string>

namespace capwin {

std::string posix_path(const char *windows_path);

// The folder part and the last name of a POSIX path: "a/b/" gives "a" and "b", "b" gives "."
// and "b", "/b" gives "/" and "b".
void split_path(const std::string &path, std::string *folder, std::string *name);

}  // namespace capwin
