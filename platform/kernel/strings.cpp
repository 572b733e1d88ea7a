// The lstr* family and wsprintfA.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "capwin/kernel.h"

namespace capwin {
namespace {

// Windows compares these linguistically, not by code. For plain ASCII that means, level by
// level: the letters and digits and symbols, with hyphen and apostrophe left out (symbols, then
// digits, then letters in alphabetical order); then case, lower case first; then the hyphens and
// apostrophes themselves (a string with them sorts after one without). Bytes above 0x7f come
// after everything, by value.
int primary_weight(unsigned char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  if (c >= 0x80) return 0x300 + c;
  if (c >= 'a' && c <= 'z') return 0x200 + c;
  if (c >= '0' && c <= '9') return 0x100 + c;
  return c;
}

bool ignorable(unsigned char c) { return c == '-' || c == '\''; }

// The text without its hyphens and apostrophes, and those alone.
void split(const char *s, std::string *kept, std::string *ignored) {
  for (; s && *s; ++s) (ignorable(static_cast<unsigned char>(*s)) ? ignored : kept)->push_back(*s);
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int compare(const char *a, const char *b, bool ignore_case) {
  std::string ka, ia, kb, ib;
  split(a, &ka, &ia);
  split(b, &kb, &ib);
  int case_tie = 0;  // the first difference of case only
  for (size_t i = 0; i < ka.size() || i < kb.size(); ++i) {
    unsigned char p = i < ka.size() ? static_cast<unsigned char>(ka[i]) : 0;
    unsigned char q = i < kb.size() ? static_cast<unsigned char>(kb[i]) : 0;
    int wp = p ? primary_weight(p) : -1, wq = q ? primary_weight(q) : -1;
    if (wp != wq) return wp < wq ? -1 : 1;
    if (!case_tie && p != q) case_tie = p > q ? -1 : 1;  // 'a' (0x61) sorts before 'A' (0x41)
  }
  if (case_tie && !ignore_case) return case_tie;
  // "'" sorts before "-": their codes are in that order already.
  return sign(ia.compare(ib));
}

constexpr size_t kWsprintfMax = 1024;  // the buffer size wsprintfA assumes, terminator included

// One conversion of the Windows subset: %[-#0][width][.precision][h|l|I64|I32]type with type
// one of c d i u x X o s p %. "l" is the 32-bit long of Windows and "h" changes no number, as
// Windows prints them. Any other type character is printed alone, taking no argument (so "%+d"
// gives "+d", not a signed number). Wide conversions (S, ls, C, lc) take their argument and
// print nothing: capwin has no wide strings.
void format_one(const char *&f, va_list &args, std::string &out) {
  ++f;  // past '%'
  std::string conversion = "%";
  while (*f == '-' || *f == '#' || *f == '0') conversion += *f++;
  while (*f >= '0' && *f <= '9') conversion += *f++;
  if (*f == '.') {
    conversion += *f++;
    while (*f >= '0' && *f <= '9') conversion += *f++;
  }
  enum { Int, Long64, Wide } size = Int;
  if (*f == 'h') {
    ++f;
  } else if (*f == 'l') {
    ++f;
    if (*f == 'c' || *f == 's') size = Wide;
  } else if (*f == 'w') {
    ++f;
    size = Wide;
  } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
    size = Long64;
    f += 3;
  } else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') {
    f += 3;
  }
  char type = *f;
  char piece[512];
  piece[0] = 0;
  switch (type) {
    case 'd':
    case 'i':
      if (size == Long64) snprintf(piece, sizeof piece, (conversion + "lld").c_str(), va_arg(args, long long));
      else snprintf(piece, sizeof piece, (conversion + "d").c_str(), va_arg(args, int));
      break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (size == Long64) {
        snprintf(piece, sizeof piece, (conversion + "ll" + type).c_str(), va_arg(args, unsigned long long));
      } else {
        snprintf(piece, sizeof piece, (conversion + type).c_str(), va_arg(args, unsigned));
      }
      break;
    case 'c':
    case 'C':
      if (size == Wide || type == 'C') (void)va_arg(args, int);
      else snprintf(piece, sizeof piece, (conversion + "c").c_str(), va_arg(args, int));
      break;
    case 's':
    case 'S':
      if (size == Wide || type == 'S') {
        (void)va_arg(args, const void *);
      } else {
        const char *s = va_arg(args, const char *);
        // Strings may be longer than the piece buffer: sized first, then formatted.
        std::string text;
        int n = snprintf(nullptr, 0, (conversion + "s").c_str(), s ? s : "(null)");
        text.resize(static_cast<size_t>(n > 0 ? n : 0) + 1);
        snprintf(text.data(), text.size(), (conversion + "s").c_str(), s ? s : "(null)");
        text.pop_back();
        out += text;
      }
      break;
    case 'p':
      snprintf(piece, sizeof piece, "%0*llX", static_cast<int>(2 * sizeof(void *)),
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void *))));
      break;
    case '%':
      out += '%';
      break;
    default:  // not a conversion
      if (type) out += type;
      break;
  }
  out += piece;
  if (*f) ++f;
}

}  // namespace
}  // namespace capwin

// A null pointer is refused with ERROR_INVALID_PARAMETER, as Windows does when it catches the
// fault of reading one.
CAPWIN_API int WINAPI lstrlenA(LPCSTR s) {
  if (!s) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return static_cast<int>(strlen(s));
}

CAPWIN_API LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src) {
  if (!dst || !src) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  memmove(dst, src, strlen(src) + 1);
  return dst;
}

// At most max - 1 characters and always a terminator; max <= 0 writes nothing.
CAPWIN_API LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int max) {
  if (!dst) return nullptr;
  if (max <= 0) return dst;
  int i = 0;
  if (src) {
    for (; i < max - 1 && src[i]; ++i) dst[i] = src[i];
  }
  dst[i] = 0;
  return dst;
}

CAPWIN_API LPSTR WINAPI lstrcatA(LPSTR dst, LPCSTR src) {
  if (!dst || !src) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  memmove(dst + strlen(dst), src, strlen(src) + 1);
  return dst;
}

CAPWIN_API int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) { return capwin::compare(a, b, false); }

CAPWIN_API int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) { return capwin::compare(a, b, true); }

// Like Windows, never more than 1024 bytes go to dst: a longer result is cut to 1023
// characters and terminated. Returns the characters stored, terminator not counted, or 1024
// when the result was cut (as Windows answers).
CAPWIN_API int wsprintfA(LPSTR dst, LPCSTR format, ...) {
  if (!dst || !format) return 0;
  va_list args;
  va_start(args, format);
  std::string out;
  const char *f = format;
  while (*f && out.size() < capwin::kWsprintfMax) {
    if (*f != '%') {
      out += *f++;
      continue;
    }
    capwin::format_one(f, args, out);
  }
  va_end(args);
  bool cut = out.size() > capwin::kWsprintfMax - 1;
  if (cut) out.resize(capwin::kWsprintfMax - 1);
  memcpy(dst, out.c_str(), out.size() + 1);
  return cut ? static_cast<int>(capwin::kWsprintfMax) : static_cast<int>(out.size());
}
