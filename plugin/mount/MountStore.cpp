#include "MountStore.h"

#include <shlobj.h>

#include "Controller.h"
#include "Text.h"
#include "Version.h"

namespace {

// The two settings files, wide and whole at any length: the user's,
// %APPDATA%\<product>\<own name>.ini, the only one written (what a standard user can
// always write, and where Windows keeps a user's settings); and the installer's
// defaults, <own name>.ini beside the plug-in, read first and never written, since
// a plug-in's folder is often read-only. The own name is the plug-in file's, so that
// a copy under another name keeps settings of its own.
SettingsFiles gFiles;  // one host thread; too large for the stack

// FOLDERID_RoamingAppData, here rather than from uuid.lib.
const GUID kRoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

int WideLength(const wchar_t* inText) {
  int length = 0;
  while (inText[length]) ++length;
  return length;
}

// Appends what fits of inText; false when it was cut.
bool WideAppend(wchar_t* ioText, const wchar_t* inText, int inCount = -1) {
  int at = WideLength(ioText);
  for (int i = 0; inCount < 0 ? inText[i] != 0 : i < inCount; ++i) {
    if (at + 1 >= kPathCapacity) return false;
    ioText[at++] = inText[i];
  }
  ioText[at] = 0;
  return true;
}

// A path in the form the file calls take past MAX_PATH: \\?\ (\\?\UNC\ for a share).
void Extended(const wchar_t* inPath, wchar_t* outPath) {
  outPath[0] = 0;
  const bool already = inPath[0] == L'\\' && inPath[1] == L'\\' && (inPath[2] == L'?' || inPath[2] == L'.');
  if (WideLength(inPath) < MAX_PATH || already) {
    WideAppend(outPath, inPath);
  } else if (inPath[0] == L'\\' && inPath[1] == L'\\') {
    WideAppend(outPath, L"\\\\?\\UNC");
    WideAppend(outPath, inPath + 1);
  } else {
    WideAppend(outPath, L"\\\\?\\");
    WideAppend(outPath, inPath);
  }
}

}  // namespace

const SettingsFiles& ReadSettingsFiles() {
  static wchar_t module[kPathCapacity];
  const DWORD length = GetModuleFileNameW(gDLLInstance, module, kPathCapacity);
  int folderEnd = 0, nameEnd = static_cast<int>(length);
  for (int i = 0; i < static_cast<int>(length); ++i) {
    if (module[i] == L'\\' || module[i] == L'/') folderEnd = i + 1;
  }
  for (int i = folderEnd; i < static_cast<int>(length); ++i) {
    if (module[i] == L'.') nameEnd = i;
  }
  static wchar_t own[kPathCapacity];
  own[0] = 0;
  WideAppend(own, module, nameEnd);
  WideAppend(own, L".ini");
  Extended(own, gFiles.fDefaults);

  gFiles.fUser[0] = gFiles.fUserFolder[0] = 0;
  wchar_t* roaming = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(kRoamingAppData, 0, nullptr, &roaming)) && roaming) {
    own[0] = 0;
    const bool whole = WideAppend(own, roaming) && WideAppend(own, L"\\" PRODUCT_FOLDER_WIDE);
    Extended(own, gFiles.fUserFolder);
    if (whole && WideAppend(own, L"\\") && WideAppend(own, module + folderEnd, nameEnd - folderEnd) &&
        WideAppend(own, L".ini")) {
      Extended(own, gFiles.fUser);
    }
  }
  CoTaskMemFree(roaming);
  return gFiles;
}

// One key: the user's file overrides the installer's, key by key; inDefault when
// neither has it.
void ReadKey(const SettingsFiles& inFiles, const char* inSection, const char* inKey, const char* inDefault,
             char* outValue, int inSize) {
  const wchar_t* const order[] = {inFiles.fUser, inFiles.fDefaults};
  for (const wchar_t* file : order) {
    if (file[0] && ReadSettingsKey(file, inSection, inKey, outValue, inSize)) return;
  }
  CopyBounded(outValue, inDefault, inSize);
}

// Writes the keys given into the user's file, making its folder first: the file whole,
// in its own encoding and line ends (SettingsFile).
bool WriteKeys(const KeyValue* inKeys, int inCount) {
  const SettingsFiles& files = ReadSettingsFiles();
  if (!files.fUser[0]) return false;
  if (!CreateDirectoryW(files.fUserFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  return WriteSettingsKeys(files.fUser, inKeys, inCount);
}

const wchar_t* MountSettingsFile() { return ReadSettingsFiles().fUser; }
