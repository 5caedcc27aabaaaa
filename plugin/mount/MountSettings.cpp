#include "MountSettings.h"

#include "Controller.h"
#include "MountResources.h"
#include "Text.h"

namespace {

const char kSection[] = "Server";
const char kMountSection[] = "Mount";

struct ProtocolName {
  MountProtocol fProtocol;
  const char* fName;
};
const ProtocolName kProtocolNames[] = {{kProtocolIndi, "INDI"}, {kProtocolAlpaca, "Alpaca"}};
const char kDefaultHost[] = "localhost";
const long kDefaultPort = 7624;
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
  BoundedText horizon;
  TextClear(&horizon);
  TextAppendFixed(&horizon, settings.fHorizonLimit / kDegree, 1);
  SetDlgItemTextA(inDialog, IDC_MOUNT_HORIZON, horizon.fText);
  CheckDlgButton(inDialog, IDC_MOUNT_SHOW_PANEL, settings.fShowPanel ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(inDialog, IDC_MOUNT_SEND_CLOCK, settings.fSendClockAndSite ? BST_CHECKED : BST_UNCHECKED);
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
  if (!problem) problem = CheckHorizonLimit(horizon, &checked.fHorizonLimit);
  if (problem) {
    SetDlgItemTextA(inDialog, IDC_INDI_ERROR, problem);
    return;
  }
  checked.fShowPanel = IsDlgButtonChecked(inDialog, IDC_MOUNT_SHOW_PANEL) == BST_CHECKED;
  checked.fSendClockAndSite = IsDlgButtonChecked(inDialog, IDC_MOUNT_SEND_CLOCK) == BST_CHECKED;
  checked.fProtocol = ioState->fSettings.fProtocol;
  if (!SaveMountSettings(&checked)) {
    SetDlgItemTextA(inDialog, IDC_INDI_ERROR, "The settings cannot be written to TelescopeMount.ini beside the plug-in.");
    return;
  }
  ioState->fSettings = checked;
  ioState->fSaved = true;
  EndDialog(inDialog, IDOK);
}

// Find: the list from the server in the fields, or the message why not.
void FindTelescopes(HWND inDialog, const DialogState& inState) {
  char host[256], port[32], device[64];
  GetDlgItemTextA(inDialog, IDC_INDI_HOST, host, sizeof host);
  GetDlgItemTextA(inDialog, IDC_INDI_PORT, port, sizeof port);
  GetDlgItemTextA(inDialog, IDC_INDI_DEVICE, device, sizeof device);
  MountSettings server;
  const char* problem = CheckMountSettings(host, port, "", "", &server);
  if (problem) {
    SetDlgItemTextA(inDialog, IDC_INDI_ERROR, problem);
    return;
  }
  const char* names[kListCapacity];
  char reason[160];
  server.fProtocol = inState.fSettings.fProtocol;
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
      if (LOWORD(inWParam) == IDCANCEL) {
        EndDialog(inDialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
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
                                    path);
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
  // A host name or address: no white space or characters that no name holds.
  const char* host = inHost;
  while (*host == ' ') ++host;
  if (!*host) return "The server host is empty.";
  for (const char* c = host; *c; ++c) {
    if (*c <= ' ' || *c == '<' || *c == '>' || *c == '"' || *c == '&' || *c == '\'' || *c == '/' || *c == '\\')
      return "The server host holds a character that no host name has.";
  }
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

bool EditMountSettings(TelescopeLister inLister, double inFieldOfView) {
  DialogState state = {inLister, inFieldOfView, {}, false};
  LoadMountSettings(&state.fSettings);
  DialogBoxParamA(gDLLInstance, MAKEINTRESOURCEA(IDD_INDI_SETTINGS), GetFocus(), SettingsProc,
                  reinterpret_cast<LPARAM>(&state));
  return state.fSaved;
}
