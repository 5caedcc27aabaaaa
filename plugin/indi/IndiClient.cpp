// The INDI client behind the mount layer: each mount command becomes INDI messages to
// a device on an INDI server, and the device's reports come back through the property
// model.
#include <math.h>

#include "Angles.h"
#include "Controller.h"
#include "MountClients.h"
#include "IndiLink.h"
#include "IndiModel.h"
#include "IndiClient.h"

namespace {

// Counted from Start and not restarted when another telescope is tried, so every attempt shares
// it. The timeout texts in AdvanceOpen spell out this number and must change with it.
const double kOpenSeconds = 5.0;
// No definition this long after the server began defining: its devices are all named.
const double kListQuietSeconds = 0.5;
// A link with nothing arriving this long is asked for its device's connection; this
// long and it is taken as lost.
const double kAskSilentSeconds = 3.0;
const double kLostSilentSeconds = 10.0;
const long kOpenReadBytes = 256 * 1024;
const long kFindWaitMilliseconds = 20;
// The text in AskForDevices that says "within 2 seconds" repeats this value.
const double kFindSeconds = 2.0;  // the dialog's Find waits at most this long
const double kFindQuietSeconds = 0.3;

const long kTelescopeInterface = 1;  // DRIVER_INTERFACE bit

// One model serves both the open connection and the dialog's Find. Each of them resets it, so Find
// may run only while the link is closed.
IndiModel gModel;
char gHost[256];
long gPort = 0;
// The device named in the settings, empty when none is set. The device actually in use is
// gModel.fDevice, which AdvanceOpen fills in when this is empty.
char gWantedDevice[kIndiNameBytes];
// The latest text from the server or the device in use. It serves as the reason when an alert or a
// lost device brings no text of its own.
char gLastMessage[kIndiMessageBytes];

// Set by the model's events, read after each feed (never inside the parser).
struct News {
  unsigned char fPositionChanged;
  unsigned char fDeviceGone;
  unsigned char fMotionAlert;
  char fAlertMessage[kIndiMessageBytes];
  // A notice of the client's own, said once on the next poll.
  char fNotice[kMountReasonBytes];
  // The date or the site refused, with the driver's words.
  MountFault fRefused;
  char fRefusedReason[kMountReasonBytes];
};
News gNews;

unsigned char gOpen = 0;
// Set when the open had to ask for CONNECT itself. Close then sends DISCONNECT, while a device
// that was already connected is left connected.
unsigned char gWeSwitchedOn = 0;
// Set by MoveTo and cleared by the first position report that is not Busy, so an alert counts as a
// refused move only after a command from here.
unsigned char gAwaitingMotion = 0;
unsigned char gAwaitingTime = 0;
unsigned char gAwaitingSite = 0;
char gParkMessage[kIndiMessageBytes];

// The date and the site go to a driver that defines their property. The definitions of
// a device just connected follow its connection: one that still lacks the property
// once they have been quiet this long does not take it, and the layer hears so; nothing
// is sent.
const double kExtrasQuietSeconds = 1.0;
struct Extra {
  const char* fProperty;
  unsigned char* fAwaiting;  // its answer, once sent
  MountFault fNotTaken;
  unsigned char fWaiting;    // for its property's definition
  BoundedText fMessage;
};
Extra gExtras[] = {{"TIME_UTC", &gAwaitingTime, kFaultDateNotTaken, 0, {}},
                   {"GEOGRAPHIC_COORD", &gAwaitingSite, kFaultSiteNotTaken, 0, {}}};
unsigned long gExtrasDefinitions = 0;
double gExtrasQuietFrom = 0.0;

// Open's progress.
struct Opening {
  double fStart;
  unsigned long fLastDefinitions;
  double fLastDefinitionTime;
  bool fAskedAll;
  bool fAskedConnect;
  int fCandidate;  // with no device set: the telescope being tried, in the server's order
  char fFailures[kMountReasonBytes];  // the telescopes that would not connect, and why
  unsigned long fLastElements;
  double fLastHeard;  // when the server last sent something: Open's 5 s run from there
};
Opening gOpening;

// The link's sign of life.
struct Liveness {
  unsigned long fElements;
  double fLastHeard;
  double fLastAsked;
};
Liveness gLiveness;

MountStatus gStatus;
MountCapabilities gCapabilities;

void OnModelEvent(const IndiEvent& inEvent, void*) {
  if (inEvent.fKind == kEventMessage) {
    if (!inEvent.fDevice[0] || SameText(inEvent.fDevice, gModel.fDevice)) {
      CopyBounded(gLastMessage, inEvent.fMessage, kIndiMessageBytes);
    }
    return;
  }
  if (!SameText(inEvent.fDevice, gModel.fDevice)) return;
  if (inEvent.fMessage[0]) CopyBounded(gLastMessage, inEvent.fMessage, kIndiMessageBytes);
  if (inEvent.fKind == kEventDeleted) {
    if (!inEvent.fName[0] || SameText(inEvent.fName, "CONNECTION")) gNews.fDeviceGone = 1;
    return;
  }
  const IndiProperty* property = inEvent.fProperty;
  if (inEvent.fKind == kEventUnreadable) {
    BoundedText text;
    TextClear(&text);
    TextAppend(&text, "The telescope \"");
    TextAppend(&text, gModel.fDevice);
    TextAppend(&text, "\" sent a number that cannot be read, ");
    TextAppend(&text, property->fName);
    TextAppend(&text, ".");
    TextAppend(&text, inEvent.fName);
    TextAppend(&text, " = \"");
    TextAppend(&text, inEvent.fMessage);
    TextAppend(&text, "\"; its last good value is kept.");
    if (!gNews.fNotice[0]) CopyBounded(gNews.fNotice, text.fText, kMountReasonBytes);
    return;
  }
  if (SameText(property->fName, "TELESCOPE_PARK")) CopyBounded(gParkMessage, inEvent.fMessage, kIndiMessageBytes);
  // The mount's refusal of what it was sent: a date or a site.
  struct Refusal {
    const char* fProperty;
    unsigned char* fAwaiting;
    MountFault fFault;
  };
  const Refusal refusals[] = {{"TIME_UTC", &gAwaitingTime, kFaultDateRefused},
                              {"GEOGRAPHIC_COORD", &gAwaitingSite, kFaultSiteRefused}};
  for (const Refusal& refusal : refusals) {
    if (!SameText(property->fName, refusal.fProperty) || !*refusal.fAwaiting || property->fState == kStateBusy) continue;
    *refusal.fAwaiting = 0;
    if (property->fState != kStateAlert || gNews.fRefused != kFaultNone) continue;
    gNews.fRefused = refusal.fFault;
    CopyBounded(gNews.fRefusedReason, inEvent.fMessage, kMountReasonBytes);
  }
  if (SameText(property->fName, "EQUATORIAL_EOD_COORD") || SameText(property->fName, "EQUATORIAL_COORD")) {
    gNews.fPositionChanged = 1;
    if (property->fState == kStateAlert && gAwaitingMotion) {
      gNews.fMotionAlert = 1;
      CopyBounded(gNews.fAlertMessage, inEvent.fMessage[0] ? inEvent.fMessage : gLastMessage, kIndiMessageBytes);
    }
    if (property->fState != kStateBusy) gAwaitingMotion = 0;
  }
}

// ---- Messages to the server ------------------------------------------------------------

// Appends: a message may hold more than one vector.
void BeginVector(BoundedText* ioText, const char* inKind, const char* inProperty) {
  TextAppend(ioText, "<new");
  TextAppend(ioText, inKind);
  TextAppend(ioText, "Vector device=\"");
  TextAppendEscaped(ioText, gModel.fDevice);
  TextAppend(ioText, "\" name=\"");
  TextAppend(ioText, inProperty);
  TextAppend(ioText, "\">");
}

// Adds one element, for example <oneSwitch name="CONNECT">On</oneSwitch>. inKind must be the one
// given to BeginVector and EndVector, or the tags will not match.
void AppendValue(BoundedText* ioText, const char* inKind, const char* inElement, const char* inValue) {
  TextAppend(ioText, "<one");
  TextAppend(ioText, inKind);
  TextAppend(ioText, " name=\"");
  TextAppendEscaped(ioText, inElement);
  TextAppend(ioText, "\">");
  TextAppendEscaped(ioText, inValue);
  TextAppend(ioText, "</one");
  TextAppend(ioText, inKind);
  TextAppend(ioText, ">");
}

void EndVector(BoundedText* ioText, const char* inKind) {
  TextAppend(ioText, "</new");
  TextAppend(ioText, inKind);
  TextAppend(ioText, "Vector>\n");
}

struct SwitchValue {
  const char* fElement;
  const char* fValue;  // "On" or "Off"
};

// Queues a message under its key (what it sets); one that cannot be queued is said once.
void Send(QueueClass inClass, const char* inKey, const BoundedText& inMessage) {
  if (LinkSend(inClass, QueueKey{inKey, 0}, inMessage.fText) || gNews.fNotice[0]) return;
  BoundedText text;
  TextClear(&text);
  TextAppend(&text, "A command could not be sent to the mount (");
  TextAppend(&text, inKey);
  TextAppend(&text, "): too many are waiting.");
  CopyBounded(gNews.fNotice, text.fText, kMountReasonBytes);
}

void AppendSwitches(BoundedText* ioMessage, const char* inProperty, const SwitchValue* inValues, int inCount) {
  BeginVector(ioMessage, "Switch", inProperty);
  for (int i = 0; i < inCount; ++i) AppendValue(ioMessage, "Switch", inValues[i].fElement, inValues[i].fValue);
  EndVector(ioMessage, "Switch");
}

void SendSwitches(const char* inProperty, const SwitchValue* inValues, int inCount, QueueClass inClass = kQueueCommand) {
  BoundedText message;
  TextClear(&message);
  AppendSwitches(&message, inProperty, inValues, inCount);
  Send(inClass, inProperty, message);
}

// inKey: what the switch sets, where a newer one must not replace it (PARK and UNPARK).
void SendSwitch(const char* inProperty, const char* inElement, QueueClass inClass = kQueueCommand,
                const char* inKey = nullptr) {
  const SwitchValue on = {inElement, "On"};
  BoundedText message;
  TextClear(&message);
  AppendSwitches(&message, inProperty, &on, 1);
  Send(inClass, inKey ? inKey : inProperty, message);
}

struct NumberValue {
  const char* fElement;
  double fValue;
  int fDecimals;
};

void AppendNumbers(BoundedText* message, const char* inProperty, const NumberValue* inValues, int inCount) {
  BeginVector(message, "Number", inProperty);
  for (int i = 0; i < inCount; ++i) {
    BoundedText value;
    TextClear(&value);
    TextAppendFixed(&value, inValues[i].fValue, inValues[i].fDecimals);
    AppendValue(message, "Number", inValues[i].fElement, value.fText);
  }
  EndVector(message, "Number");
}

// Of every device, of one (inDevice), or one property of one (inProperty).
void SendGetProperties(const char* inDevice, const char* inProperty = nullptr) {
  BoundedText message;
  TextClear(&message);
  TextAppend(&message, "<getProperties version=\"1.7\"");
  const char* attributes[][2] = {{" device=\"", inDevice}, {" name=\"", inProperty}};
  for (const auto& attribute : attributes) {
    if (!attribute[1]) continue;
    TextAppend(&message, attribute[0]);
    TextAppendEscaped(&message, attribute[1]);
    TextAppend(&message, "\"");
  }
  TextAppend(&message, "/>\n");
  Send(kQueueRead, inProperty ? inProperty : inDevice ? inDevice : "", message);
}

void ResetNews() {
  gNews.fPositionChanged = 0;
  gNews.fDeviceGone = 0;
  gNews.fMotionAlert = 0;
  gNews.fNotice[0] = 0;
  gNews.fRefused = kFaultNone;
  gLastMessage[0] = 0;
  gParkMessage[0] = 0;
}

void Forget() {
  gOpen = 0;
  gWeSwitchedOn = 0;
  gAwaitingMotion = 0;
  gAwaitingTime = 0;
  gAwaitingSite = 0;
  for (Extra& extra : gExtras) extra.fWaiting = 0;
}

// A device that has not yet sent its driver information does not count as a telescope.
bool IsTelescope(const IndiDevice& inDevice) { return inDevice.fHasInfo && (inDevice.fInterfaces & kTelescopeInterface); }

// The inIndex-th telescope in the order the server named them, or null.
const IndiDevice* Telescope(int inIndex) {
  for (int i = 0; i < gModel.fDeviceCount; ++i) {
    // The index is counted down only at telescopes, because && skips the decrement for other
    // devices. With a camera, mount A and mount B, index 1 passes the camera, drops to 0 at A and
    // returns B.
    if (IsTelescope(gModel.fDevices[i]) && inIndex-- == 0) return &gModel.fDevices[i];
  }
  return nullptr;
}

// Keeps the properties of inDevice from now on, and asks for them.
void ChooseDevice(const char* inDevice) {
  CopyBounded(gModel.fDevice, inDevice, kIndiNameBytes);
  // Without this, the properties of a telescope tried before could be read as belonging to the new
  // one.
  for (int i = 0; i < gModel.fPropertyCount; ++i) gModel.fProperties[i].fInUse = 0;
  SendGetProperties(gModel.fDevice);
}

void AppendQuoted(BoundedText* ioText, const char* inName) {
  TextAppend(ioText, "\"");
  TextAppend(ioText, inName);
  TextAppend(ioText, "\"");
}

// ---- The connection -------------------------------------------------------------------

bool Start(const MountSettings& inSettings, char* outReason, int inReasonSize) {
  const IndiSettings& own = OwnSettings<IndiSettings>(inSettings, kIndiClient);
  CopyBounded(gHost, own.fHost, sizeof gHost);
  gPort = own.fPort;
  CopyBounded(gWantedDevice, own.fDevice, sizeof gWantedDevice);
  ModelReset(&gModel, own.fDevice);
  gModel.fOnEvent = OnModelEvent;
  ResetNews();
  Forget();
  gOpening = Opening{ClockSec(), 0, ClockSec(), false, false, -1, {}, 0, ClockSec()};
  gLiveness = Liveness{0, ClockSec(), ClockSec()};
  return LinkStart(gHost, gPort, &gModel, outReason, inReasonSize);
}

// The open's end with the device connected; with no device set and other telescopes
// on the server, a notice names them.
OpenStep Opened() {
  gWeSwitchedOn = gOpening.fAskedConnect ? 1 : 0;
  gOpen = 1;
  gNews.fPositionChanged = 1;
  gLiveness = Liveness{gModel.fElementsSeen, ClockSec(), ClockSec()};
  gExtrasDefinitions = gModel.fDefinitionsSeen;
  gExtrasQuietFrom = ClockSec();
  if (gWantedDevice[0] || !Telescope(1)) return kOpenDone;
  BoundedText text;
  TextClear(&text);
  TextAppend(&text, "The INDI server has more than one telescope; ");
  AppendQuoted(&text, gModel.fDevice);
  TextAppend(&text, " is used. The others:");
  for (int i = 0; const IndiDevice* other = Telescope(i); ++i) {
    if (SameText(other->fName, gModel.fDevice)) continue;
    TextAppend(&text, " ");
    AppendQuoted(&text, other->fName);
  }
  TextAppend(&text, ". Name one in the settings to choose it.");
  CopyBounded(gNews.fNotice, text.fText, kMountReasonBytes);
  return kOpenDone;
}

// Notes why the telescope being tried did not connect.
void NoteFailure(const char* inReason) {
  BoundedText text;
  TextClear(&text);
  TextAppend(&text, gOpening.fFailures);
  if (gOpening.fFailures[0]) TextAppend(&text, "; ");
  AppendQuoted(&text, gModel.fDevice);
  TextAppend(&text, ": ");
  TextAppend(&text, inReason);
  CopyBounded(gOpening.fFailures, text.fText, kMountReasonBytes);
}

// Advances Open until the device reports connected. With no device set, the
// server's telescopes are tried in the order it named them, once it has named them
// all, and the first that connects is used.
OpenStep AdvanceOpen(char* outReason, int inReasonSize) {
  if (!LinkPump(kOpenReadBytes, outReason, inReasonSize)) return kOpenFailed;
  Opening& opening = gOpening;
  const double now = ClockSec();
  if (gModel.fDefinitionsSeen != opening.fLastDefinitions) {
    opening.fLastDefinitions = gModel.fDefinitionsSeen;
    opening.fLastDefinitionTime = now;
  }
  if (gModel.fElementsSeen != opening.fLastElements) {
    opening.fLastElements = gModel.fElementsSeen;
    opening.fLastHeard = now;
  }
  if (LinkStateNow() == kLinkUp && !opening.fAskedAll) {
    SendGetProperties(nullptr);
    opening.fAskedAll = true;
  }
  const bool listed = opening.fLastDefinitions && now - opening.fLastDefinitionTime > kListQuietSeconds;
  if (gWantedDevice[0]) {
    const IndiDevice* device = FindDevice(&gModel, gWantedDevice);
    if (device && device->fHasInfo && !(device->fInterfaces & kTelescopeInterface)) {
      BoundedText text;
      TextClear(&text);
      AppendQuoted(&text, gWantedDevice);
      TextAppend(&text, " is not a telescope");
      CopyBounded(outReason, text.fText, inReasonSize);
      return kOpenFailed;
    }
    if (!device && listed) {
      CopyBounded(outReason, "the server has no such device", inReasonSize);
      return kOpenFailed;
    }
  } else if (!gModel.fDevice[0] && listed) {
    const IndiDevice* next = Telescope(++opening.fCandidate);
    if (!next) {
      CopyBounded(outReason, opening.fFailures[0] ? opening.fFailures : "the server has no telescope device", inReasonSize);
      return kOpenFailed;
    }
    ChooseDevice(next->fName);
    opening.fAskedConnect = false;
  }
  const IndiDevice* device = gModel.fDevice[0] ? FindDevice(&gModel, gModel.fDevice) : nullptr;
  if (device && device->fConnected >= 0) {
    if (device->fConnected == 1 && device->fConnectionState != kStateAlert) return Opened();
    if (device->fConnectionState == kStateAlert && opening.fAskedConnect) {
      const char* reason = device->fConnectionMessage[0] ? device->fConnectionMessage : "the driver could not connect";
      if (gWantedDevice[0]) {
        CopyBounded(outReason, reason, inReasonSize);
        return kOpenFailed;
      }
      NoteFailure(reason);
      gModel.fDevice[0] = 0;  // the next call tries the next one
      return kOpenPending;
    }
    if (!opening.fAskedConnect) {
      SendSwitch("CONNECTION", "CONNECT");
      opening.fAskedConnect = true;
    }
  }
  // A server that keeps sending while its device connects (a slow serial line) is
  // slow, not gone: Open gives up 5 s after the last thing it heard.
  if (now - opening.fLastHeard > kOpenSeconds) {
    const char* reason = "the device did not report connected within 5 seconds";
    if (LinkResolving()) {
      reason = "the host name did not resolve within 5 seconds";
    } else if (LinkStateNow() != kLinkUp) {
      reason = "the server did not accept the connection within 5 seconds";
    } else if (!gModel.fElementsSeen) {
      reason = "the server sent nothing within 5 seconds";
    }
    CopyBounded(outReason, reason, inReasonSize);
    return kOpenFailed;
  }
  return kOpenPending;
}

void Wait(long inMilliseconds) { LinkWait(inMilliseconds); }

void Close() {
  // Must go out before LinkClose, and before Forget clears the two flags tested here.
  if (gOpen && gWeSwitchedOn) SendSwitch("CONNECTION", "DISCONNECT");
  LinkClose();
  Forget();
}

// Unlike Close, this does not ask the device to disconnect.
void Abandon() { LinkAbandon(); }

// A link that stays silent (a Wi-Fi link lost, the computer beside the mount switched
// off) leaves the socket open: the device is asked for its connection when nothing has
// come for a while, and the link is dropped when still nothing comes.
bool StillHeard(char* outReason, int inReasonSize) {
  const double now = ClockSec();
  // Any element received counts as a sign of life, not just an answer to the question below.
  if (gModel.fElementsSeen != gLiveness.fElements) {
    gLiveness.fElements = gModel.fElementsSeen;
    gLiveness.fLastHeard = now;
  }
  if (now - gLiveness.fLastHeard > kLostSilentSeconds) {
    CopyBounded(outReason, "the server stopped answering", inReasonSize);
    return false;
  }
  // The second test spaces the questions out. If nothing comes after time 0, the device is asked
  // just after 3, 6 and 9 seconds, and the link is given up just after 10.
  if (now - gLiveness.fLastHeard > kAskSilentSeconds && now - gLiveness.fLastAsked > kAskSilentSeconds) {
    gLiveness.fLastAsked = now;
    SendGetProperties(gModel.fDevice, "CONNECTION");
  }
  return true;
}

// The extras that wait for their property: sent once it is defined, given up (said
// once each) once the definitions are quiet without it.
void SettleExtras() {
  const double now = ClockSec();
  if (gModel.fDefinitionsSeen != gExtrasDefinitions) {
    gExtrasDefinitions = gModel.fDefinitionsSeen;
    gExtrasQuietFrom = now;
  }
  for (Extra& extra : gExtras) {
    if (!extra.fWaiting) continue;
    if (FindProperty(&gModel, extra.fProperty)) {
      extra.fWaiting = 0;
      Send(kQueueCommand, extra.fProperty, extra.fMessage);
      *extra.fAwaiting = 1;
    } else if (now - gExtrasQuietFrom >= kExtrasQuietSeconds && gNews.fRefused == kFaultNone) {
      extra.fWaiting = 0;
      gNews.fRefused = extra.fNotTaken;
      CopyBounded(gNews.fRefusedReason, extra.fProperty, kMountReasonBytes);
    }
  }
}

// The date or the site: sent when the driver has its property, else kept until it is
// known whether it will.
void SendExtra(Extra* ioExtra, const BoundedText& inMessage) {
  ioExtra->fMessage = inMessage;
  ioExtra->fWaiting = 1;
  SettleExtras();
}

void Poll(long inMaxBytes, MountNews* outNews) {
  outNews->fFault = kFaultNone;
  outNews->fReason[0] = 0;
  if (gOpen) SettleExtras();
  if (!LinkPump(inMaxBytes, outNews->fReason, kMountReasonBytes)) {
    Forget();
    outNews->fFault = kFaultLinkLost;
  } else if (gOpen && !StillHeard(outNews->fReason, kMountReasonBytes)) {
    LinkClose();
    Forget();
    outNews->fFault = kFaultLinkLost;
  } else if (gOpen && (gNews.fDeviceGone || SwitchState(&gModel, "CONNECTION", "CONNECT") == 0)) {
    gNews.fDeviceGone = 0;
    LinkClose();
    Forget();
    outNews->fFault = kFaultDeviceGone;
    CopyBounded(outNews->fReason, gLastMessage[0] ? gLastMessage : "it reports its connection off", kMountReasonBytes);
  } else if (gNews.fMotionAlert) {
    gNews.fMotionAlert = 0;
    outNews->fFault = kFaultMoveRefused;
    CopyBounded(outNews->fReason, gNews.fAlertMessage, kMountReasonBytes);
  } else if (gNews.fRefused != kFaultNone) {
    outNews->fFault = gNews.fRefused;
    CopyBounded(outNews->fReason, gNews.fRefusedReason, kMountReasonBytes);
    gNews.fRefused = kFaultNone;
  } else if (gNews.fNotice[0]) {
    outNews->fFault = kFaultNotice;
    CopyBounded(outNews->fReason, gNews.fNotice, kMountReasonBytes);
    gNews.fNotice[0] = 0;
  }
  outNews->fPlaceChanged = gNews.fPositionChanged;
  gNews.fPositionChanged = 0;
}

// ---- Who --------------------------------------------------------------------------------

const char* DeviceName() {
  if (gModel.fDevice[0]) return gModel.fDevice;
  return gWantedDevice[0] ? gWantedDevice : "(first telescope)";
}

void Describe(BoundedText* ioText) {
  // No device named and none chosen yet: the server's first telescope.
  if (!gModel.fDevice[0] && !gWantedDevice[0]) {
    TextAppend(ioText, "the first telescope");
  } else {
    TextAppend(ioText, "the telescope \"");
    TextAppend(ioText, DeviceName());
    TextAppend(ioText, "\"");
  }
  TextAppend(ioText, " on the INDI server ");
  TextAppend(ioText, gHost);
  TextAppend(ioText, ":");
  TextAppendLong(ioText, gPort);
}

const char* Label() { return gModel.fDevice[0] ? gModel.fDevice : "INDI Telescope"; }

// Asks a server for its devices while no connection is open: the dialog's Find.
void AskForDevices(const MountSettings& inSettings, char* outReason, int inReasonSize) {
  ModelReset(&gModel, "");
  gModel.fOnEvent = nullptr;
  outReason[0] = 0;
  const IndiSettings& own = OwnSettings<IndiSettings>(inSettings, kIndiClient);
  if (!LinkStart(own.fHost, own.fPort, &gModel, outReason, inReasonSize)) return;
  const double start = ClockSec();
  double lastNews = start;
  unsigned long lastElements = 0;
  bool asked = false;
  for (;;) {
    LinkWait(kFindWaitMilliseconds);
    if (!LinkPump(kOpenReadBytes, outReason, inReasonSize)) return;
    const double now = ClockSec();
    if (LinkStateNow() == kLinkUp && !asked) {
      SendGetProperties(nullptr);
      asked = true;
    }
    if (gModel.fElementsSeen != lastElements) {
      lastElements = gModel.fElementsSeen;
      lastNews = now;
    }
    if (lastElements && now - lastNews > kFindQuietSeconds) break;
    if (now - start > kFindSeconds) {
      CopyBounded(outReason, lastElements ? "no device says it is a telescope" : "the server sent nothing within 2 seconds",
                  inReasonSize);
      break;
    }
  }
  LinkClose();
  if (!outReason[0]) CopyBounded(outReason, "no device says it is a telescope", inReasonSize);
}

// The names point into the model's device table and hold only until the next Start or Find resets
// it. outReason is filled even when telescopes are found, so success is told by the count.
int ListTelescopes(const MountSettings& inSettings, bool inMayAsk, const char** outNames, int inCapacity,
                   char* outReason, int inReasonSize) {
  CopyBounded(outReason, "not connected", inReasonSize);
  // Asking would reset the model, so while a link exists the devices it has already named are
  // listed instead.
  if (LinkStateNow() == kLinkClosed && inMayAsk) AskForDevices(inSettings, outReason, inReasonSize);
  int count = 0;
  for (int i = 0; i < gModel.fDeviceCount && count < inCapacity; ++i) {
    if (IsTelescope(gModel.fDevices[i])) outNames[count++] = gModel.fDevices[i].fName;
  }
  return count;
}

// ---- State ------------------------------------------------------------------------------

const MountStatus& Status() {
  MountStatus& status = gStatus;
  const IndiProperty* j2000 = FindProperty(&gModel, "EQUATORIAL_COORD");
  const IndiProperty* position = j2000 ? j2000 : FindProperty(&gModel, "EQUATORIAL_EOD_COORD");
  const IndiElement* ra = FindElement(position, "RA");
  const IndiElement* dec = FindElement(position, "DEC");
  status.fFrame = j2000 ? kFrameJ2000 : kFrameOfDate;
  status.fHasPlace = ra && dec;
  if (status.fHasPlace) {
    status.fRightAscension = ra->fNumber * kRadiansPerHour;
    status.fDeclination = dec->fNumber * kRadiansPerDegree;
  }
  status.fSlewing = position && position->fState == kStateBusy;
  status.fTracking = SwitchState(&gModel, "TELESCOPE_TRACK_STATE", "TRACK_ON") == 1;
  // PARK is on from the moment the driver takes the command; the vector stays busy until
  // the mount is there.
  const IndiProperty* park = FindProperty(&gModel, "TELESCOPE_PARK");
  const bool parkOn = SwitchState(&gModel, "TELESCOPE_PARK", "PARK") == 1;
  status.fParking = parkOn && park->fState == kStateBusy;
  status.fParked = parkOn && (park->fState == kStateOk || park->fState == kStateIdle);
  const IndiElement* focalLength = FindElement(FindProperty(&gModel, "TELESCOPE_INFO"), "TELESCOPE_FOCAL_LENGTH");
  status.fFocalLengthMillimetres = focalLength && focalLength->fNumber > 0 ? focalLength->fNumber : 0.0;
  CopyBounded(status.fMessage, gParkMessage, kMountReasonBytes);
  status.fTrackRate = -1;
  const IndiProperty* modes = FindProperty(&gModel, "TELESCOPE_TRACK_MODE");
  for (int i = 0; modes && i < modes->fElementCount; ++i) {
    if (modes->fElements[i].fSwitchOn) status.fTrackRate = static_cast<signed char>(i);
  }
  const IndiProperty* site = FindProperty(&gModel, "GEOGRAPHIC_COORD");
  const IndiElement* latitude = FindElement(site, "LAT");
  const IndiElement* longitude = FindElement(site, "LONG");
  const IndiElement* elevation = FindElement(site, "ELEV");
  status.fHasSite = latitude && longitude;
  status.fSiteLatitude = latitude ? latitude->fNumber * kRadiansPerDegree : 0.0;
  status.fSiteLongitude = longitude ? longitude->fNumber * kRadiansPerDegree : 0.0;
  status.fSiteElevationMetres = elevation ? elevation->fNumber : 0.0;
  return status;
}

const MountCapabilities& Capabilities() {
  gCapabilities.fCanSync = FindElement(FindProperty(&gModel, "ON_COORD_SET"), "SYNC") != nullptr;
  gCapabilities.fCanPark = FindProperty(&gModel, "TELESCOPE_PARK") != nullptr;
  gCapabilities.fCanSetTracking = FindProperty(&gModel, "TELESCOPE_TRACK_STATE") != nullptr;
  gCapabilities.fCanMoveAxis = FindProperty(&gModel, "TELESCOPE_MOTION_NS") != nullptr;
  gCapabilities.fCanSlewAsync = 1;  // every INDI command returns at once
  return gCapabilities;
}

// ---- Commands ---------------------------------------------------------------------------

// The mode and the place go as one queued message, keyed by the mode: a newer slew
// replaces a slew still waiting, not a synch.
void MoveTo(const char* inMode, double inRightAscension, double inDeclination) {
  const bool j2000 = FindProperty(&gModel, "EQUATORIAL_COORD") != nullptr;
  const SwitchValue mode = {inMode, "On"};
  const NumberValue values[] = {{"RA", inRightAscension / kRadiansPerHour, 9},
                                {"DEC", inDeclination / kRadiansPerDegree, 9}};
  BoundedText message;
  TextClear(&message);
  AppendSwitches(&message, "ON_COORD_SET", &mode, 1);
  AppendNumbers(&message, j2000 ? "EQUATORIAL_COORD" : "EQUATORIAL_EOD_COORD", values, 2);
  Send(kQueueCommand, inMode, message);
  gAwaitingMotion = 1;
}

// TRACK slews and then tracks.
bool Slew(double inRightAscension, double inDeclination) {
  MoveTo("TRACK", inRightAscension, inDeclination);
  return true;
}

// After a synch the mount's tracking is switched on where the driver offers it.
bool Sync(double inRightAscension, double inDeclination) {
  MoveTo("SYNC", inRightAscension, inDeclination);
  // Sent only when the tracking switch is reported off.
  if (SwitchState(&gModel, "TELESCOPE_TRACK_STATE", "TRACK_ON") == 0) SendSwitch("TELESCOPE_TRACK_STATE", "TRACK_ON");
  return true;
}

// Stop goes before everything that waits.
void Abort() { SendSwitch("TELESCOPE_ABORT_MOTION", "ABORT", kQueueUrgent); }

void SetTime(double inUtcJulianDate, double inOffsetHours) {
  BoundedText utc;
  TextClear(&utc);
  if (!TextAppendUtc(&utc, inUtcJulianDate, 0)) return;
  BoundedText offset;
  TextClear(&offset);
  TextAppendFixed(&offset, inOffsetHours, 2);
  BoundedText message;
  TextClear(&message);
  BeginVector(&message, "Text", "TIME_UTC");
  AppendValue(&message, "Text", "UTC", utc.fText);
  AppendValue(&message, "Text", "OFFSET", offset.fText);
  EndVector(&message, "Text");
  SendExtra(&gExtras[0], message);
}

// INDI's longitude runs 0 to 360 degrees east.
void SetSite(double inLatitude, double inLongitude, double inElevationMetres) {
  double longitude = fmod(inLongitude / kRadiansPerDegree, 360.0);
  if (longitude < 0) longitude += 360.0;
  const NumberValue values[] = {
      {"LAT", inLatitude / kRadiansPerDegree, 8}, {"LONG", longitude, 8}, {"ELEV", inElevationMetres, 2}};
  BoundedText message;
  TextClear(&message);
  AppendNumbers(&message, "GEOGRAPHIC_COORD", values, 3);
  SendExtra(&gExtras[1], message);
}

bool Park(bool inPark) {
  if (!FindProperty(&gModel, "TELESCOPE_PARK")) return false;
  SendSwitch("TELESCOPE_PARK", inPark ? "PARK" : "UNPARK", kQueueCommand, inPark ? "PARK" : "UNPARK");
  return true;
}

bool SetTracking(bool inOn) {
  if (!FindProperty(&gModel, "TELESCOPE_TRACK_STATE")) return false;
  SendSwitch("TELESCOPE_TRACK_STATE", inOn ? "TRACK_ON" : "TRACK_OFF");
  return true;
}

// A switch's element by index, in the order the driver defined them; null beyond.
const IndiElement* ElementAt(const char* inProperty, int inIndex) {
  const IndiProperty* property = FindProperty(&gModel, inProperty);
  return property && inIndex >= 0 && inIndex < property->fElementCount ? &property->fElements[inIndex] : nullptr;
}

int ElementCount(const char* inProperty) {
  const IndiProperty* property = FindProperty(&gModel, inProperty);
  return property ? property->fElementCount : 0;
}

struct PlainName {
  const char* fElement;
  const char* fName;
};

// The standard elements by the words a user knows; a driver's own by their names.
const char* PlainNameOf(const IndiElement* inElement, const PlainName* inNames, int inCount) {
  if (!inElement) return "";
  for (int i = 0; i < inCount; ++i) {
    if (SameText(inElement->fName, inNames[i].fElement)) return inNames[i].fName;
  }
  return inElement->fName;
}

// The callers pass the length of these tables as 4, which must follow any entry added or removed.
const PlainName kSlewRateNames[] = {
    {"SLEW_GUIDE", "Guide"}, {"SLEW_CENTERING", "Centering"}, {"SLEW_FIND", "Find"}, {"SLEW_MAX", "Max"}};
const PlainName kTrackModeNames[] = {
    {"TRACK_SIDEREAL", "Sidereal"}, {"TRACK_SOLAR", "Solar"}, {"TRACK_LUNAR", "Lunar"}, {"TRACK_CUSTOM", "Custom"}};

// Rates are known by their position in the driver's definition; RateName and MoveAxis take the
// same index.
int RateCount() { return ElementCount("TELESCOPE_SLEW_RATE"); }

const char* RateName(int inRate) {
  return PlainNameOf(ElementAt("TELESCOPE_SLEW_RATE", inRate), kSlewRateNames, 4);
}

int TrackRateCount() { return ElementCount("TELESCOPE_TRACK_MODE"); }

const char* TrackRateName(int inRate) {
  return PlainNameOf(ElementAt("TELESCOPE_TRACK_MODE", inRate), kTrackModeNames, 4);
}

bool SetTrackRate(int inRate) {
  const IndiElement* mode = ElementAt("TELESCOPE_TRACK_MODE", inRate);
  if (!mode) return false;
  SendSwitch("TELESCOPE_TRACK_MODE", mode->fName);
  return true;
}

struct AxisMotion {
  const char* fProperty;
  const char* fPlus;   // +1
  const char* fMinus;  // -1
};
// Indexed directly by MountAxis, so the order here must match the values of that enumeration.
const AxisMotion kAxisMotions[] = {{"TELESCOPE_MOTION_NS", "MOTION_NORTH", "MOTION_SOUTH"},
                                   {"TELESCOPE_MOTION_WE", "MOTION_EAST", "MOTION_WEST"}};

bool MoveAxis(MountAxis inAxis, int inDirection, int inRate) {
  const AxisMotion& motion = kAxisMotions[inAxis];
  if (!FindProperty(&gModel, motion.fProperty)) return false;
  const IndiElement* rate = ElementAt("TELESCOPE_SLEW_RATE", inRate);
  if (inDirection && rate && !rate->fSwitchOn) SendSwitch("TELESCOPE_SLEW_RATE", rate->fName);
  const SwitchValue values[] = {{motion.fPlus, inDirection > 0 ? "On" : "Off"},
                                {motion.fMinus, inDirection < 0 ? "On" : "Off"}};
  // A release goes before everything that waits, and replaces its press if that waits.
  SendSwitches(motion.fProperty, values, 2, inDirection ? kQueueCommand : kQueueUrgent);
  return true;
}

}  // namespace

