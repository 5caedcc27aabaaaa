// The ASCOM client's settings, the [ASCOM] section (the driver's ProgID and the limits
// of its calls), and its page of the settings dialog: the Profile's drivers in a list,
// Choose... (the Platform's Chooser where it is registered) and Properties... (the
// driver's own SetupDialog). Nothing is created until the user asks.
#include "AscomClient.h"
#include "AscomSetup.h"
#include "MountClients.h"
#include "MountDialog.h"
#include "MountResources.h"
#include "MountStore.h"

namespace {

const char kSection[] = "ASCOM";
enum : unsigned { kKeyProgId = 1, kKeyCallSeconds = 2 };

AscomSettings& Own(void* inOwn) { return *static_cast<AscomSettings*>(inOwn); }
const AscomSettings& Own(const void* inOwn) { return *static_cast<const AscomSettings*>(inOwn); }

// A limit in seconds, 0.5 to 3600; the message when it is not one.
const char* TakeSeconds(const char* inText, double* outSeconds) {
  double seconds = 0;
  if (!ParseDecimal(inText, &seconds) || seconds < 0.5 || seconds > 3600)
    return "The call limit must be a number of seconds from 0.5 to 3600.";
  *outSeconds = seconds;
  return nullptr;
}

void SecondsText(double inSeconds, BoundedText* outText) {
  TextClear(outText);
  TextAppendFixed(outText, inSeconds, inSeconds == static_cast<long>(inSeconds) ? 0 : 1);
}

// ---- The page

const PageField kFields[] = {
    {.fControl = IDC_ASCOM_PROGID, .fKey = kKeyProgId},
    {.fControl = IDC_ASCOM_CALL, .fKey = kKeyCallSeconds},
};

// The ProgID that the list's text names: an entry "Name [ProgID]", or a ProgID typed.
void ShownProgId(HWND inDialog, char* outProgId, int inSize) {
  char entry[160];
  DialogGetText(inDialog, IDC_ASCOM_PROGID, entry, sizeof entry);
  AscomProgIdOfEntry(entry, outProgId, inSize);
}

void ShowDriverAndList(HWND inDialog, const void* inOwn, const PageContext&) {
  const AscomSettings& own = Own(inOwn);
  const char* names[kDialogListCapacity];
  DialogAddNames(inDialog, IDC_ASCOM_PROGID, names, ListAscomDrivers(names, kDialogListCapacity));
  DialogSetText(inDialog, IDC_ASCOM_PROGID, own.fProgId);
  BoundedText seconds;
  SecondsText(own.fCallSeconds, &seconds);
  DialogSetText(inDialog, IDC_ASCOM_CALL, seconds.fText);
}

const char* ReadDriver(HWND inDialog, void* ioOwn) {
  AscomSettings checked = Own(ioOwn);
  ShownProgId(inDialog, checked.fProgId, sizeof checked.fProgId);
  char seconds[32];
  DialogGetText(inDialog, IDC_ASCOM_CALL, seconds, sizeof seconds);
  if (const char* problem = TakeSeconds(seconds, &checked.fCallSeconds)) return problem;
  Own(ioOwn) = checked;
  return nullptr;
}

// Choose...: the Platform's Chooser, the shown driver preselected; without it, the
// list is the Profile's, and the message says so.
void Choose(HWND inDialog) {
  if (!AscomChooserRegistered()) {
    DialogSetMessage(inDialog, "The ASCOM Chooser is not installed: pick the driver from the list.");
    SendDlgItemMessageW(inDialog, IDC_ASCOM_PROGID, CB_SHOWDROPDOWN, TRUE, 0);
    return;
  }
  char current[128], chosen[128], reason[kMountReasonBytes];
  ShownProgId(inDialog, current, sizeof current);
  BoundedText message;
  TextClear(&message);
  if (!ChooseAscomDriver(GetAncestor(inDialog, GA_ROOT), current, chosen, sizeof chosen, reason, sizeof reason)) {
    TextAppend(&message, "The ASCOM Chooser failed: ");
    TextAppend(&message, reason);
  } else if (chosen[0]) {
    DialogSetText(inDialog, IDC_ASCOM_PROGID, chosen);
  }
  DialogSetMessage(inDialog, message.fText);
}

// Properties...: the shown driver's SetupDialog.
void Properties(HWND inDialog) {
  char progId[128], reason[kMountReasonBytes];
  ShownProgId(inDialog, progId, sizeof progId);
  BoundedText message;
  TextClear(&message);
  if (!progId[0]) {
    TextAppend(&message, "Choose a driver first.");
  } else if (!ShowAscomSetup(GetAncestor(inDialog, GA_ROOT), progId, reason, sizeof reason)) {
    TextAppend(&message, "The driver's settings could not be shown: ");
    TextAppend(&message, reason);
  }
  DialogSetMessage(inDialog, message.fText);
}

// The page's two buttons.
const struct {
  int fControl;
  void (*fPress)(HWND inDialog);
} kButtons[] = {{IDC_ASCOM_CHOOSE, Choose}, {IDC_ASCOM_PROPERTIES, Properties}};

bool ChooseOrProperties(HWND inDialog, int inControl, int, const PageContext&) {
  for (const auto& button : kButtons) {
    if (button.fControl != inControl) continue;
    button.fPress(inDialog);
    return true;
  }
  return false;
}

}  // namespace

void AscomDefaultSettings(void* outOwn) {
  Own(outOwn) = AscomSettings{"", 10.0, 300.0};
}

// Each bad value replaced by its default and named in ioReplaced.
void AscomLoadSettings(void* ioOwn, BoundedText* ioReplaced) {
  AscomSettings& own = Own(ioOwn);
  const SettingsFiles& files = ReadSettingsFiles();
  ReadKey(files, kSection, "ProgID", "", own.fProgId, sizeof own.fProgId);
  const struct {
    const char* fKey;
    double* fValue;
  } kLimits[] = {{"CallSeconds", &own.fCallSeconds}, {"SlewSeconds", &own.fSlewSeconds}};
  for (const auto& limit : kLimits) {
    char text[64];
    ReadKey(files, kSection, limit.fKey, "", text, sizeof text);
    if (text[0] && TakeSeconds(text, limit.fValue)) NoteReplaced(ioReplaced, limit.fKey, text);
  }
}

bool AscomSaveSettings(const void* inOwn, unsigned inKeys) {
  const AscomSettings& own = Own(inOwn);
  BoundedText seconds;
  SecondsText(own.fCallSeconds, &seconds);
  const KeyOfSet keys[] = {
      {kKeyProgId, {kSection, "ProgID", own.fProgId}},
      {kKeyCallSeconds, {kSection, "CallSeconds", seconds.fText}},
  };
  return WriteKeysOfSet(keys, sizeof keys / sizeof keys[0], inKeys);
}

const MountPage kAscomPage = {
    .fTemplate = IDD_ASCOM_PAGE,
    .fFields = kFields,
    .fFieldCount = sizeof kFields / sizeof kFields[0],
    .fFill = ShowDriverAndList,
    .fCheck = ReadDriver,
    .fCommand = ChooseOrProperties,
};
