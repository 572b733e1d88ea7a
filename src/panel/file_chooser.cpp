// GetDirName: the open-file dialog with a filter, an initial folder and a proposed name; the
// chosen path goes into a window's text.
#include <string.h>

#include "capsupport.h"
#include "panel/file_chooser.h"
#include "win.h"

#ifdef _WIN32
#include <commdlg.h>
#endif

namespace {

struct FileChooser {
  char file[kChooserBytes];    // the proposed name, then the chosen path
  char filter[kChooserBytes];  // NUL-separated pairs, ended by a double NUL
  char folder[kChooserBytes];  // the initial folder
  OPENFILENAMEA dialog;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(OPENFILENAMEA) == 88, "the dialog record is 88 bytes");
#endif

FileChooser chooser;  // one per process: GetDirName is not called from two threads at once

// Copies a text that fits with its NUL; false for one that does not (nothing is cut).
bool copy_text(char *dst, const char *src) {
  if (src == nullptr) return true;
  size_t n = strlen(src);
  if (n + 1 > kChooserBytes) return false;
  memcpy(dst, src, n + 1);
  return true;
}

}  // namespace

// Every control character becomes a NUL, which turns the caller's separated pairs into the
// dialog's NUL-separated list. The buffer is cleared beforehand, so the list always ends in
// two NULs, also when the caller's text does not end in a separator. A text of 2,047
// characters fits when its last one is a control character: that one becomes the first of the
// two NULs.
bool ChooserFilterCopy(char *dst, const char *src) {
  if (src == nullptr) return true;
  size_t n = strlen(src);
  const bool ends_in_separator = n > 0 && static_cast<unsigned char>(src[n - 1]) < 0x20;
  if (n + (ends_in_separator ? 1 : 2) > kChooserBytes) return false;
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(src[i]) < 0x20 ? '\0' : src[i];
  dst[n] = '\0';
  return true;
}

extern "C" int32_t CAPSUPPORT_CALL GetDirName(const char *folder, const char *file, const char *filter,
                                              HWND window) {
  memset(chooser.file, 0, sizeof chooser.file);
  memset(chooser.filter, 0, sizeof chooser.filter);
  memset(chooser.folder, 0, sizeof chooser.folder);
  // Texts longer than the buffers are refused as a failed dialog rather than cut into some
  // other folder or name.
  if (!copy_text(chooser.file, file) || !copy_text(chooser.folder, folder) || !ChooserFilterCopy(chooser.filter, filter))
    return 1;
  memset(&chooser.dialog, 0, sizeof chooser.dialog);
  chooser.dialog.lStructSize = sizeof(OPENFILENAMEA);
  chooser.dialog.hwndOwner = window;
  chooser.dialog.lpstrFilter = chooser.filter;
  chooser.dialog.lpstrCustomFilter = nullptr;
  chooser.dialog.nMaxCustFilter = 0;
  chooser.dialog.nFilterIndex = 1;
  chooser.dialog.lpstrFile = chooser.file;
  chooser.dialog.nMaxFile = kChooserBytes;
  chooser.dialog.lpstrInitialDir = chooser.folder;
  chooser.dialog.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameA(&chooser.dialog)) return 1;
  SetWindowTextA(window, chooser.file);
  return 0;
}
