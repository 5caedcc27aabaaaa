// The INDI client's settings: the server and the device, in the [Server] section, and
// its page of the settings dialog.
#include "IndiClient.h"
#include "MountClients.h"
#include "MountDialog.h"
#include "MountResources.h"
#include "MountStore.h"

namespace {

const char kSection[] = "Server";
const char kDefaultHost[] = "localhost";
const long kDefaultPort = 7624;  // INDI's

// One bit for each stored key, so that a set of them fits in one unsigned: kFields ties each
// control to its bit, and IndiSaveSettings takes such a set.
enum : unsigned { kKeyHost = 1, kKeyPort = 2, kKeyDevice = 4 };

IndiSettings& Own(void* inOwn) { return *static_cast<IndiSettings*>(inOwn); }
const IndiSettings& Own(const void* inOwn) { return *static_cast<const IndiSettings*>(inOwn); }

const char* CheckPort(const char* inPort, long* outPort) {
  return ParseWholeNumber(inPort, 1, 65535, outPort) ? nullptr : "The port must be a whole number from 1 to 65535.";
}

// The page's texts into ioOwn; the message of the first bad one.
const char* CheckTexts(const char* inHost, const char* inPort, const char* inDevice, IndiSettings* ioOwn) {
  // Both checks come before the first copy, so a bad host or port leaves ioOwn as it was. An empty
  // device is accepted, since it stands for the server's first telescope.
  const char* host = nullptr;
  long port = 0;
  if (const char* problem = CheckServerHost(inHost, &host)) return problem;
  if (const char* problem = CheckPort(inPort, &port)) return problem;
  CopyBounded(ioOwn->fHost, host, sizeof ioOwn->fHost);
  ioOwn->fPort = port;
  CopyBounded(ioOwn->fDevice, inDevice, sizeof ioOwn->fDevice);
  return nullptr;
}

// ---- The page

const PageField kFields[] = {
    {.fControl = IDC_INDI_HOST, .fKey = kKeyHost},
    {.fControl = IDC_INDI_PORT, .fKey = kKeyPort},
    {.fControl = IDC_INDI_DEVICE, .fKey = kKeyDevice},
};

void ShowServer(HWND inDialog, const void* inOwn, const PageContext& inContext) {
  const IndiSettings& own = Own(inOwn);
  DialogSetText(inDialog, IDC_INDI_HOST, own.fHost);
  DialogSetNumber(inDialog, IDC_INDI_PORT, own.fPort);
  const char* names[kDialogListCapacity];
  char reason[160];
  const int count =
      PageListTelescopes(inContext, kIndiClient, &own, sizeof own, false, names, reason, sizeof reason);
  DialogAddNames(inDialog, IDC_INDI_DEVICE, names, count);
  // A saved name wins even if the list lacks it. With none saved, the first listed name is shown
  // while own.fDevice stays empty. names[0] is read only when count is not zero, as the array
  // starts uninitialised.
  DialogSetText(inDialog, IDC_INDI_DEVICE, own.fDevice[0] || !count ? own.fDevice : names[0]);
}

const char* ReadServer(HWND inDialog, void* ioOwn) {
  char host[256], port[32], device[64];
  DialogGetText(inDialog, IDC_INDI_HOST, host, sizeof host);
  DialogGetText(inDialog, IDC_INDI_PORT, port, sizeof port);
  DialogGetText(inDialog, IDC_INDI_DEVICE, device, sizeof device);
  return CheckTexts(host, port, device, &Own(ioOwn));
}

// Find: the list from the server in the fields, or the message why not.
bool FindDevices(HWND inDialog, int inControl, int, const PageContext& inContext) {
  // True means the command was handled here, even when the texts are bad or no telescope turns up;
  // the page's message tells the outcome.
  if (inControl != IDC_INDI_FIND) return false;
  char host[256], port[32], device[64];
  DialogGetText(inDialog, IDC_INDI_HOST, host, sizeof host);
  DialogGetText(inDialog, IDC_INDI_PORT, port, sizeof port);
  DialogGetText(inDialog, IDC_INDI_DEVICE, device, sizeof device);
  // A copy, so the texts on the page can be tried without touching the settings in use.
  IndiSettings server = OwnSettings<IndiSettings>(*inContext.fSettings, kIndiClient);
  // The device goes in empty so that the search is not tied to the name in the field; that name
  // waits in device and is put back below.
  if (const char* problem = CheckTexts(host, port, "", &server)) {
    DialogSetMessage(inDialog, problem);
    return true;
  }
  const char* names[kDialogListCapacity];
  char reason[160];
  const int count =
      PageListTelescopes(inContext, kIndiClient, &server, sizeof server, true, names, reason, sizeof reason);
  // Without this, each Find would add its names to the former ones. It clears the combo box's edit
  // field as well, which is why the device was read earlier and is written again after the list is
  // filled.
  SendDlgItemMessageW(inDialog, IDC_INDI_DEVICE, CB_RESETCONTENT, 0, 0);
  DialogAddNames(inDialog, IDC_INDI_DEVICE, names, count);
  DialogSetText(inDialog, IDC_INDI_DEVICE, device[0] || !count ? device : names[0]);
  // The first telescope filled in for an empty field is still "the first": not the user's change.
  if (!device[0]) inContext.fFilledIn(inDialog, IDC_INDI_DEVICE);
  BoundedText message;
  TextClear(&message);
  // When telescopes were found the text stays empty, and setting it clears the message of an
  // earlier failed Find.
  if (!count) {
    TextAppend(&message, "No telescope found on ");
    TextAppend(&message, server.fHost);
    TextAppend(&message, ":");
    TextAppendLong(&message, server.fPort);
    TextAppend(&message, ": ");
    TextAppend(&message, reason);
    TextAppend(&message, ".");
  }
  DialogSetMessage(inDialog, message.fText);
  return true;
}

}  // namespace

