/*
 * Writes and deletes the registry keys through which COM finds the test driver. RegisterTestDriver
 * makes a fresh class id and hands it out before the first write, so that a caller can remove even
 * a partly written class; SetText does the writing, and the && chain stops at the first failure.
 * UnregisterTestDriver deletes by the names kept in RegisteredDriver and passes over a key that is
 * not there.
 */
#include "DriverRegistry.h"

#include <windows.h>
#include <objbase.h>

#include "WideText.h"

namespace {

const wchar_t kProfile[] = L"SOFTWARE\\ASCOM\\Telescope Drivers";

bool SetText(HKEY inRoot, const std::wstring& inKey, const wchar_t* inName, const std::wstring& inValue) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(inRoot, inKey.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // The size of a REG_SZ value counts its terminating null: "v4" is 3 characters of 2 bytes, 6 in
  // all.
  const LONG result = RegSetValueExW(key, inName, 0, REG_SZ, reinterpret_cast<const BYTE*>(inValue.c_str()),
                                     static_cast<DWORD>((inValue.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

}  // namespace

bool RegisterTestDriver(const std::string& inProgId, const std::string& inServer, const std::string& inMode,
                        const std::string& inLog, RegisteredDriver* outDriver, const std::string& inChoose) {
  GUID guid;
  if (CoCreateGuid(&guid) != S_OK) return false;
  wchar_t text[64];
  StringFromGUID2(guid, text, 64);
  const std::wstring clsid = text, progId = Wide(inProgId), classKey = L"CLSID\\" + clsid;
  *outDriver = RegisteredDriver{inProgId, Utf8(clsid)};
  // The server's file name alone decides the kind: a path ending in a lower-case .exe is a local
  // server.
  const bool localServer = inServer.size() > 4 && inServer.compare(inServer.size() - 4, 4, ".exe") == 0;
  bool written = SetText(HKEY_CLASSES_ROOT, progId + L"\\CLSID", nullptr, clsid) &&
                 SetText(HKEY_CLASSES_ROOT, classKey, nullptr, L"Test Telescope") &&
                 SetText(HKEY_CLASSES_ROOT, classKey, L"Mode", Wide(inMode)) &&
                 (inLog.empty() || SetText(HKEY_CLASSES_ROOT, classKey, L"Log", Wide(inLog)));
  if (localServer) {
    // The quotes keep a path with spaces whole; the class id behind it is what WinMain looks for
    // in its command line.
    written = written && SetText(HKEY_CLASSES_ROOT, classKey + L"\\LocalServer32", nullptr,
                                 L"\"" + Wide(inServer) + L"\" " + clsid);
  } else {
    written = written && SetText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", nullptr, Wide(inServer)) &&
              SetText(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
  }
  if (!inChoose.empty()) return written && SetText(HKEY_CLASSES_ROOT, classKey, L"Choose", Wide(inChoose));
  return written && SetText(HKEY_LOCAL_MACHINE, std::wstring(kProfile) + L"\\" + progId, nullptr,
                            L"Test Telescope (" + Wide(inMode) + L")");
}

void UnregisterTestDriver(const RegisteredDriver& inDriver) {
  const std::wstring progId = Wide(inDriver.fProgId);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, progId.c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + Wide(inDriver.fClsid)).c_str());
  HKEY profile = nullptr;
  // The same 32-bit view that SetText wrote to, whatever the bitness of the test program.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfile, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &profile) == ERROR_SUCCESS) {
    RegDeleteTreeW(profile, progId.c_str());
    RegCloseKey(profile);
  }
}
