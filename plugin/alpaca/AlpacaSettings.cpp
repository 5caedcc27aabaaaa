// The Alpaca client's settings: the server, the device number and discovery, in the
// [Alpaca] section, and its page of the settings dialog.
#include "AlpacaClient.h"
#include "MountClients.h"
#include "MountDialog.h"
#include "MountResources.h"
#include "MountStore.h"

namespace {

const char kSection[] = "Alpaca";
// ASCOM Remote's defaults.
const char kDefaultHost[] = "localhost";
// The defaults are kept as texts, so that they serve ReadKey and pass through TakeTexts like a
// user's input.
const char kDefaultPort[] = "11111";
const char kDefaultDiscoveryPort[] = "32227";
// The limited broadcast address, which reaches the hosts of the local network and is not routed
// further.
const char kDefaultDiscoveryAddress[] = "255.255.255.255";

// One bit for each key, so that a set of them fits one unsigned: 6 is the port and the device
// number. kFields ties the bits to the controls, AlpacaSaveSettings to the keys of the file.
enum : unsigned { kKeyHost = 1, kKeyPort = 2, kKeyDevice = 4, kKeyDiscoveryPort = 8 };

// The hooks get the settings as void*; inOwn must point to an AlpacaSettings.
AlpacaSettings& Own(void* inOwn) { return *static_cast<AlpacaSettings*>(inOwn); }
const AlpacaSettings& Own(const void* inOwn) { return *static_cast<const AlpacaSettings*>(inOwn); }

// The section's texts as the file and the page hold them.
struct Texts {
  // Kept unparsed, so that a bad value can be named as it was written.
  char fHost[256], fPort[32], fDevice[32], fDiscovery[32];
};

// Each text into ioOwn where it is good; the message of the first bad one, or with
// ioReplaced, each bad one named there and its default kept.
const char* TakeTexts(const Texts& inTexts, AlpacaSettings* ioOwn, BoundedText* ioReplaced) {
  // The checks fill these, and each is used below just where its check was good.
  const char* host = nullptr;
  long port = 0, device = 0, discovery = 0;
  const struct {
    bool fGood;
    const char* fKey;
    const char* fText;
    const char* fProblem;
  } checks[] = {
      {!CheckServerHost(inTexts.fHost, &host), "[Alpaca] Host", inTexts.fHost, CheckServerHost(inTexts.fHost, &host)},
      {ParseWholeNumber(inTexts.fPort, 1, 65535, &port), "[Alpaca] Port", inTexts.fPort,
       "The Alpaca port must be a whole number from 1 to 65535."},
      {ParseWholeNumber(inTexts.fDevice, 0, 99999, &device), "DeviceNumber", inTexts.fDevice,
       "The device number must be a whole number from 0 to 99999."},
      {ParseWholeNumber(inTexts.fDiscovery, 1, 65535, &discovery), "DiscoveryPort", inTexts.fDiscovery,
       "The discovery port must be a whole number from 1 to 65535."},
  };
  for (const auto& check : checks) {
    if (check.fGood) continue;
    // Without ioReplaced it is all or nothing: this returns before ioOwn is touched.
    if (!ioReplaced) return check.fProblem;
    NoteReplaced(ioReplaced, check.fKey, check.fText);
  }
  // With ioReplaced, a bad text leaves its field as it was, so ioOwn must hold the defaults on
  // entry. With a port of "70000", fPort keeps its value while the other good texts are taken.
  if (checks[0].fGood) CopyBounded(ioOwn->fHost, host, sizeof ioOwn->fHost);
  if (checks[1].fGood) ioOwn->fPort = port;
  if (checks[2].fGood) ioOwn->fDevice = device;
  if (checks[3].fGood) ioOwn->fDiscoveryPort = discovery;
  return nullptr;
}

// "a.b.c.d", each part 0 to 255.
bool IsDottedQuad(const char* inText) {
  int parts = 0;
  for (const char* c = inText;; ++c) {
    long part = 0;
    int digits = 0;
    for (; *c >= '0' && *c <= '9'; ++c, ++digits) part = part * 10 + (*c - '0');
    // An empty part is refused, as in "10..0.1". At most three digits a part also means at most 15
    // characters in all, which fit fDiscoveryAddress with the closing zero.
    if (!digits || digits > 3 || part > 255) return false;
    ++parts;
    // The text may end only after a part: "1.2.3" ends with three and fails, and so does
    // "1.2.3.4.5" with five.
    if (!*c) return parts == 4;
    if (*c != '.') return false;
  }
}

// ---- The page

const PageField kFields[] = {
    {.fControl = IDC_ALPACA_HOST, .fKey = kKeyHost},
    {.fControl = IDC_ALPACA_PORT, .fKey = kKeyPort},
    {.fControl = IDC_ALPACA_DEVICE, .fKey = kKeyDevice},
    {.fControl = IDC_ALPACA_DISCOVERY, .fKey = kKeyDiscoveryPort},
};

void ReadTexts(HWND inDialog, Texts* outTexts) {
  DialogGetText(inDialog, IDC_ALPACA_HOST, outTexts->fHost, sizeof outTexts->fHost);
  DialogGetText(inDialog, IDC_ALPACA_PORT, outTexts->fPort, sizeof outTexts->fPort);
  DialogGetText(inDialog, IDC_ALPACA_DEVICE, outTexts->fDevice, sizeof outTexts->fDevice);
  DialogGetText(inDialog, IDC_ALPACA_DISCOVERY, outTexts->fDiscovery, sizeof outTexts->fDiscovery);
}

// The fields show the stored settings even when the list has entries: its first one is selected
// but not passed to Pick, so opening the page changes no value.
void ShowServerAndList(HWND inDialog, const void* inOwn, const PageContext& inContext) {
  const AlpacaSettings& own = Own(inOwn);
  DialogSetText(inDialog, IDC_ALPACA_HOST, own.fHost);
  DialogSetNumber(inDialog, IDC_ALPACA_PORT, own.fPort);
  DialogSetNumber(inDialog, IDC_ALPACA_DEVICE, own.fDevice);
  DialogSetNumber(inDialog, IDC_ALPACA_DISCOVERY, own.fDiscoveryPort);
  const char* names[kDialogListCapacity];
  char reason[160];
  const int found =
      PageListTelescopes(inContext, kAlpacaClient, &own, sizeof own, false, names, reason, sizeof reason);
  DialogAddNames(inDialog, IDC_ALPACA_LIST, names, found);
  if (found) SendDlgItemMessageW(inDialog, IDC_ALPACA_LIST, CB_SETCURSEL, 0, 0);
}

const char* ReadServerAndNumber(HWND inDialog, void* ioOwn) {
  Texts texts;
  ReadTexts(inDialog, &texts);
  // A copy is checked, so a problem leaves ioOwn as it was. It also carries over
  // fDiscoveryAddress, which the page does not show.
  AlpacaSettings checked = Own(ioOwn);
  const char* problem = TakeTexts(texts, &checked, nullptr);
  if (!problem) Own(ioOwn) = checked;
  return problem;
}

// The telescope chosen in the list into the fields.
void Pick(HWND inDialog) {
  char entry[kTelescopeEntryBytes];
  DialogGetText(inDialog, IDC_ALPACA_LIST, entry, sizeof entry);
  AlpacaSettings picked = {};
  // Text that is no entry leaves the fields alone. The discovery port that parsing puts in picked
  // is a filler and is not shown, so the user's own stays.
  if (!ParseTelescopeEntry(entry, &picked)) return;
  DialogSetText(inDialog, IDC_ALPACA_HOST, picked.fHost);
  DialogSetNumber(inDialog, IDC_ALPACA_PORT, picked.fPort);
  DialogSetNumber(inDialog, IDC_ALPACA_DEVICE, picked.fDevice);
}

// Find: discovery on the page's port; the first telescope found is chosen.
void Find(HWND inDialog, const PageContext& inContext) {
  // Starts from the stored settings for the discovery address; the texts of the page then replace
  // the rest, so a search uses values not yet saved.
  AlpacaSettings server = OwnSettings<AlpacaSettings>(*inContext.fSettings, kAlpacaClient);
  Texts texts;
  ReadTexts(inDialog, &texts);
  // All four texts are checked, so a bad host or device number stops the search as well as a bad
  // discovery port.
  if (const char* problem = TakeTexts(texts, &server, nullptr)) {
    DialogSetMessage(inDialog, problem);
    return;
  }
  const char* names[kDialogListCapacity];
  char reason[160];
  const int count =
      PageListTelescopes(inContext, kAlpacaClient, &server, sizeof server, true, names, reason, sizeof reason);
  // Emptied after the search whatever its result, so entries of an earlier one do not stay beside
  // the new ones.
  SendDlgItemMessageW(inDialog, IDC_ALPACA_LIST, CB_RESETCONTENT, 0, 0);
  DialogAddNames(inDialog, IDC_ALPACA_LIST, names, count);
  BoundedText message;
  TextClear(&message);
  if (count) {
    SendDlgItemMessageW(inDialog, IDC_ALPACA_LIST, CB_SETCURSEL, 0, 0);
    // Selecting by message sends no CBN_SELCHANGE, so the fields must be filled here.
    Pick(inDialog);
  } else {
    TextAppend(&message, "No Alpaca telescope found: ");
    TextAppend(&message, reason);
    TextAppend(&message, ".");
  }
  // After a successful search the message is empty and clears an earlier one.
  DialogSetMessage(inDialog, message.fText);
}

// True when the command was one of this page's. The list sends other notifications too, and just a
// changed selection is acted on.
bool FindOrPick(HWND inDialog, int inControl, int inNotification, const PageContext& inContext) {
  if (inControl == IDC_ALPACA_FIND) {
    Find(inDialog, inContext);
    return true;
  }
  if (inControl == IDC_ALPACA_LIST && inNotification == CBN_SELCHANGE) {
    Pick(inDialog);
    return true;
  }
  return false;
}

}  // namespace

