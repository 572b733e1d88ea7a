// Windows path text to POSIX: `\` and `/` both separate, so every `\` becomes `/` before any
// system call sees the path.
#pragma once
#include <string>

namespace capwin {

std::string posix_path(const char *windows_path);

}  // namespace capwin
