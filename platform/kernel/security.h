// What CreateDirectoryA needs to know of a security descriptor.
#pragma once
#include "capwin/kernel.h"

namespace capwin {

// True when descriptor came from ConvertStringSecurityDescriptorToSecurityDescriptorA with the
// owner-only text.
bool descriptor_owner_only(const void *descriptor);

}  // namespace capwin
