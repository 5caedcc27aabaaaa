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

// UTF-8 inside the plug-in, UTF-16 at the calls.
void ToWide(const char* inText, wchar_t* outText, int inCapacity) {
  const int written = MultiByteToWideChar(CP_UTF8, 0, inText, -1, outText, inCapacity);
  if (written <= 0) outText[0] = 0;
  outText[inCapacity - 1] = 0;
}

// The texts of a settings file, read whole (a file past this is not settings).
const int kFileBytes = 65536;
char gFileBytes[kFileBytes];
wchar_t gFileText[kFileBytes + 1];

// The file as UTF-16: with its byte-order mark UTF-16, else UTF-8, else the ANSI code
// page. Read with CreateFileW, since the profile calls stop at MAX_PATH.
bool ReadSettingsFile(const wchar_t* inPath, const wchar_t** outText, int* outLength) {
  HANDLE file = CreateFileW(inPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD size = 0;
  const bool read = ReadFile(file, gFileBytes, kFileBytes, &size, nullptr) != 0;
  CloseHandle(file);
  if (!read) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(gFileBytes);
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    *outText = reinterpret_cast<const wchar_t*>(gFileBytes + 2);
    *outLength = static_cast<int>(size - 2) / 2;
    return true;
  }
  const int skip = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, gFileBytes + skip, static_cast<int>(size) - skip,
                                   gFileText, kFileBytes);
  if (length <= 0) {
    length = MultiByteToWideChar(CP_ACP, 0, gFileBytes + skip, static_cast<int>(size) - skip, gFileText, kFileBytes);
  }
  *outText = gFileText;
  *outLength = length > 0 ? length : 0;
  return true;
}

bool IsBlank(wchar_t inC) { return inC == L' ' || inC == L'\t'; }

// A [section] or key name against a name of ours, case aside.
bool SameName(const wchar_t* inText, int inLength, const char* inName) {
  int i = 0;
  for (; i < inLength && inName[i]; ++i) {
    wchar_t c = inText[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    char n = inName[i];
    if (n >= 'A' && n <= 'Z') n = static_cast<char>(n - 'A' + 'a');
    if (c != static_cast<wchar_t>(n)) return false;
  }
  return i == inLength && !inName[i];
}


// One key of a section in a settings file, as UTF-8; false when the file or key is absent.
bool FileKey(const wchar_t* inPath, const char* inSection, const char* inKey, char* outValue, int inSize) {
  const wchar_t* text;
  int length;
  if (!ReadSettingsFile(inPath, &text, &length)) return false;
  const char* const inSection_ = inSection;
  bool within = false;
  for (int start = 0; start < length;) {
    int end = start;
    while (end < length && text[end] != L'\n' && text[end] != L'\r') ++end;
    int first = start, last = end;
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    if (first < last && text[first] == L'[') {
      int close = first + 1;
      while (close < last && text[close] != L']') ++close;
      within = SameName(text + first + 1, close - first - 1, inSection_);
    } else if (within) {
      int equals = first;
      while (equals < last && text[equals] != L'=') ++equals;
      int keyEnd = equals;
      while (keyEnd > first && IsBlank(text[keyEnd - 1])) --keyEnd;
      if (equals < last && SameName(text + first, keyEnd - first, inKey)) {
        int valueStart = equals + 1;
        while (valueStart < last && IsBlank(text[valueStart])) ++valueStart;
        if (last - valueStart >= 2 && text[valueStart] == L'"' && text[last - 1] == L'"') ++valueStart, --last;
        const int written = WideCharToMultiByte(CP_UTF8, 0, text + valueStart, last - valueStart, outValue, inSize - 1,
                                                nullptr, nullptr);
        outValue[written > 0 ? written : 0] = 0;
        return true;
      }
    }
    start = end + 1;
  }
  return false;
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
    if (file[0] && FileKey(file, inSection, inKey, outValue, inSize)) return;
  }
  CopyBounded(outValue, inDefault, inSize);
}

// Writes the keys given into the user's file, making its folder first.
bool WriteKeys(const KeyValue* inKeys, int inCount) {
  const SettingsFiles& files = ReadSettingsFiles();
  if (!files.fUser[0]) return false;
  if (!CreateDirectoryW(files.fUserFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  // A new file starts as UTF-16 (its byte-order mark), which the profile calls then
  // keep, so that a name outside the ANSI code page is saved whole.
  HANDLE file = CreateFileW(files.fUser, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    const unsigned char kMark[] = {0xFF, 0xFE};
    DWORD written = 0;
    WriteFile(file, kMark, sizeof kMark, &written, nullptr);
    CloseHandle(file);
  }
  for (int i = 0; i < inCount; ++i) {
    wchar_t section[16], key[64], value[512];
    ToWide(inKeys[i].fSection, section, 16);
    ToWide(inKeys[i].fKey, key, 64);
    ToWide(inKeys[i].fValue, value, 512);
    if (!WritePrivateProfileStringW(section, key, value, files.fUser)) return false;
  }
  return true;
}

const wchar_t* MountSettingsFile() { return ReadSettingsFiles().fUser; }