extern const MountClient kIndiClient = {
    .fId = "INDI",
    .fDisplayName = "INDI",
    .fDefaultSettings = IndiDefaultSettings,
    .fLoadSettings = IndiLoadSettings,
    .fSaveSettings = IndiSaveSettings,
    .fPage = &kIndiPage,
    .fStart = Start,  // the link to the server, then getProperties
    .fAdvanceOpen = AdvanceOpen,  // CONNECTION CONNECT, until the device reports connected
    .fWait = Wait,  // sleeps on the socket
    .fClose = Close,  // CONNECTION DISCONNECT if Open connected it
    .fAbandon = Abandon,  // the socket dropped, nothing sent
    .fPoll = Poll,  // reads the def/set/del/message stream into the model
    .fDescribe = Describe,  // the device and the server
    .fLabel = Label,  // the device
    .fListTelescopes = ListTelescopes,  // the devices whose DRIVER_INTERFACE says telescope
    .fStatus = Status,  // EQUATORIAL_EOD_COORD or EQUATORIAL_COORD, TELESCOPE_PARK...
    .fCapabilities = Capabilities,  // the properties the driver defines
    .fSlew = Slew,  // ON_COORD_SET TRACK, then the place
    .fSync = Sync,  // ON_COORD_SET SYNC, then the place
    .fAbort = Abort,  // TELESCOPE_ABORT_MOTION
    .fSetTime = SetTime,  // TIME_UTC
    .fSetSite = SetSite,  // GEOGRAPHIC_COORD
    .fPark = Park,  // TELESCOPE_PARK
    .fSetTracking = SetTracking,  // TELESCOPE_TRACK_STATE
    .fRateCount = RateCount,  // TELESCOPE_SLEW_RATE
    .fRateName = RateName,  // its elements, plain
    .fMoveAxis = MoveAxis,  // TELESCOPE_MOTION_NS and _WE
    .fTrackRateCount = TrackRateCount,  // TELESCOPE_TRACK_MODE
    .fTrackRateName = TrackRateName,  // its elements, plain
    .fSetTrackRate = SetTrackRate,  // TELESCOPE_TRACK_MODE
};