const MountPage kIndiPage = {
    .fTemplate = IDD_INDI_PAGE,
    .fFields = kFields,
    .fFieldCount = sizeof kFields / sizeof kFields[0],
    .fFill = ShowServer,
    .fCheck = ReadServer,
    .fCommand = FindDevices,
};

void IndiDefaultSettings(void* outOwn) {
  IndiSettings& own = Own(outOwn);
  // Resets the whole struct first, so that a member not set below keeps nothing from earlier use.
  own = IndiSettings{};
  CopyBounded(own.fHost, kDefaultHost, sizeof own.fHost);
  own.fPort = kDefaultPort;
}

// Each value on its own: a bad one is read as its default and takes no other with it.
// An empty port is the default without a word.
void IndiLoadSettings(void* ioOwn, BoundedText* ioReplaced) {
  // Needs the defaults in place already, as IndiDefaultSettings puts them: a rejected host or an
  // empty port leaves its member untouched.
  IndiSettings& own = Own(ioOwn);
  const SettingsFiles& files = ReadSettingsFiles();
  char host[256], port[32];
  ReadKey(files, kSection, "Host", kDefaultHost, host, sizeof host);
  ReadKey(files, kSection, "Port", "", port, sizeof port);
  ReadKey(files, kSection, "Device", "", own.fDevice, sizeof own.fDevice);
  const char* goodHost = nullptr;
  // Null is success here. What gets copied is the host the check hands back, while the note of a
  // replaced value quotes the text as read.
  if (!CheckServerHost(host, &goodHost)) {
    CopyBounded(own.fHost, goodHost, sizeof own.fHost);
  } else {
    NoteReplaced(ioReplaced, "Host", host);
  }
  // An empty port stops at the first test. "70000" reaches CheckPort, lies above 65535 and is
  // noted.
  if (port[0] && CheckPort(port, &own.fPort)) NoteReplaced(ioReplaced, "Port", port);
}

bool IndiSaveSettings(const void* inOwn, unsigned inKeys) {
  const IndiSettings& own = Own(inOwn);
  BoundedText port;
  TextClear(&port);
  TextAppendLong(&port, own.fPort);
  const KeyOfSet keys[] = {
      {kKeyHost, {kSection, "Host", own.fHost}},
      {kKeyPort, {kSection, "Port", port.fText}},
      {kKeyDevice, {kSection, "Device", own.fDevice}},
  };
  // Each key is listed with its bit, whatever is to be saved, and inKeys makes the choice: 5 is 1
  // + 4, Host and Device.
  return WriteKeysOfSet(keys, sizeof keys / sizeof keys[0], inKeys);
}
