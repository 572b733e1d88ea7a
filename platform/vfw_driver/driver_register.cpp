// capmsvc.dll's self-registration: the driver goes in under the names of the system's video
// drivers ("vidc.MSVC", "vidc.I420", "vidc.IYUV" in Drivers32) only where the system cannot do
// that job itself, so that on Windows the system's own compressor and decompressors stay. An
// entry it replaces (Wine's decode-only MS Video 1 driver, say) is kept in the driver's own key
// and put back when it is unregistered.
#include <windows.h>
#include <olectl.h>
#include <vfw.h>

#include <initializer_list>

#include "vfw_driver/msvc_driver.h"

namespace {

const wchar_t kDrivers32[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
// Where the entries we replaced are kept: the earlier text, or an empty text for "none".
const wchar_t kSavedKey[] = L"SOFTWARE\\capsupport\\capmsvc\\Replaced";

struct Entry {
  const wchar_t *name;
  DWORD handler;
  bool compressor;  // the system's job we look for: compressing 24-bit pictures, else decompressing
};
const Entry kEntries[] = {{L"vidc.MSVC", capmsvc::kFourccMsvc, true},
                          {L"vidc.I420", capmsvc::kFourccI420, false},
                          {L"vidc.IYUV", capmsvc::kFourccIYUV, false}};

bool OurPath(wchar_t path[MAX_PATH]) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&DriverProc), &self))
    return false;
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  return n > 0 && n < MAX_PATH;
}

// A text value of key; false when there is none (or it is no text that fits).
bool ReadText(HKEY key, const wchar_t *name, wchar_t *text, DWORD chars) {
  DWORD type = 0, bytes = chars * sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(text), &bytes) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes >= chars * sizeof(wchar_t)) return false;
  text[bytes / sizeof(wchar_t)] = L'\0';
  return true;
}

LONG WriteText(HKEY key, const wchar_t *name, const wchar_t *text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                        static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(wchar_t)));
}

// Whether two paths name files of the same name (the part after the last separator).
bool SameFileName(const wchar_t *a, const wchar_t *b) {
  auto name = [](const wchar_t *p) {
    const wchar_t *n = p;
    for (; *p != L'\0'; ++p)
      if (*p == L'\\' || *p == L'/' || *p == L':') n = p + 1;
    return n;
  };
  return lstrcmpiW(name(a), name(b)) == 0;
}

// Whether a driver the system opens under this name does the job.
bool SystemDoes(const Entry &e) {
  BITMAPINFOHEADER in{};
  in.biSize = sizeof in;
  in.biWidth = 320;
  in.biHeight = 240;
  in.biPlanes = 1;
  in.biBitCount = e.compressor ? 24 : 12;
  in.biCompression = e.compressor ? BI_RGB : e.handler;
  in.biSizeImage = e.compressor ? 320 * 240 * 3 : 320 * 240 * 3 / 2;
  HIC hic = ICOpen(ICTYPE_VIDEO, e.handler, e.compressor ? ICMODE_COMPRESS : ICMODE_DECOMPRESS);
  if (hic == nullptr) return false;
  const bool does = (e.compressor ? ICCompressQuery(hic, &in, nullptr) : ICDecompressQuery(hic, &in, nullptr)) == ICERR_OK;
  ICClose(hic);
  return does;
}

}  // namespace

extern "C" HRESULT WINAPI DllRegisterServer(void) {
  wchar_t self[MAX_PATH];
  if (!OurPath(self)) return E_FAIL;
  HKEY drivers = nullptr, saved = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDrivers32, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                      &drivers, nullptr) != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSavedKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &saved,
                      nullptr) != ERROR_SUCCESS) {
    RegCloseKey(drivers);
    return SELFREG_E_CLASS;
  }
  HRESULT result = S_OK;
  for (const Entry &e : kEntries) {
    wchar_t now[MAX_PATH * 2];
    const bool present = ReadText(drivers, e.name, now, MAX_PATH * 2);
    if (present && lstrcmpiW(now, self) == 0) continue;  // ours already
    // A copy of this driver registered from another folder (the package moved or updated) is
    // replaced, and the entry it had replaced stays the one to give back.
    const bool earlier_copy = present && SameFileName(now, self);
    if (!earlier_copy && SystemDoes(e)) continue;  // the system's own stays
    // The entry we replace is kept first, so that nothing is lost if the write fails.
    if ((!earlier_copy && WriteText(saved, e.name, present ? now : L"") != ERROR_SUCCESS) ||
        WriteText(drivers, e.name, self) != ERROR_SUCCESS)
      result = SELFREG_E_CLASS;
  }
  RegCloseKey(saved);
  RegCloseKey(drivers);
  return result;
}

extern "C" HRESULT WINAPI DllUnregisterServer(void) {
  wchar_t self[MAX_PATH];
  if (!OurPath(self)) return E_FAIL;
  HKEY drivers = nullptr, saved = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDrivers32, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &drivers) != ERROR_SUCCESS)
    return S_OK;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSavedKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &saved);
  HRESULT result = S_OK;
  for (const Entry &e : kEntries) {
    wchar_t now[MAX_PATH * 2], before[MAX_PATH * 2];
    if (!ReadText(drivers, e.name, now, MAX_PATH * 2) || lstrcmpiW(now, self) != 0) continue;  // not ours
    const bool kept = saved != nullptr && ReadText(saved, e.name, before, MAX_PATH * 2);
    LONG r = kept && before[0] != L'\0' ? WriteText(drivers, e.name, before) : RegDeleteValueW(drivers, e.name);
    if (r != ERROR_SUCCESS) result = SELFREG_E_CLASS;
    else if (saved != nullptr) RegDeleteValueW(saved, e.name);
  }
  if (saved != nullptr) RegCloseKey(saved);
  RegCloseKey(drivers);
  // The driver's own keys go once they keep nothing (an entry that could not be given back stays).
  for (const wchar_t *key : {kSavedKey, L"SOFTWARE\\capsupport\\capmsvc", L"SOFTWARE\\capsupport"}) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) continue;
    DWORD subkeys = 1, values = 1;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(k);
    if (subkeys != 0 || values != 0 || RegDeleteKeyW(HKEY_LOCAL_MACHINE, key) != ERROR_SUCCESS) break;
  }
  return result;
}
