#include "MountSettings.h"

#include <shlobj.h>

#include "Controller.h"
#include "MountResources.h"
#include "Text.h"
#include "Version.h"

namespace {

struct ProtocolName {
  MountProtocol fProtocol;
  const char* fName;
};
const ProtocolName kProtocolNames[] = {{kProtocolIndi, "INDI"}, {kProtocolAlpaca, "Alpaca"}, {kProtocolAscom, "ASCOM"}};
const char kDefaultHost[] = "localhost";
const char kDefaultPort[] = "7624";  // INDI's
// ASCOM Remote's defaults.
const char kDefaultAlpacaPort[] = "11111";
const char kDefaultDiscoveryPort[] = "32227";
const char kDefaultDiscoveryAddress[] = "255.255.255.255";
const double kDegree = 0.017453292519943295;  // radians
const int kFieldDecimals = 6;

// The two settings files, wide and whole at any length: the user's,
// %APPDATA%\<product>\<own name>.ini, the only one written (what a standard user can
// always write, and where Windows keeps a user's settings); and the installer's
// defaults, <own name>.ini beside the plug-in, read first and never written, since
// a plug-in's folder is often read-only. The own name is the plug-in file's, so that
// a copy under another name keeps settings of its own.
const int kPathCapacity = 32768;  // the longest path Windows has
struct SettingsFiles {
  wchar_t fUser[kPathCapacity];      // empty when the user's folder is unknown
  wchar_t fUserFolder[kPathCapacity];
  wchar_t fDefaults[kPathCapacity];
};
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

const SettingsFiles& Files() {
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

// UTF-8 inside the plug-in, UTF-16 at the calls.
void ToWide(const char* inText, wchar_t* outText, int inCapacity) {
  const int written = MultiByteToWideChar(CP_UTF8, 0, inText, -1, outText, inCapacity);
  if (written <= 0) outText[0] = 0;
  outText[inCapacity - 1] = 0;
}
void ToUtf8(const wchar_t* inText, char* outText, int inSize) {
  const int written = WideCharToMultiByte(CP_UTF8, 0, inText, -1, outText, inSize, nullptr, nullptr);
  if (written <= 0) outText[0] = 0;
  outText[inSize - 1] = 0;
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

const char kSection[] = "Server";
const char kAlpacaSection[] = "Alpaca";
const char kMountSection[] = "Mount";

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

// A key of the user's file and its new value.
struct KeyValue {
  const char* fSection;
  const char* fKey;
  const char* fValue;
};

// Writes the keys given into the user's file, making its folder first.
bool WriteKeys(const KeyValue* inKeys, int inCount) {
  const SettingsFiles& files = Files();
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

bool ParseWhole(const char* inText, long inLowest, long inHighest, long* outValue) {
  while (*inText == ' ') ++inText;
  long value = 0;
  bool any = false;
  for (; *inText >= '0' && *inText <= '9'; ++inText, any = true) {
    value = value * 10 + (*inText - '0');
    if (value > inHighest) return false;
  }
  while (*inText == ' ') ++inText;
  if (!any || *inText || value < inLowest) return false;
  *outValue = value;
  return true;
}

void FieldText(double inFieldOfView, BoundedText* outText) {
  TextClear(outText);
  if (inFieldOfView > 0) TextAppendFixed(outText, inFieldOfView / kDegree, kFieldDecimals);
}

const double kLowestHorizonLimit = -30.0;  // degrees
const double kHighestHorizonLimit = 89.0;
const int kSiteDecimals = 8;

// A number of the [Mount] section, or inDefault when missing or bad.
double MountNumber(const SettingsFiles& inFiles, const char* inKey, double inDefault) {
  char text[64];
  ReadKey(inFiles, kMountSection, inKey, "", text, sizeof text);
  double value = 0;
  return text[0] && ParseNumber(text, &value) ? value : inDefault;
}

// False when the horizon limit saved (outLimitText) cannot be used and 0 is taken.
bool LoadMountSection(const SettingsFiles& inFiles, MountSettings* ioSettings, char* outLimitText, int inLimitSize) {
  double limit = 0;
  ReadKey(inFiles, kMountSection, "HorizonLimitDegrees", "", outLimitText, inLimitSize);
  const bool limitGood = CheckHorizonLimit(outLimitText, &limit) == nullptr;
  ioSettings->fHorizonLimit = limitGood ? limit : 0.0;
  ioSettings->fShowPanel = MountNumber(inFiles, "ShowPanelOnOpen", 1) != 0;
  ioSettings->fSendClockAndSite = MountNumber(inFiles, "SendClockAndSiteOnOpen", 1) != 0;
  const double latitude = MountNumber(inFiles, "SiteLatitudeDegrees", 1000);
  const double longitude = MountNumber(inFiles, "SiteLongitudeDegrees", 1000);
  ioSettings->fHasSite = latitude >= -90 && latitude <= 90 && longitude >= -360 && longitude <= 360;
  ioSettings->fSiteLatitude = ioSettings->fHasSite ? latitude * kDegree : 0.0;
  ioSettings->fSiteLongitude = ioSettings->fHasSite ? longitude * kDegree : 0.0;
  ioSettings->fSiteElevationMetres = ioSettings->fHasSite ? MountNumber(inFiles, "SiteElevationMetres", 0) : 0.0;
  return limitGood;
}

const int kListCapacity = 16;

// The dialog's text fields and boxes, each with its key.
const int kFields[] = {IDC_INDI_HOST,   IDC_INDI_PORT,   IDC_INDI_DEVICE,   IDC_INDI_FIELD,      IDC_MOUNT_HORIZON,
                       IDC_ALPACA_HOST, IDC_ALPACA_PORT, IDC_ALPACA_DEVICE, IDC_ALPACA_DISCOVERY, IDC_PROTOCOL};
const unsigned kFieldKeys[] = {kKeyHost,       kKeyPort,       kKeyDevice,       kKeyFieldOfView,    kKeyHorizonLimit,
                               kKeyAlpacaHost, kKeyAlpacaPort, kKeyAlpacaDevice, kKeyDiscoveryPort, kKeyProtocol};
const int kFieldCount = 10;
const int kBoxes[] = {IDC_MOUNT_SHOW_PANEL, IDC_MOUNT_SEND_CLOCK};
const unsigned kBoxKeys[] = {kKeyShowPanel, kKeySendClockAndSite};
const int kBoxCount = 2;
const int kFieldSize = 256;

struct DialogState {
  TelescopeLister fLister;
  double fFieldOfView;
  MountSettings fSettings;
  bool fSaved;
  char fShown[kFieldCount][kFieldSize];  // what each field showed before the user typed
  UINT fChecked[kBoxCount];              // and each box
};

// The dialog's texts are UTF-16 to the system and UTF-8 here.
void SetItem(HWND inDialog, int inItem, const char* inText) {
  wchar_t text[kFieldSize * 2];
  ToWide(inText, text, kFieldSize * 2);
  SetDlgItemTextW(inDialog, inItem, text);
}
void GetItem(HWND inDialog, int inItem, char* outText, int inSize) {
  wchar_t text[kFieldSize];
  if (!GetDlgItemTextW(inDialog, inItem, text, kFieldSize)) text[0] = 0;
  ToUtf8(text, outText, inSize);
}
void ListNames(HWND inDialog, const char* const* inNames, int inCount) {
  HWND devices = GetDlgItem(inDialog, IDC_INDI_DEVICE);
  for (int i = 0; i < inCount; ++i) {
    wchar_t name[kFieldSize];
    ToWide(inNames[i], name, kFieldSize);
    SendMessageW(devices, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
}

bool SameBytes(const char* inA, const char* inB) {
  while (*inA && *inA == *inB) ++inA, ++inB;
  return *inA == *inB;
}

void FillDialog(HWND inDialog, DialogState* ioState) {
  const MountSettings& settings = ioState->fSettings;
  SetItem(inDialog, IDC_INDI_HOST, settings.fHost);
  BoundedText port;
  TextClear(&port);
  TextAppendLong(&port, settings.fPort);
  SetItem(inDialog, IDC_INDI_PORT, port.fText);
  const char* names[kListCapacity];
  char reason[160];
  const int count = ioState->fLister(settings, false, names, kListCapacity, reason, sizeof reason);
  ListNames(inDialog, names, count);
  SetItem(inDialog, IDC_INDI_DEVICE, settings.fDevice[0] || !count ? settings.fDevice : names[0]);
  // An automatic field of view shows the mount's, and stays automatic unless typed over.
  BoundedText field;
  FieldText(settings.fFieldOfView > 0 ? settings.fFieldOfView : ioState->fFieldOfView, &field);
  SetItem(inDialog, IDC_INDI_FIELD, field.fText);
  BoundedText horizon;
  TextClear(&horizon);
  TextAppendFixed(&horizon, settings.fHorizonLimit / kDegree, 1);
  SetItem(inDialog, IDC_MOUNT_HORIZON, horizon.fText);
  CheckDlgButton(inDialog, IDC_MOUNT_SHOW_PANEL, settings.fShowPanel ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(inDialog, IDC_MOUNT_SEND_CLOCK, settings.fSendClockAndSite ? BST_CHECKED : BST_UNCHECKED);
  HWND protocols = GetDlgItem(inDialog, IDC_PROTOCOL);
  for (const ProtocolName& entry : kProtocolNames) {
    const LRESULT at = SendMessageA(protocols, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.fName));
    if (entry.fProtocol == settings.fProtocol) SendMessageA(protocols, CB_SETCURSEL, at, 0);
  }
  SetItem(inDialog, IDC_ALPACA_HOST, settings.fAlpacaHost);
  const int numbers[] = {IDC_ALPACA_PORT, IDC_ALPACA_DEVICE, IDC_ALPACA_DISCOVERY};
  const long values[] = {settings.fAlpacaPort, settings.fAlpacaDevice, settings.fDiscoveryPort};
  for (int i = 0; i < 3; ++i) {
    BoundedText number;
    TextClear(&number);
    TextAppendLong(&number, values[i]);
    SetItem(inDialog, numbers[i], number.fText);
  }
  MountSettings alpaca = settings;
  alpaca.fProtocol = kProtocolAlpaca;
  const int found = ioState->fLister(alpaca, false, names, kListCapacity, reason, sizeof reason);
  HWND list = GetDlgItem(inDialog, IDC_ALPACA_LIST);
  for (int i = 0; i < found; ++i) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(names[i]));
  if (found) SendMessageA(list, CB_SETCURSEL, 0, 0);
  for (int i = 0; i < kFieldCount; ++i) GetItem(inDialog, kFields[i], ioState->fShown[i], kFieldSize);
  for (int i = 0; i < kBoxCount; ++i) ioState->fChecked[i] = IsDlgButtonChecked(inDialog, kBoxes[i]);
}

struct AlpacaTexts {
  char fHost[256], fPort[32], fDevice[32], fDiscovery[32];
};

const char* CheckAlpacaFields(HWND inDialog, MountSettings* ioSettings) {
  AlpacaTexts texts;
  GetItem(inDialog, IDC_ALPACA_HOST, texts.fHost, sizeof texts.fHost);
  GetItem(inDialog, IDC_ALPACA_PORT, texts.fPort, sizeof texts.fPort);
  GetItem(inDialog, IDC_ALPACA_DEVICE, texts.fDevice, sizeof texts.fDevice);
  GetItem(inDialog, IDC_ALPACA_DISCOVERY, texts.fDiscovery, sizeof texts.fDiscovery);
  return CheckAlpacaSettings(texts.fHost, texts.fPort, texts.fDevice, texts.fDiscovery, ioSettings);
}

// OK: every field checked, a bad one keeping the dialog open with its message; then
// only the fields the user changed are saved, so that the others keep following the
// installer's defaults or the mount.
void AcceptDialog(HWND inDialog, DialogState* ioState) {
  char texts[kFieldCount][kFieldSize];
  for (int i = 0; i < kFieldCount; ++i) GetItem(inDialog, kFields[i], texts[i], kFieldSize);
  MountSettings checked = ioState->fSettings;  // the site and what the dialog does not show
  const char* problem = CheckMountSettings(texts[0], texts[1], texts[2], texts[3], &checked);
  if (!problem) problem = CheckAlpacaFields(inDialog, &checked);
  if (!problem) problem = CheckHorizonLimit(texts[4], &checked.fHorizonLimit);
  if (problem) {
    SetDlgItemTextA(inDialog, IDC_INDI_ERROR, problem);
    return;
  }
  checked.fShowPanel = IsDlgButtonChecked(inDialog, IDC_MOUNT_SHOW_PANEL) == BST_CHECKED;
  checked.fSendClockAndSite = IsDlgButtonChecked(inDialog, IDC_MOUNT_SEND_CLOCK) == BST_CHECKED;
  const LRESULT chosen = SendDlgItemMessageA(inDialog, IDC_PROTOCOL, CB_GETCURSEL, 0, 0);
  const LRESULT known = sizeof kProtocolNames / sizeof kProtocolNames[0];
  checked.fProtocol = chosen >= 0 && chosen < known ? kProtocolNames[chosen].fProtocol : kProtocolIndi;
  unsigned changed = 0;
  for (int i = 0; i < kFieldCount; ++i) {
    if (!SameBytes(texts[i], ioState->fShown[i])) changed |= kFieldKeys[i];
  }
  for (int i = 0; i < kBoxCount; ++i) {
    if (IsDlgButtonChecked(inDialog, kBoxes[i]) != ioState->fChecked[i]) changed |= kBoxKeys[i];
  }
  if (changed && !SaveMountSettings(&checked, changed)) {
    static wchar_t message[kPathCapacity + 64];
    message[0] = 0;
    WideAppend(message, L"The settings cannot be written to ");
    WideAppend(message, MountSettingsFile()[0] ? MountSettingsFile() : L"the user's application data folder");
    WideAppend(message, L".");
    SetDlgItemTextW(inDialog, IDC_INDI_ERROR, message);
    return;
  }
  ioState->fSettings = checked;
  ioState->fSaved = changed != 0;
  EndDialog(inDialog, IDOK);
}

// Find: the list from the server in the fields, or the message why not.
void FindTelescopes(HWND inDialog, DialogState* ioState) {
  char host[kFieldSize], port[kFieldSize], device[kFieldSize];
  GetItem(inDialog, IDC_INDI_HOST, host, sizeof host);
  GetItem(inDialog, IDC_INDI_PORT, port, sizeof port);
  GetItem(inDialog, IDC_INDI_DEVICE, device, sizeof device);
  MountSettings server = ioState->fSettings;
  const char* problem = CheckMountSettings(host, port, "", "", &server);
  if (problem) {
    SetDlgItemTextA(inDialog, IDC_INDI_ERROR, problem);
    return;
  }
  const char* names[kListCapacity];
  char reason[160];
  server.fProtocol = kProtocolIndi;
  const int count = ioState->fLister(server, true, names, kListCapacity, reason, sizeof reason);
  SendDlgItemMessageW(inDialog, IDC_INDI_DEVICE, CB_RESETCONTENT, 0, 0);
  ListNames(inDialog, names, count);
  SetItem(inDialog, IDC_INDI_DEVICE, device[0] || !count ? device : names[0]);
  // The first telescope filled in for an empty field is still "the first": not the user's change.
  if (!device[0] && SameBytes(ioState->fShown[2], "")) GetItem(inDialog, IDC_INDI_DEVICE, ioState->fShown[2], kFieldSize);
  BoundedText message;
  TextClear(&message);
  if (!count) {
    TextAppend(&message, "No telescope found on ");
    TextAppend(&message, server.fHost);
    TextAppend(&message, ":");
    TextAppendLong(&message, server.fPort);
    TextAppend(&message, ": ");
    TextAppend(&message, reason);
    TextAppend(&message, ".");
  }
  SetItem(inDialog, IDC_INDI_ERROR, message.fText);
}

// The telescope chosen in the Alpaca list into the Alpaca fields.
void PickAlpacaTelescope(HWND inDialog) {
  char entry[kTelescopeEntryBytes];
  GetDlgItemTextA(inDialog, IDC_ALPACA_LIST, entry, sizeof entry);
  MountSettings picked;
  if (!ParseTelescopeEntry(entry, &picked)) return;
  SetItem(inDialog, IDC_ALPACA_HOST, picked.fAlpacaHost);
  BoundedText number;
  TextClear(&number);
  TextAppendLong(&number, picked.fAlpacaPort);
  SetItem(inDialog, IDC_ALPACA_PORT, number.fText);
  TextClear(&number);
  TextAppendLong(&number, picked.fAlpacaDevice);
  SetItem(inDialog, IDC_ALPACA_DEVICE, number.fText);
}

// Alpaca's Find: discovery on the dialog's port; the first telescope found is chosen.
void FindAlpacaTelescopes(HWND inDialog, const DialogState& inState) {
  MountSettings server = inState.fSettings;
  const char* problem = CheckAlpacaFields(inDialog, &server);
  if (problem) {
    SetDlgItemTextA(inDialog, IDC_INDI_ERROR, problem);
    return;
  }
  server.fProtocol = kProtocolAlpaca;
  const char* names[kListCapacity];
  char reason[160];
  const int count = inState.fLister(server, true, names, kListCapacity, reason, sizeof reason);
  HWND list = GetDlgItem(inDialog, IDC_ALPACA_LIST);
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < count; ++i) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(names[i]));
  BoundedText message;
  TextClear(&message);
  if (count) {
    SendMessageA(list, CB_SETCURSEL, 0, 0);
    PickAlpacaTelescope(inDialog);
  } else {
    TextAppend(&message, "No Alpaca telescope found: ");
    TextAppend(&message, reason);
    TextAppend(&message, ".");
  }
  SetDlgItemTextA(inDialog, IDC_INDI_ERROR, message.fText);
}

INT_PTR CALLBACK SettingsProc(HWND inDialog, UINT inMessage, WPARAM inWParam, LPARAM inLParam) {
  DialogState* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(inDialog, DWLP_USER));
  switch (inMessage) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(inDialog, DWLP_USER, inLParam);
      FillDialog(inDialog, reinterpret_cast<DialogState*>(inLParam));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(inWParam) == IDOK) {
        AcceptDialog(inDialog, state);
        return TRUE;
      }
      if (LOWORD(inWParam) == IDC_INDI_FIND) {
        FindTelescopes(inDialog, state);
        return TRUE;
      }
      if (LOWORD(inWParam) == IDC_ALPACA_FIND) {
        FindAlpacaTelescopes(inDialog, *state);
        return TRUE;
      }
      if (LOWORD(inWParam) == IDC_ALPACA_LIST && HIWORD(inWParam) == CBN_SELCHANGE) {
        PickAlpacaTelescope(inDialog);
        return TRUE;
      }
      if (LOWORD(inWParam) == IDCANCEL) {
        EndDialog(inDialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// "a.b.c.d", each part 0 to 255.
bool IsDottedQuad(const char* inText) {
  int parts = 0;
  for (const char* c = inText;; ++c) {
    long part = 0;
    int digits = 0;
    for (; *c >= '0' && *c <= '9'; ++c, ++digits) part = part * 10 + (*c - '0');
    if (!digits || digits > 3 || part > 255) return false;
    ++parts;
    if (!*c) return parts == 4;
    if (*c != '.') return false;
  }
}

// For the notice on Open: KEY="value", after those before it.
void NoteReplaced(BoundedText* ioReplaced, const char* inKey, const char* inValue) {
  if (ioReplaced->fLength) TextAppend(ioReplaced, ", ");
  TextAppend(ioReplaced, inKey);
  TextAppend(ioReplaced, "=\"");
  TextAppend(ioReplaced, inValue);
  TextAppend(ioReplaced, "\"");
}

// [Alpaca], each bad value replaced by its default and noted in ioReplaced.
void LoadAlpacaSettings(const SettingsFiles& inFiles, MountSettings* outSettings, BoundedText* ioReplaced) {
  AlpacaTexts texts;
  ReadKey(inFiles, kAlpacaSection, "Host", kDefaultHost, texts.fHost, sizeof texts.fHost);
  ReadKey(inFiles, kAlpacaSection, "Port", kDefaultAlpacaPort, texts.fPort, sizeof texts.fPort);
  ReadKey(inFiles, kAlpacaSection, "DeviceNumber", "0", texts.fDevice, sizeof texts.fDevice);
  ReadKey(inFiles, kAlpacaSection, "DiscoveryPort", kDefaultDiscoveryPort, texts.fDiscovery, sizeof texts.fDiscovery);
  CheckAlpacaSettings(kDefaultHost, kDefaultAlpacaPort, "0", kDefaultDiscoveryPort, outSettings);
  MountSettings one;
  if (!CheckAlpacaSettings(texts.fHost, kDefaultAlpacaPort, "0", kDefaultDiscoveryPort, &one)) {
    CopyBounded(outSettings->fAlpacaHost, one.fAlpacaHost, sizeof outSettings->fAlpacaHost);
  } else {
    NoteReplaced(ioReplaced, "[Alpaca] Host", texts.fHost);
  }
  if (!CheckAlpacaSettings(kDefaultHost, texts.fPort, "0", kDefaultDiscoveryPort, &one)) {
    outSettings->fAlpacaPort = one.fAlpacaPort;
  } else {
    NoteReplaced(ioReplaced, "[Alpaca] Port", texts.fPort);
  }
  if (!CheckAlpacaSettings(kDefaultHost, kDefaultAlpacaPort, texts.fDevice, kDefaultDiscoveryPort, &one)) {
    outSettings->fAlpacaDevice = one.fAlpacaDevice;
  } else {
    NoteReplaced(ioReplaced, "DeviceNumber", texts.fDevice);
  }
  if (!CheckAlpacaSettings(kDefaultHost, kDefaultAlpacaPort, "0", texts.fDiscovery, &one)) {
    outSettings->fDiscoveryPort = one.fDiscoveryPort;
  } else {
    NoteReplaced(ioReplaced, "DiscoveryPort", texts.fDiscovery);
  }
  char address[32];
  ReadKey(inFiles, kAlpacaSection, "DiscoveryAddress", kDefaultDiscoveryAddress, address, sizeof address);
  if (!IsDottedQuad(address)) {
    NoteReplaced(ioReplaced, "DiscoveryAddress", address);
    CopyBounded(address, kDefaultDiscoveryAddress, sizeof address);
  }
  CopyBounded(outSettings->fDiscoveryAddress, address, sizeof outSettings->fDiscoveryAddress);
}

// [ASCOM]: the driver's ProgID and the limits of its calls.
void LoadAscomSettings(const SettingsFiles& inFiles, MountSettings* outSettings, BoundedText* ioReplaced) {
  ReadKey(inFiles, "ASCOM", "ProgID", "", outSettings->fAscomProgId, sizeof outSettings->fAscomProgId);
  const struct {
    const char* fKey;
    double fDefault;
    double* fValue;
  } kLimits[] = {{"CallSeconds", 10.0, &outSettings->fAscomCallSeconds},
                 {"SlewSeconds", 300.0, &outSettings->fAscomSlewSeconds}};
  for (const auto& limit : kLimits) {
    char text[64];
    ReadKey(inFiles, "ASCOM", limit.fKey, "", text, sizeof text);
    double seconds = limit.fDefault;
    if (text[0] && (!ParseNumber(text, &seconds) || seconds < 0.5 || seconds > 3600)) {
      NoteReplaced(ioReplaced, limit.fKey, text);
      seconds = limit.fDefault;
    }
    *limit.fValue = seconds;
  }
}

// A host name or address: no white space or characters that no name holds.
const char* CheckHost(const char* inHost, const char** outHost) {
  const char* host = inHost;
  while (*host == ' ') ++host;
  if (!*host) return "The server host is empty.";
  for (const char* c = host; *c; ++c) {
    if (*c <= ' ' || *c == '<' || *c == '>' || *c == '"' || *c == '&' || *c == '\'' || *c == '/' || *c == '\\' ||
        *c == '[' || *c == ']' || *c == '#' || *c == '?' || *c == '%')
      return "The server host holds a character that no host name has.";
  }
  *outHost = host;
  return nullptr;
}

}  // namespace

void LoadMountSettings(MountSettings* outSettings) {
  const SettingsFiles& files = Files();
  char text[256];
  ReadKey(files, kSection, "Host", kDefaultHost, text, sizeof text);
  char port[32], field[64];
  ReadKey(files, kSection, "Port", "", port, sizeof port);
  ReadKey(files, kSection, "FieldOfViewDegrees", "", field, sizeof field);
  char device[64];
  ReadKey(files, kSection, "Device", "", device, sizeof device);
  char protocol[32];
  ReadKey(files, kSection, "Protocol", "", protocol, sizeof protocol);
  const bool protocolGiven = protocol[0] != 0;
  char limit[64];
  const bool limitGood = LoadMountSection(files, outSettings, limit, sizeof limit);
  BoundedText replaced;
  TextClear(&replaced);
  const bool checked = CheckMountSettings(text, port, device, field, outSettings) == nullptr;
  outSettings->fProtocol = kProtocolIndi;
  bool protocolKnown = !protocolGiven;
  for (const ProtocolName& entry : kProtocolNames) {
    if (protocolGiven && SameText(protocol, entry.fName)) {
      outSettings->fProtocol = entry.fProtocol;
      protocolKnown = true;
    }
  }
  // A misspelt protocol is not quietly taken for the other one.
  if (!protocolKnown) NoteReplaced(&replaced, "Protocol", protocol);
  if (!checked) {
    // Field by field, each bad one replaced by its default.
    const MountProtocol chosen = outSettings->fProtocol;
    CheckMountSettings(kDefaultHost, kDefaultPort, "", "", outSettings);
    outSettings->fProtocol = chosen;
    MountSettings one;
    if (!CheckMountSettings(text, kDefaultPort, "", "", &one)) {
      CopyBounded(outSettings->fHost, one.fHost, sizeof outSettings->fHost);
    } else {
      NoteReplaced(&replaced, "Host", text);
    }
    if (!CheckMountSettings(kDefaultHost, port, "", "", &one)) {
      outSettings->fPort = one.fPort;
    } else if (port[0]) {
      NoteReplaced(&replaced, "Port", port);
    }
    if (!CheckMountSettings(kDefaultHost, kDefaultPort, device, "", &one)) CopyBounded(outSettings->fDevice, one.fDevice, sizeof outSettings->fDevice);
    if (!CheckMountSettings(kDefaultHost, kDefaultPort, "", field, &one)) {
      outSettings->fFieldOfView = one.fFieldOfView;
    } else {
      NoteReplaced(&replaced, "FieldOfViewDegrees", field);
    }
  }
  LoadAlpacaSettings(files, outSettings, &replaced);
  LoadAscomSettings(files, outSettings, &replaced);
  // A limit that guards the mount is not dropped without a word.
  if (!limitGood) NoteReplaced(&replaced, "HorizonLimitDegrees", limit);
  CopyBounded(outSettings->fReplaced, replaced.fText, sizeof outSettings->fReplaced);
}

bool SaveMountSettings(const MountSettings* inSettings, unsigned inKeys) {
  BoundedText port, field, horizon;
  TextClear(&port);
  TextAppendLong(&port, inSettings->fPort);
  FieldText(inSettings->fFieldOfView, &field);
  TextClear(&horizon);
  TextAppendFixed(&horizon, inSettings->fHorizonLimit / kDegree, 1);
  BoundedText alpacaPort, alpacaDevice, discoveryPort;
  TextClear(&alpacaPort);
  TextAppendLong(&alpacaPort, inSettings->fAlpacaPort);
  TextClear(&alpacaDevice);
  TextAppendLong(&alpacaDevice, inSettings->fAlpacaDevice);
  TextClear(&discoveryPort);
  TextAppendLong(&discoveryPort, inSettings->fDiscoveryPort);
  const char* protocol = kProtocolNames[0].fName;
  for (const ProtocolName& entry : kProtocolNames) {
    if (entry.fProtocol == inSettings->fProtocol) protocol = entry.fName;
  }
  const struct {
    unsigned fKey;
    KeyValue fValue;
  } kKeys[] = {{kKeyProtocol, {kSection, "Protocol", protocol}},
               {kKeyHost, {kSection, "Host", inSettings->fHost}},
               {kKeyPort, {kSection, "Port", port.fText}},
               {kKeyDevice, {kSection, "Device", inSettings->fDevice}},
               {kKeyFieldOfView, {kSection, "FieldOfViewDegrees", field.fText}},
               {kKeyHorizonLimit, {kMountSection, "HorizonLimitDegrees", horizon.fText}},
               {kKeyShowPanel, {kMountSection, "ShowPanelOnOpen", inSettings->fShowPanel ? "1" : "0"}},
               {kKeySendClockAndSite,
                {kMountSection, "SendClockAndSiteOnOpen", inSettings->fSendClockAndSite ? "1" : "0"}},
               {kKeyAlpacaHost, {kAlpacaSection, "Host", inSettings->fAlpacaHost}},
               {kKeyAlpacaPort, {kAlpacaSection, "Port", alpacaPort.fText}},
               {kKeyAlpacaDevice, {kAlpacaSection, "DeviceNumber", alpacaDevice.fText}},
               {kKeyDiscoveryPort, {kAlpacaSection, "DiscoveryPort", discoveryPort.fText}}};
  KeyValue chosen[sizeof kKeys / sizeof kKeys[0]];
  int count = 0;
  for (const auto& key : kKeys) {
    if (inKeys & key.fKey) chosen[count++] = key.fValue;
  }
  return WriteKeys(chosen, count);
}

bool SaveMountSite(double inLatitude, double inLongitude, double inElevationMetres) {
  BoundedText latitude, longitude, elevation;
  TextClear(&latitude);
  TextAppendFixed(&latitude, inLatitude / kDegree, kSiteDecimals);
  TextClear(&longitude);
  TextAppendFixed(&longitude, inLongitude / kDegree, kSiteDecimals);
  TextClear(&elevation);
  TextAppendFixed(&elevation, inElevationMetres, 1);
  const KeyValue keys[] = {{kMountSection, "SiteLatitudeDegrees", latitude.fText},
                           {kMountSection, "SiteLongitudeDegrees", longitude.fText},
                           {kMountSection, "SiteElevationMetres", elevation.fText}};
  return WriteKeys(keys, 3);
}

const char* CheckHorizonLimit(const char* inDegrees, double* outLimit) {
  double degrees = 0;
  if (inDegrees[0] && (!ParseNumber(inDegrees, &degrees) || degrees < kLowestHorizonLimit || degrees > kHighestHorizonLimit))
    return "The horizon limit must be a number of degrees from -30 to 89.";
  *outLimit = degrees * kDegree;
  return nullptr;
}

const wchar_t* MountSettingsFile() { return Files().fUser; }

const char* CheckMountSettings(const char* inHost, const char* inPort, const char* inDevice,
                              const char* inFieldDegrees, MountSettings* outSettings) {
  const char* host = nullptr;
  if (const char* problem = CheckHost(inHost, &host)) return problem;
  long port = 0;
  if (!ParseWhole(inPort, 1, 65535, &port)) return "The port must be a whole number from 1 to 65535.";
  double fieldDegrees = 0;
  const bool fieldGiven = inFieldDegrees[0] != 0;
  if (fieldGiven && (!ParseNumber(inFieldDegrees, &fieldDegrees) || !(fieldDegrees > 0) || !(fieldDegrees < 180)))
    return "The field of view must be more than 0 and less than 180 degrees.";
  outSettings->fProtocol = kProtocolIndi;
  CopyBounded(outSettings->fHost, host, sizeof outSettings->fHost);
  outSettings->fPort = port;
  CopyBounded(outSettings->fDevice, inDevice, sizeof outSettings->fDevice);
  outSettings->fFieldOfView = fieldGiven ? fieldDegrees * kDegree : 0.0;
  return nullptr;
}

const char* CheckAlpacaSettings(const char* inHost, const char* inPort, const char* inDevice,
                                const char* inDiscoveryPort, MountSettings* ioSettings) {
  const char* host = nullptr;
  if (const char* problem = CheckHost(inHost, &host)) return problem;
  long port = 0, device = 0, discovery = 0;
  if (!ParseWhole(inPort, 1, 65535, &port)) return "The Alpaca port must be a whole number from 1 to 65535.";
  if (!ParseWhole(inDevice, 0, 99999, &device)) return "The device number must be a whole number from 0 to 99999.";
  if (!ParseWhole(inDiscoveryPort, 1, 65535, &discovery))
    return "The discovery port must be a whole number from 1 to 65535.";
  CopyBounded(ioSettings->fAlpacaHost, host, sizeof ioSettings->fAlpacaHost);
  ioSettings->fAlpacaPort = port;
  ioSettings->fAlpacaDevice = device;
  ioSettings->fDiscoveryPort = discovery;
  return nullptr;
}

void TelescopeEntryText(const char* inName, const char* inHost, long inPort, long inNumber, char* outEntry) {
  BoundedText entry;
  TextClear(&entry);
  TextAppend(&entry, inName);
  TextAppend(&entry, " [");
  TextAppend(&entry, inHost);
  TextAppend(&entry, ":");
  TextAppendLong(&entry, inPort);
  TextAppend(&entry, " #");
  TextAppendLong(&entry, inNumber);
  TextAppend(&entry, "]");
  CopyBounded(outEntry, entry.fText, kTelescopeEntryBytes);
}

// From the last " [": host, ':', port, " #", number, ']' at the end.
bool ParseTelescopeEntry(const char* inEntry, MountSettings* ioSettings) {
  const char* open = nullptr;
  for (const char* c = inEntry; *c; ++c) {
    if (*c == '[') open = c + 1;
  }
  if (!open) return false;
  char host[256], port[16], number[16];
  int h = 0, p = 0, n = 0;
  const char* c = open;
  while (*c && *c != ':' && h < 255) host[h++] = *c++;
  host[h] = 0;
  if (*c++ != ':') return false;
  while (*c >= '0' && *c <= '9' && p < 15) port[p++] = *c++;
  port[p] = 0;
  if (c[0] != ' ' || c[1] != '#') return false;
  c += 2;
  while (*c >= '0' && *c <= '9' && n < 15) number[n++] = *c++;
  number[n] = 0;
  if (c[0] != ']' || c[1]) return false;
  return CheckAlpacaSettings(host, port, number, "32227", ioSettings) == nullptr;
}

bool EditMountSettings(TelescopeLister inLister, double inFieldOfView) {
  static DialogState state;
  state = {inLister, inFieldOfView, {}, false, {}, {}};
  LoadMountSettings(&state.fSettings);
  DialogBoxParamW(gDLLInstance, MAKEINTRESOURCEW(IDD_INDI_SETTINGS), GetFocus(), SettingsProc,
                  reinterpret_cast<LPARAM>(&state));
  return state.fSaved;
}
