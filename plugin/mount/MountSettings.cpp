#include "MountSettings.h"

#include "Controller.h"
#include "MountResources.h"
#include "Text.h"

namespace {

const char kSection[] = "Server";
const char kAlpacaSection[] = "Alpaca";
const char kMountSection[] = "Mount";

struct ProtocolName {
  MountProtocol fProtocol;
  const char* fName;
};
const ProtocolName kProtocolNames[] = {{kProtocolIndi, "INDI"}, {kProtocolAlpaca, "Alpaca"}};
const char kDefaultHost[] = "localhost";
const long kDefaultPort = 7624;
// ASCOM Remote's defaults.
const char kDefaultAlpacaPort[] = "11111";
const char kDefaultDiscoveryPort[] = "32227";
const char kDefaultDiscoveryAddress[] = "255.255.255.255";
const double kDegree = 0.017453292519943295;  // radians
const int kFieldDecimals = 6;

// TelescopeMount.ini in the plug-in's own folder.
void SettingsPath(char* outPath, int inSize) {
  char module[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(gDLLInstance, module, sizeof module);
  int folderEnd = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (module[i] == '\\' || module[i] == '/') folderEnd = static_cast<int>(i) + 1;
  }
  module[folderEnd] = 0;
  BoundedText path;
  TextClear(&path);
  TextAppend(&path, module);
  TextAppend(&path, "TelescopeMount.ini");
  CopyBounded(outPath, path.fText, inSize);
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
double MountNumber(const char* inPath, const char* inKey, double inDefault) {
  char text[64];
  GetPrivateProfileStringA(kMountSection, inKey, "", text, sizeof text, inPath);
  double value = 0;
  return text[0] && ParseNumber(text, &value) ? value : inDefault;
}

bool WriteMountNumber(const char* inPath, const char* inKey, double inValue, int inDecimals) {
  BoundedText text;
  TextClear(&text);
  TextAppendFixed(&text, inValue, inDecimals);
  return WritePrivateProfileStringA(kMountSection, inKey, text.fText, inPath);
}

// False when the horizon limit saved (outLimitText) cannot be used and 0 is taken.
bool LoadMountSection(const char* inPath, MountSettings* ioSettings, char* outLimitText, int inLimitSize) {
  double limit = 0;
  GetPrivateProfileStringA(kMountSection, "HorizonLimitDegrees", "", outLimitText, inLimitSize, inPath);
  const bool limitGood = CheckHorizonLimit(outLimitText, &limit) == nullptr;
  ioSettings->fHorizonLimit = limitGood ? limit : 0.0;
  ioSettings->fShowPanel = MountNumber(inPath, "ShowPanelOnOpen", 1) != 0;
  ioSettings->fSendClockAndSite = MountNumber(inPath, "SendClockAndSiteOnOpen", 1) != 0;
  const double latitude = MountNumber(inPath, "SiteLatitudeDegrees", 1000);
  const double longitude = MountNumber(inPath, "SiteLongitudeDegrees", 1000);
  ioSettings->fHasSite = latitude >= -90 && latitude <= 90 && longitude >= -360 && longitude <= 360;
  ioSettings->fSiteLatitude = ioSettings->fHasSite ? latitude * kDegree : 0.0;
  ioSettings->fSiteLongitude = ioSettings->fHasSite ? longitude * kDegree : 0.0;
  ioSettings->fSiteElevationMetres = ioSettings->fHasSite ? MountNumber(inPath, "SiteElevationMetres", 0) : 0.0;
  return limitGood;
}

const int kListCapacity = 16;

struct DialogState {
  TelescopeLister fLister;
  double fFieldOfView;
  MountSettings fSettings;
  bool fSaved;
};

void FillDialog(HWND inDialog, const DialogState& inState) {
  const MountSettings& settings = inState.fSettings;
  SetDlgItemTextA(inDialog, IDC_INDI_HOST, settings.fHost);
  BoundedText port;
  TextClear(&port);
  TextAppendLong(&port, settings.fPort);
  SetDlgItemTextA(inDialog, IDC_INDI_PORT, port.fText);
  const char* names[kListCapacity];
  char reason[160];
  const int count = inState.fLister(settings, false, names, kListCapacity, reason, sizeof reason);
  HWND devices = GetDlgItem(inDialog, IDC_INDI_DEVICE);
  for (int i = 0; i < count; ++i) SendMessageA(devices, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(names[i]));
  SetWindowTextA(devices, settings.fDevice[0] || !count ? settings.fDevice : names[0]);
  BoundedText field;
  FieldText(settings.fFieldOfView > 0 ? settings.fFieldOfView : inState.fFieldOfView, &field);
  SetDlgItemTextA(inDialog, IDC_INDI_FIELD, field.fText);
  HWND protocols = GetDlgItem(inDialog, IDC_PROTOCOL);
  for (const ProtocolName& entry : kProtocolNames) {
    SendMessageA(protocols, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.fName));
    if (entry.fProtocol == settings.fProtocol) SetWindowTextA(protocols, entry.fName);
  }
  SendMessageA(protocols, CB_SETCURSEL, settings.fProtocol == kProtocolAlpaca ? 1 : 0, 0);
  SetDlgItemTextA(inDialog, IDC_ALPACA_HOST, settings.fAlpacaHost);
  const int numbers[] = {IDC_ALPACA_PORT, IDC_ALPACA_DEVICE, IDC_ALPACA_DISCOVERY};
  const long values[] = {settings.fAlpacaPort, settings.fAlpacaDevice, settings.fDiscoveryPort};
  for (int i = 0; i < 3; ++i) {
    BoundedText number;
    TextClear(&number);
    TextAppendLong(&number, values[i]);
    SetDlgItemTextA(inDialog, numbers[i], number.fText);
  }
  MountSettings alpaca = settings;
  alpaca.fProtocol = kProtocolAlpaca;
  const int found = inState.fLister(alpaca, false, names, kListCapacity, reason, sizeof reason);
  HWND list = GetDlgItem(inDialog, IDC_ALPACA_LIST);
  for (int i = 0; i < found; ++i) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(names[i]));
  if (found) SendMessageA(list, CB_SETCURSEL, 0, 0);
  BoundedText horizon;
  TextClear(&horizon);
  TextAppendFixed(&horizon, settings.fHorizonLimit / kDegree, 1);
  SetDlgItemTextA(inDialog, IDC_MOUNT_HORIZON, horizon.fText);
  CheckDlgButton(inDialog, IDC_MOUNT_SHOW_PANEL, settings.fShowPanel ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(inDialog, IDC_MOUNT_SEND_CLOCK, settings.fSendClockAndSite ? BST_CHECKED : BST_UNCHECKED);
}

struct AlpacaTexts {
  char fHost[256], fPort[32], fDevice[32], fDiscovery[32];
};

const char* CheckAlpacaFields(HWND inDialog, MountSettings* ioSettings) {
  AlpacaTexts texts;
  GetDlgItemTextA(inDialog, IDC_ALPACA_HOST, texts.fHost, sizeof texts.fHost);
  GetDlgItemTextA(inDialog, IDC_ALPACA_PORT, texts.fPort, sizeof texts.fPort);
  GetDlgItemTextA(inDialog, IDC_ALPACA_DEVICE, texts.fDevice, sizeof texts.fDevice);
  GetDlgItemTextA(inDialog, IDC_ALPACA_DISCOVERY, texts.fDiscovery, sizeof texts.fDiscovery);
  return CheckAlpacaSettings(texts.fHost, texts.fPort, texts.fDevice, texts.fDiscovery, ioSettings);
}

// OK: every field checked; a bad one keeps the dialog open with its message.
void AcceptDialog(HWND inDialog, DialogState* ioState) {
  char host[256], port[32], device[64], field[64];
  GetDlgItemTextA(inDialog, IDC_INDI_HOST, host, sizeof host);
  GetDlgItemTextA(inDialog, IDC_INDI_PORT, port, sizeof port);
  GetDlgItemTextA(inDialog, IDC_INDI_DEVICE, device, sizeof device);
  GetDlgItemTextA(inDialog, IDC_INDI_FIELD, field, sizeof field);
  char horizon[64];
  GetDlgItemTextA(inDialog, IDC_MOUNT_HORIZON, horizon, sizeof horizon);
  MountSettings checked = ioState->fSettings;  // the site and what the dialog does not show
  const char* problem = CheckMountSettings(host, port, device, field, &checked);
  if (!problem) problem = CheckAlpacaFields(inDialog, &checked);
  if (!problem) problem = CheckHorizonLimit(horizon, &checked.fHorizonLimit);
  if (problem) {
    SetDlgItemTextA(inDialog, IDC_INDI_ERROR, problem);
    return;
  }
  checked.fShowPanel = IsDlgButtonChecked(inDialog, IDC_MOUNT_SHOW_PANEL) == BST_CHECKED;
  checked.fSendClockAndSite = IsDlgButtonChecked(inDialog, IDC_MOUNT_SEND_CLOCK) == BST_CHECKED;
  const LRESULT chosen = SendDlgItemMessageA(inDialog, IDC_PROTOCOL, CB_GETCURSEL, 0, 0);
  checked.fProtocol = chosen >= 0 && chosen < 2 ? kProtocolNames[chosen].fProtocol : kProtocolIndi;
  if (!SaveMountSettings(&checked)) {
    SetDlgItemTextA(inDialog, IDC_INDI_ERROR, "The settings cannot be written to TelescopeMount.ini beside the plug-in.");
    return;
  }
  ioState->fSettings = checked;
  ioState->fSaved = true;
  EndDialog(inDialog, IDOK);
}

// The telescope chosen in the Alpaca list into the Alpaca fields.
void PickAlpacaTelescope(HWND inDialog) {
  char entry[kTelescopeEntryBytes];
  GetDlgItemTextA(inDialog, IDC_ALPACA_LIST, entry, sizeof entry);
  MountSettings picked;
  if (!ParseTelescopeEntry(entry, &picked)) return;
  SetDlgItemTextA(inDialog, IDC_ALPACA_HOST, picked.fAlpacaHost);
  BoundedText number;
  TextClear(&number);
  TextAppendLong(&number, picked.fAlpacaPort);
  SetDlgItemTextA(inDialog, IDC_ALPACA_PORT, number.fText);
  TextClear(&number);
  TextAppendLong(&number, picked.fAlpacaDevice);
  SetDlgItemTextA(inDialog, IDC_ALPACA_DEVICE, number.fText);
}

// Find: the list from the server in the fields, or the message why not.
void FindTelescopes(HWND inDialog, const DialogState& inState) {
  char host[256], port[32], device[64];
  GetDlgItemTextA(inDialog, IDC_INDI_HOST, host, sizeof host);
  GetDlgItemTextA(inDialog, IDC_INDI_PORT, port, sizeof port);
  GetDlgItemTextA(inDialog, IDC_INDI_DEVICE, device, sizeof device);
  MountSettings server = inState.fSettings;
  const char* problem = CheckMountSettings(host, port, "", "", &server);
  if (problem) {
    SetDlgItemTextA(inDialog, IDC_INDI_ERROR, problem);
    return;
  }
  const char* names[kListCapacity];
  char reason[160];
  server.fProtocol = kProtocolIndi;
  const int count = inState.fLister(server, true, names, kListCapacity, reason, sizeof reason);
  HWND devices = GetDlgItem(inDialog, IDC_INDI_DEVICE);
  SendMessageA(devices, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < count; ++i) SendMessageA(devices, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(names[i]));
  SetWindowTextA(devices, device[0] || !count ? device : names[0]);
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
  SetDlgItemTextA(inDialog, IDC_INDI_ERROR, message.fText);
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
  DialogState* state = reinterpret_cast<DialogState*>(GetWindowLongPtrA(inDialog, DWLP_USER));
  switch (inMessage) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(inDialog, DWLP_USER, inLParam);
      FillDialog(inDialog, *reinterpret_cast<DialogState*>(inLParam));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(inWParam) == IDOK) {
        AcceptDialog(inDialog, state);
        return TRUE;
      }
      if (LOWORD(inWParam) == IDC_INDI_FIND) {
        FindTelescopes(inDialog, *state);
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

// [Alpaca], each bad value replaced by its default.
void LoadAlpacaSettings(const char* inPath, MountSettings* outSettings) {
  AlpacaTexts texts;
  GetPrivateProfileStringA(kAlpacaSection, "Host", kDefaultHost, texts.fHost, sizeof texts.fHost, inPath);
  GetPrivateProfileStringA(kAlpacaSection, "Port", kDefaultAlpacaPort, texts.fPort, sizeof texts.fPort, inPath);
  GetPrivateProfileStringA(kAlpacaSection, "DeviceNumber", "0", texts.fDevice, sizeof texts.fDevice, inPath);
  GetPrivateProfileStringA(kAlpacaSection, "DiscoveryPort", kDefaultDiscoveryPort, texts.fDiscovery,
                           sizeof texts.fDiscovery, inPath);
  CheckAlpacaSettings(kDefaultHost, kDefaultAlpacaPort, "0", kDefaultDiscoveryPort, outSettings);
  MountSettings one;
  if (!CheckAlpacaSettings(texts.fHost, kDefaultAlpacaPort, "0", kDefaultDiscoveryPort, &one))
    CopyBounded(outSettings->fAlpacaHost, one.fAlpacaHost, sizeof outSettings->fAlpacaHost);
  if (!CheckAlpacaSettings(kDefaultHost, texts.fPort, "0", kDefaultDiscoveryPort, &one)) outSettings->fAlpacaPort = one.fAlpacaPort;
  if (!CheckAlpacaSettings(kDefaultHost, kDefaultAlpacaPort, texts.fDevice, kDefaultDiscoveryPort, &one))
    outSettings->fAlpacaDevice = one.fAlpacaDevice;
  if (!CheckAlpacaSettings(kDefaultHost, kDefaultAlpacaPort, "0", texts.fDiscovery, &one))
    outSettings->fDiscoveryPort = one.fDiscoveryPort;
  char address[32];
  GetPrivateProfileStringA(kAlpacaSection, "DiscoveryAddress", kDefaultDiscoveryAddress, address, sizeof address, inPath);
  if (!IsDottedQuad(address)) CopyBounded(address, kDefaultDiscoveryAddress, sizeof address);
  CopyBounded(outSettings->fDiscoveryAddress, address, sizeof outSettings->fDiscoveryAddress);
}

}  // namespace

void LoadMountSettings(MountSettings* outSettings) {
  char path[MAX_PATH];
  SettingsPath(path, sizeof path);
  char text[256];
  GetPrivateProfileStringA(kSection, "Host", kDefaultHost, text, sizeof text, path);
  char port[32], field[64];
  GetPrivateProfileStringA(kSection, "Port", "", port, sizeof port, path);
  GetPrivateProfileStringA(kSection, "FieldOfViewDegrees", "", field, sizeof field, path);
  char device[64];
  GetPrivateProfileStringA(kSection, "Device", "", device, sizeof device, path);
  char protocol[32];
  GetPrivateProfileStringA(kSection, "Protocol", "", protocol, sizeof protocol, path);
  const bool protocolGiven = protocol[0] != 0;
  char limit[64];
  const bool limitGood = LoadMountSection(path, outSettings, limit, sizeof limit);
  const bool checked = CheckMountSettings(text, port, device, field, outSettings) == nullptr;
  outSettings->fReplaced[0] = 0;
  outSettings->fProtocol = kProtocolIndi;
  for (const ProtocolName& entry : kProtocolNames) {
    if (protocolGiven && SameText(protocol, entry.fName)) outSettings->fProtocol = entry.fProtocol;
  }
  LoadAlpacaSettings(path, outSettings);
  if (!checked) {
    // Field by field, each bad one replaced by its default.
    const MountProtocol chosen = outSettings->fProtocol;
    CheckMountSettings(kDefaultHost, "7624", "", "", outSettings);
    outSettings->fProtocol = chosen;
    MountSettings one;
    BoundedText replaced;
    TextClear(&replaced);
    const auto noteReplaced = [&replaced](const char* inKey, const char* inValue) {
      if (replaced.fLength) TextAppend(&replaced, ", ");
      TextAppend(&replaced, inKey);
      TextAppend(&replaced, "=\"");
      TextAppend(&replaced, inValue);
      TextAppend(&replaced, "\"");
    };
    if (!CheckMountSettings(text, "7624", "", "", &one)) {
      CopyBounded(outSettings->fHost, one.fHost, sizeof outSettings->fHost);
    } else {
      noteReplaced("Host", text);
    }
    if (!CheckMountSettings(kDefaultHost, port, "", "", &one)) {
      outSettings->fPort = one.fPort;
    } else if (port[0]) {
      noteReplaced("Port", port);
    }
    if (!CheckMountSettings(kDefaultHost, "7624", device, "", &one)) CopyBounded(outSettings->fDevice, one.fDevice, sizeof outSettings->fDevice);
    if (!CheckMountSettings(kDefaultHost, "7624", "", field, &one)) {
      outSettings->fFieldOfView = one.fFieldOfView;
    } else {
      noteReplaced("FieldOfViewDegrees", field);
    }
    CopyBounded(outSettings->fReplaced, replaced.fText, sizeof outSettings->fReplaced);
  }
  // A limit that guards the mount is not dropped without a word.
  if (!limitGood) {
    BoundedText replaced;
    TextClear(&replaced);
    TextAppend(&replaced, outSettings->fReplaced);
    if (replaced.fLength) TextAppend(&replaced, ", ");
    TextAppend(&replaced, "HorizonLimitDegrees=\"");
    TextAppend(&replaced, limit);
    TextAppend(&replaced, "\"");
    CopyBounded(outSettings->fReplaced, replaced.fText, sizeof outSettings->fReplaced);
  }
}

namespace {

bool SaveAlpacaSettings(const char* inPath, const MountSettings& inSettings) {
  const char* keys[] = {"Port", "DeviceNumber", "DiscoveryPort"};
  const long values[] = {inSettings.fAlpacaPort, inSettings.fAlpacaDevice, inSettings.fDiscoveryPort};
  bool ok = WritePrivateProfileStringA(kAlpacaSection, "Host", inSettings.fAlpacaHost, inPath) != 0;
  for (int i = 0; i < 3; ++i) {
    BoundedText number;
    TextClear(&number);
    TextAppendLong(&number, values[i]);
    ok = ok && WritePrivateProfileStringA(kAlpacaSection, keys[i], number.fText, inPath);
  }
  return ok;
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

bool SaveMountSettings(const MountSettings* inSettings) {
  char path[MAX_PATH];
  SettingsPath(path, sizeof path);
  BoundedText port, field;
  TextClear(&port);
  TextAppendLong(&port, inSettings->fPort);
  FieldText(inSettings->fFieldOfView, &field);
  const char* protocol = kProtocolNames[0].fName;
  for (const ProtocolName& entry : kProtocolNames) {
    if (entry.fProtocol == inSettings->fProtocol) protocol = entry.fName;
  }
  return WritePrivateProfileStringA(kSection, "Protocol", protocol, path) &&
         WritePrivateProfileStringA(kSection, "Host", inSettings->fHost, path) &&
         WritePrivateProfileStringA(kSection, "Port", port.fText, path) &&
         WritePrivateProfileStringA(kSection, "Device", inSettings->fDevice, path) &&
         WritePrivateProfileStringA(kSection, "FieldOfViewDegrees", field.fText, path) &&
         WriteMountNumber(path, "HorizonLimitDegrees", inSettings->fHorizonLimit / kDegree, 1) &&
         WritePrivateProfileStringA(kMountSection, "ShowPanelOnOpen", inSettings->fShowPanel ? "1" : "0", path) &&
         WritePrivateProfileStringA(kMountSection, "SendClockAndSiteOnOpen", inSettings->fSendClockAndSite ? "1" : "0",
                                    path) &&
         SaveAlpacaSettings(path, *inSettings);
}

bool SaveMountSite(double inLatitude, double inLongitude, double inElevationMetres) {
  char path[MAX_PATH];
  SettingsPath(path, sizeof path);
  return WriteMountNumber(path, "SiteLatitudeDegrees", inLatitude / kDegree, kSiteDecimals) &&
         WriteMountNumber(path, "SiteLongitudeDegrees", inLongitude / kDegree, kSiteDecimals) &&
         WriteMountNumber(path, "SiteElevationMetres", inElevationMetres, 1);
}

const char* CheckHorizonLimit(const char* inDegrees, double* outLimit) {
  double degrees = 0;
  if (inDegrees[0] && (!ParseNumber(inDegrees, &degrees) || degrees < kLowestHorizonLimit || degrees > kHighestHorizonLimit))
    return "The horizon limit must be a number of degrees from -30 to 89.";
  *outLimit = degrees * kDegree;
  return nullptr;
}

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
  DialogState state = {inLister, inFieldOfView, {}, false};
  LoadMountSettings(&state.fSettings);
  DialogBoxParamA(gDLLInstance, MAKEINTRESOURCEA(IDD_INDI_SETTINGS), GetFocus(), SettingsProc,
                  reinterpret_cast<LPARAM>(&state));
  return state.fSaved;
}