const MountPage kAlpacaPage = {
    .fTemplate = IDD_ALPACA_PAGE,
    .fFields = kFields,
    .fFieldCount = sizeof kFields / sizeof kFields[0],
    .fFill = ShowServerAndList,
    .fCheck = ReadServerAndNumber,
    .fCommand = FindOrPick,
};

void AlpacaDefaultSettings(void* outOwn) {
  AlpacaSettings& own = Own(outOwn);
  own = AlpacaSettings{};
  Texts texts = {};
  CopyBounded(texts.fDevice, "0", sizeof texts.fDevice);
  CopyBounded(texts.fHost, kDefaultHost, sizeof texts.fHost);
  CopyBounded(texts.fPort, kDefaultPort, sizeof texts.fPort);
  CopyBounded(texts.fDiscovery, kDefaultDiscoveryPort, sizeof texts.fDiscovery);
  // Called without ioReplaced, so a default that failed its check would leave all four fields
  // zero: a changed default must stay within the ranges in TakeTexts.
  TakeTexts(texts, &own, nullptr);
  // Set apart, since TakeTexts does not handle the address.
  CopyBounded(own.fDiscoveryAddress, kDefaultDiscoveryAddress, sizeof own.fDiscoveryAddress);
}

// Each bad value replaced by its default and named in ioReplaced.
void AlpacaLoadSettings(void* ioOwn, BoundedText* ioReplaced) {
  AlpacaSettings& own = Own(ioOwn);
  const SettingsFiles& files = ReadSettingsFiles();
  Texts texts;
  ReadKey(files, kSection, "Host", kDefaultHost, texts.fHost, sizeof texts.fHost);
  ReadKey(files, kSection, "Port", kDefaultPort, texts.fPort, sizeof texts.fPort);
  ReadKey(files, kSection, "DeviceNumber", "0", texts.fDevice, sizeof texts.fDevice);
  ReadKey(files, kSection, "DiscoveryPort", kDefaultDiscoveryPort, texts.fDiscovery, sizeof texts.fDiscovery);
  TakeTexts(texts, &own, ioReplaced);
  // Larger than fDiscoveryAddress on purpose of the check: in 16 bytes, "255.255.255.2550" could
  // be cut to a good address before IsDottedQuad sees it.
  char address[32];
  ReadKey(files, kSection, "DiscoveryAddress", kDefaultDiscoveryAddress, address, sizeof address);
  if (!IsDottedQuad(address)) {
    NoteReplaced(ioReplaced, "DiscoveryAddress", address);
    CopyBounded(address, kDefaultDiscoveryAddress, sizeof address);
  }
  CopyBounded(own.fDiscoveryAddress, address, sizeof own.fDiscoveryAddress);
}

