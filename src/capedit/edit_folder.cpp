// The edit's own folder inside the temporary folder. A working copy under the library's bare
// file name in a folder that every edit shares would let two edits of libraries of one name
// (in two folders, or two processes) write each other's records, and where the temporary
// folder is shared between users would let another user plant or read the copy. So each edit
// makes a folder of its own, under a name nobody can guess, that only its owner may enter; a
// name that exists already (whoever made it) is never used, only a new one.
#include <cstdio>
#include <cstring>

#include "capedit/edit_state.h"
#include "caplib/libfile.h"

namespace {

constexpr int kFolderAttempts = 16;

// Owner-only access for the folder. Where the system cannot make such a descriptor, the
// folder takes what the temporary folder grants, which is the user's own on every usual set-up.
struct OwnerOnly {
  SECURITY_ATTRIBUTES attributes{};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  OwnerOnly() {
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = FALSE;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                             nullptr)) {
      attributes.lpSecurityDescriptor = descriptor;
    }
  }
  ~OwnerOnly() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
  LPSECURITY_ATTRIBUTES get() { return descriptor != nullptr ? &attributes : nullptr; }
};

void DeleteIn(const EditState &s, const char *name) {
  char path[kEditPathSize];
  if (CapJoinPath(s.temp_folder, name, path, sizeof path)) DeleteFileA(path);
}

}  // namespace

bool EditMakeFolder(EditState *s) {
  s->folder[0] = '\0';
  s->temp_folder[0] = '\0';
  char temp[kEditPathSize];
  DWORD length = GetTempPathA(kEditPathSize, temp);
  // No temporary folder means no edit: an empty text would join to the root folder.
  if (length == 0 || length >= kEditPathSize) return false;
  OwnerOnly access;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    char name[32] = "CapEdit-";
    CapRandomName(name + std::strlen(name));
    if (!CapJoinPath(temp, name, s->folder, kEditPathSize) ||
        !CapJoinPath(s->folder, "", s->temp_folder, kEditPathSize)) {
      break;
    }
    if (CreateDirectoryA(s->folder, access.get())) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  s->folder[0] = '\0';
  s->temp_folder[0] = '\0';
  return false;
}

void EditRemoveFolder(EditState *s) {
  if (s->folder[0] == '\0') return;
  if (s->work_path[0] != '\0') DeleteFileA(s->work_path);
  DeleteIn(*s, "CapEditBmpDsp.jpg");
  // Kept when it will not go (a file of it still open elsewhere): the next open tries again.
  if (!RemoveDirectoryA(s->folder)) return;
  s->folder[0] = '\0';
  s->temp_folder[0] = '\0';
  s->work_path[0] = '\0';
}
