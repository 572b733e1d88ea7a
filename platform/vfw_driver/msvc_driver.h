// capmsvc.dll: our Microsoft Video 1 compressor and decompressor and an I420/IYUV decompressor
// as one ICM driver, for systems that lack them (Wine).
#pragma once
#include <windows.h>
#include <vfw.h>

namespace capmsvc {

constexpr DWORD kFourccMsvc = mmioFOURCC('M', 'S', 'V', 'C');
constexpr DWORD kFourccCram = mmioFOURCC('C', 'R', 'A', 'M');
constexpr DWORD kFourccI420 = mmioFOURCC('I', '4', '2', '0');
constexpr DWORD kFourccIYUV = mmioFOURCC('I', 'Y', 'U', 'V');

}  // namespace capmsvc

extern "C" {
// The driver procedure: every ICM message goes here.
__declspec(dllexport) LRESULT WINAPI DriverProc(DWORD_PTR id, HDRVR driver, UINT message, LPARAM p1, LPARAM p2);
// Installs the driver as "vidc.MSVC" where the system has no MS Video 1 compressor, and as
// "vidc.I420" and "vidc.IYUV" where it has no decompressor for them; the entries it replaces
// are kept and given back by DllUnregisterServer. S_OK, or an error when the registry could
// not be written (run it as an administrator on Windows).
__declspec(dllexport) HRESULT WINAPI DllRegisterServer(void);
// Takes the driver's entries out again, giving back the entries it replaced. S_OK, also when
// the driver was not installed.
__declspec(dllexport) HRESULT WINAPI DllUnregisterServer(void);
}
