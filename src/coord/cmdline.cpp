// CmdDate_Get: the number behind the first "VELDOR=" of the process's command line.
#include <string.h>

#include "capsupport.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decimal text as the C library's strtol reads it (white space, an optional sign, digits up to
// the first other character), held at the 32-bit limits.
int32_t read_decimal(const char *p) {
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;  // stays held once beyond the range
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

extern "C" int32_t CAPSUPPORT_CALL CmdDate_Get(void) {
  const char *line = GetCommandLineA();
  if (line == nullptr) return 0;
  const char *key = strstr(line, "VELDOR=");
  if (key == nullptr) return 0;
  return read_decimal(key + 7);
}
