// Security descriptors from their text form, as far as capwin has a use for one: a folder that
// only its owner may enter. capwin keeps no access lists; the descriptor says "owner only" and
// CreateDirectoryA turns that into mode 0700.
#include <stdlib.h>
#include <string.h>

#include "kernel/errors.h"
#include "kernel/security.h"

namespace capwin {
namespace {

// Tells our descriptors from any other pointer passed as one.
constexpr uint32_t kDescriptorMagic = 0x53444331;  // "SDC1"

struct Descriptor {
  uint32_t magic;
  bool owner_only;
};

// The texts of a protected access list whose one entry gives the owner all access to the
// object and to what is made inside it.
bool is_owner_only_text(const char *text) {
  static const char *const kForms[] = {"D:P(A;OICI;FA;;;OW)", "D:P(A;OICI;GA;;;OW)"};
  for (const char *form : kForms) {
    if (strcmp(text, form) == 0) return true;
  }
  return false;
}

}  // namespace

bool descriptor_owner_only(const void *descriptor) {
  const Descriptor *d = static_cast<const Descriptor *>(descriptor);
  return d != nullptr && d->magic == kDescriptorMagic && d->owner_only;
}

}  // namespace capwin

CAPWIN_API BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision,
                                                                             PSECURITY_DESCRIPTOR *descriptor,
                                                                             PULONG size) {
  if (descriptor == nullptr || text == nullptr || revision != SDDL_REVISION_1 ||
      !capwin::is_owner_only_text(text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  capwin::Descriptor *d = static_cast<capwin::Descriptor *>(malloc(sizeof(capwin::Descriptor)));
  if (d == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  d->magic = capwin::kDescriptorMagic;
  d->owner_only = true;
  *descriptor = d;
  if (size != nullptr) *size = sizeof(capwin::Descriptor);
  return TRUE;
}

// Frees what ConvertStringSecurityDescriptorToSecurityDescriptorA gave; NULL when done.
CAPWIN_API HLOCAL WINAPI LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}
