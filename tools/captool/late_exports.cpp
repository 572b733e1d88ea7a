/*
 * Resolves seven capsupport functions at run time, so the tool can start with a library that lacks
 * some of them. Windows asks the loaded DLL by name, elsewhere weak symbols supply the addresses;
 * a name not found is a null pointer, to be tested before the call.
 */
#include "late_exports.h"

#ifdef _WIN32
#include <windows.h>
#else
// Weak references: the dynamic linker leaves a name that libcapsupport.so does not export null.
#pragma weak BitMapChange
#pragma weak BitMapMeshSet
#pragma weak JpgSetLib
#pragma weak JpgWrtLib
#pragma weak CapAviInit
#pragma weak CapAviEnd
#pragma weak CapToAviConv
#endif

namespace captool {
namespace {

#ifdef _WIN32
// capsupport.dll exports every name undecorated.
template <typename F>
void find(HMODULE dll, const char *name, F *out) {
  *out = dll != nullptr ? reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name))) : nullptr;
}

LateExports look_up() {
  // Finds the DLL only if it is already loaded; otherwise each pointer stays null.
  HMODULE dll = GetModuleHandleA("capsupport.dll");
  LateExports e{};
  find(dll, "BitMapChange", &e.BitMapChange);
  find(dll, "BitMapMeshSet", &e.BitMapMeshSet);
  find(dll, "JpgSetLib", &e.JpgSetLib);
  find(dll, "JpgWrtLib", &e.JpgWrtLib);
  find(dll, "CapAviInit", &e.CapAviInit);
  find(dll, "CapAviEnd", &e.CapAviEnd);
  find(dll, "CapToAviConv", &e.CapToAviConv);
  return e;
}
#else
LateExports look_up() {
  // Filled by position, so the order must match the struct's fields.
  return LateExports{&::BitMapChange, &::BitMapMeshSet, &::JpgSetLib, &::JpgWrtLib,
                     &::CapAviInit,   &::CapAviEnd,     &::CapToAviConv};
}
#endif

}  // namespace

const LateExports &late_exports() {
  // Looked up once, on the first call.
  static const LateExports exports = look_up();
  return exports;
}

}  // namespace captool