// inKeys is a set of the kKey bits. DiscoveryAddress has no bit and is not written here, so a
// value in the file is read but not saved from the dialog.
bool AlpacaSaveSettings(const void* inOwn, unsigned inKeys) {
  const AlpacaSettings& own = Own(inOwn);
  BoundedText port, device, discovery;
  TextClear(&port);
  TextAppendLong(&port, own.fPort);
  TextClear(&device);
  TextAppendLong(&device, own.fDevice);
  TextClear(&discovery);
  TextAppendLong(&discovery, own.fDiscoveryPort);
  const KeyOfSet keys[] = {
      {kKeyHost, {kSection, "Host", own.fHost}},
      {kKeyPort, {kSection, "Port", port.fText}},
      {kKeyDevice, {kSection, "DeviceNumber", device.fText}},
      {kKeyDiscoveryPort, {kSection, "DiscoveryPort", discovery.fText}},
  };
  return WriteKeysOfSet(keys, sizeof keys / sizeof keys[0], inKeys);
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
bool ParseTelescopeEntry(const char* inEntry, AlpacaSettings* ioSettings) {
  const char* open = nullptr;
  for (const char* c = inEntry; *c; ++c) {
    if (*c == '[') open = c + 1;
  }
  if (!open) return false;
  // Zeroed, and the loops below stop short of each buffer's last byte, so the texts end in a zero.
  // A part too long for its loop fails the separator test after it.
  Texts texts = {};
  int h = 0, p = 0, n = 0;
  const char* c = open;
  while (*c && *c != ':' && h < 255) texts.fHost[h++] = *c++;
  if (*c++ != ':') return false;
  while (*c >= '0' && *c <= '9' && p < 15) texts.fPort[p++] = *c++;
  if (c[0] != ' ' || c[1] != '#') return false;
  c += 2;
  while (*c >= '0' && *c <= '9' && n < 15) texts.fDevice[n++] = *c++;
  if (c[0] != ']' || c[1]) return false;
  // TakeTexts refuses the whole when one text is bad, and an entry has no discovery port, so the
  // default stands in. On success it lands in ioSettings; the discovery address is not touched.
  CopyBounded(texts.fDiscovery, kDefaultDiscoveryPort, sizeof texts.fDiscovery);
  return TakeTexts(texts, ioSettings, nullptr) == nullptr;
}
