// The INDI telescope: each telescope command of the host becomes INDI messages to a
// mount on an INDI server, and the mount's reports come back through the property
// model. Everything runs on the host's thread: the socket never blocks, the idle
// calls and the commands read what has arrived, and only Open waits on the network,
// at most kOpenSeconds, behind a progress window that can be cancelled.
#include <math.h>

#include "Controller.h"
#include "Coordinates.h"
#include "erfa.h"
#include "IndiLink.h"
#include "IndiModel.h"
#include "IndiSettings.h"
#include "IndiText.h"

namespace {

const char kNoticeCaption[] = "Telescope Controller";
const UINT kNoticeStyle = MB_SYSTEMMODAL;
const char kProgressClass[] = "TelescopeINDIProgress";

const double kOpenSeconds = 5.0;
// Counted from the last element of any device, and only after one has arrived: with the last news
// 0.4 s into the open, a missing device is given up just after 1.4 s instead of at the 5 s limit.
const double kQuietSeconds = 1.0;      // no news this long after the server spoke: all is said
const long kOpenWaitMilliseconds = 20;
const double kFindSeconds = 2.0;        // the dialog's Find waits at most this long
const double kFindQuietSeconds = 0.3;
// This allows at most 200 polls a second. With kIdleReadBytes for each, idle reading is held to
// about 12.5 MiB a second.
const double kIdlePollSeconds = 0.005;  // a socket call costs more than an idle call's budget
const long kIdleReadBytes = 64 * 1024;  // per idle call, so that a flood cannot hold the host
const long kOpenReadBytes = 256 * 1024;

const double kDefaultFieldOfView = 0.0524;  // radians
const double kFieldStopMillimetres = 27.0;  // a common eyepiece's field stop
const double kRadiansPerHour = 0.26179938779914941;
const double kRadiansPerDegree = 0.017453292519943295;
const double kMetresPerAU = 149597870700.0;
const long kTelescopeInterface = 1;  // DRIVER_INTERFACE bit
const long kContextStopCommand = 20002;

IndiSettings gSettings;
// Shared by an open connection and by the dialog's Find. Each resets it before starting its link,
// so pointers into it, such as device names, hold only until the next reset.
IndiModel gModel;
// The newest message from the server or the device in use, kept because a driver may explain a
// failure in a separate message before the state that shows it.
char gLastMessage[kIndiMessageBytes];

// Set by the model's events, read after each feed (never inside the parser).
struct News {
  unsigned char fPositionChanged;
  unsigned char fDeviceGone;
  unsigned char fMotionAlert;
  char fAlertMessage[kIndiMessageBytes];
};
News gNews;

// 1 only when the open itself asked for CONNECT. Closing then sends DISCONNECT; a device that was
// already connected is left so for the server's other clients.
unsigned char gWeSwitchedOn = 0;
// Set once a target has been sent and cleared by the first position report whose state is not
// Busy, so an Alert outside a move is not taken for a refusal.
unsigned char gAwaitingMotion = 0;
unsigned char gOpening = 0;
// Below zero, so that the first poll goes through even if the clock starts at 0.
double gLastPoll = -1.0;
// Set by DoTelescopeLocation and sent by DoTelescopeTime. Until a location has come in with a
// connection open, the offset goes out as 0.00.
double gTimeZoneHours = 0.0;
double gRightAscension = 0.0;  // J2000, radians: the mount's last report
double gDeclination = 0.0;

void Notice(const char* inText) { MessageBoxA(GetFocus(), inText, kNoticeCaption, kNoticeStyle); }

// The device in use, else the one the settings name, else what Open will look for.
const char* DeviceName() {
  if (gModel.fDevice[0]) return gModel.fDevice;
  return gSettings.fDevice[0] ? gSettings.fDevice : "(first telescope)";
}

// "the telescope "X" on the INDI server host:port"
void AppendWho(IndiText* ioText) {
  TextAppend(ioText, "the telescope \"");
  TextAppend(ioText, DeviceName());
  TextAppend(ioText, "\" on the INDI server ");
  TextAppend(ioText, gSettings.fHost);
  TextAppend(ioText, ":");
  TextAppendLong(ioText, gSettings.fPort);
}

// Runs while LinkPump is feeding the parser, so it only records: a message box or a closed link
// here would act in the middle of a parse. Service picks the flags up once the pump has returned.
void OnModelEvent(const IndiEvent& inEvent, void*) {
  if (inEvent.fKind == kEventMessage) {
    // A message without a device comes from the server itself and is kept too. Those of other
    // devices are dropped, so that they do not turn up as this mount's reason.
    if (!inEvent.fDevice[0] || SameText(inEvent.fDevice, gModel.fDevice)) {
      CopyBounded(gLastMessage, inEvent.fMessage, kIndiMessageBytes);
    }
    return;
  }
  if (!SameText(inEvent.fDevice, gModel.fDevice)) return;
  if (inEvent.fMessage[0]) CopyBounded(gLastMessage, inEvent.fMessage, kIndiMessageBytes);
  if (inEvent.fKind == kEventDeleted) {
    // An empty name deletes the whole device. Losing CONNECTION alone counts the same, since
    // without it the device's connection can no longer be followed.
    if (!inEvent.fName[0] || SameText(inEvent.fName, "CONNECTION")) gNews.fDeviceGone = 1;
    return;
  }
  // Not null here: message and deletion events, the two kinds without a property, have returned
  // above.
  const IndiProperty* property = inEvent.fProperty;
  if (SameText(property->fName, "EQUATORIAL_EOD_COORD") || SameText(property->fName, "EQUATORIAL_COORD")) {
    gNews.fPositionChanged = 1;
    if (property->fState == kStateAlert && gAwaitingMotion) {
      gNews.fMotionAlert = 1;
      // Copied at once, because a later message in the same feed may overwrite gLastMessage before
      // Service shows it.
      CopyBounded(gNews.fAlertMessage, inEvent.fMessage[0] ? inEvent.fMessage : gLastMessage, kIndiMessageBytes);
    }
    // Busy means the mount is still on its way and keeps the wait. An Alert ends it after setting
    // the flag, so one move gives at most one refusal.
    if (property->fState != kStateBusy) gAwaitingMotion = 0;
  }
}

// ---- Messages to the server ------------------------------------------------------------

void BeginVector(IndiText* ioText, const char* inKind, const char* inProperty) {
  TextClear(ioText);
  TextAppend(ioText, "<new");
  TextAppend(ioText, inKind);
  TextAppend(ioText, "Vector device=\"");
  TextAppendEscaped(ioText, gModel.fDevice);
  TextAppend(ioText, "\" name=\"");
  TextAppend(ioText, inProperty);
  TextAppend(ioText, "\">");
}

void AppendValue(IndiText* ioText, const char* inKind, const char* inElement, const char* inValue) {
  TextAppend(ioText, "<one");
  TextAppend(ioText, inKind);
  TextAppend(ioText, " name=\"");
  TextAppend(ioText, inElement);
  TextAppend(ioText, "\">");
  TextAppendEscaped(ioText, inValue);
  TextAppend(ioText, "</one");
  TextAppend(ioText, inKind);
  TextAppend(ioText, ">");
}

void EndVector(IndiText* ioText, const char* inKind) {
  TextAppend(ioText, "</new");
  TextAppend(ioText, inKind);
  TextAppend(ioText, "Vector>\n");
}

// Names just the element to turn on. In a one-of-many switch the driver turns the others off,
// which is why a disconnect is sent as DISCONNECT on and not as CONNECT off.
void SendSwitch(const char* inProperty, const char* inElement) {
  IndiText message;
  BeginVector(&message, "Switch", inProperty);
  AppendValue(&message, "Switch", inElement, "On");
  EndVector(&message, "Switch");
  LinkSend(message.fText);
}

struct NumberValue {
  const char* fElement;
  double fValue;
  int fDecimals;
};

void SendNumbers(const char* inProperty, const NumberValue* inValues, int inCount) {
  IndiText message;
  BeginVector(&message, "Number", inProperty);
  for (int i = 0; i < inCount; ++i) {
    IndiText value;
    TextClear(&value);
    TextAppendFixed(&value, inValues[i].fValue, inValues[i].fDecimals);
    AppendValue(&message, "Number", inValues[i].fElement, value.fText);
  }
  EndVector(&message, "Number");
  LinkSend(message.fText);
}

// Null asks for every device, which is how the device list fills; a name asks for that device's
// properties alone.
void SendGetProperties(const char* inDevice) {
  IndiText message;
  TextClear(&message);
  TextAppend(&message, "<getProperties version=\"1.7\"");
  if (inDevice) {
    TextAppend(&message, " device=\"");
    TextAppendEscaped(&message, inDevice);
    TextAppend(&message, "\"");
  }
  TextAppend(&message, "/>\n");
  LinkSend(message.fText);
}

// ---- The connection -------------------------------------------------------------------

void ResetNews() {
  gNews.fPositionChanged = 0;
  gNews.fDeviceGone = 0;
  gNews.fMotionAlert = 0;
  gLastMessage[0] = 0;
}

// Ends the connection after a fault and says so once.
void Drop(const char* inWhat, const char* inReason) {
  LinkClose();
  gConnectionOpened = 0;
  gWeSwitchedOn = 0;
  gAwaitingMotion = 0;
  IndiText text;
  TextClear(&text);
  TextAppend(&text, inWhat);
  AppendWho(&text);
  TextAppend(&text, ": ");
  TextAppend(&text, inReason);
  TextAppend(&text, ".");
  Notice(text.fText);
}

// Reads what has arrived and answers what it says.
void Service(long inMaxBytes) {
  if (!gConnectionOpened) return;
  char reason[200];
  if (!LinkPump(inMaxBytes, reason, sizeof reason)) {
    Drop("The connection was lost to ", reason);
    return;
  }
  // Only 0 counts as switched off. The -1 of a property that is not defined does not end the
  // connection here; its deletion arrives as fDeviceGone.
  if (gNews.fDeviceGone || SwitchState(&gModel, "CONNECTION", "CONNECT") == 0) {
    gNews.fDeviceGone = 0;
    Drop("The device disconnected: ", gLastMessage[0] ? gLastMessage : "it reports its connection off");
    return;
  }
  if (gNews.fMotionAlert) {
    // Cleared before the box opens, so that a poll running under the box does not show the refusal
    // a second time.
    gNews.fMotionAlert = 0;
    IndiText text;
    TextClear(&text);
    TextAppend(&text, "The mount refused the move: ");
    TextAppend(&text, gNews.fAlertMessage[0] ? gNews.fAlertMessage : "the driver gives no reason");
    Notice(text.fText);
  }
}

LRESULT CALLBACK ProgressProc(HWND inWindow, UINT inMessage, WPARAM inWParam, LPARAM inLParam) {
  if ((inMessage == WM_COMMAND && LOWORD(inWParam) == IDCANCEL) || inMessage == WM_CLOSE) {
    // Only leaves a mark for ProgressCancelled to read. WM_CLOSE must not reach DefWindowProc,
    // which would destroy the window while WaitForDevice still uses its handle; DoTelescopeOpen
    // destroys it.
    SetWindowLongPtrA(inWindow, GWLP_USERDATA, 1);
    return 0;
  }
  return DefWindowProcA(inWindow, inMessage, inWParam, inLParam);
}

HWND ShowProgress() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = ProgressProc;
  windowClass.hInstance = gDLLInstance;
  // Windows takes a system colour index plus one in place of a brush handle.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kProgressClass;
  RegisterClassA(&windowClass);  // fails harmlessly once registered
  IndiText text;
  TextClear(&text);
  TextAppend(&text, "Connecting to ");
  AppendWho(&text);
  TextAppend(&text, "...");
  HWND window = CreateWindowExA(WS_EX_TOPMOST, kProgressClass, "Opening the telescope", WS_POPUP | WS_CAPTION | WS_VISIBLE,
                                CW_USEDEFAULT, CW_USEDEFAULT, 420, 120, GetFocus(), nullptr, gDLLInstance, nullptr);
  // The open goes on without a window: ProgressCancelled answers false for null, and the time
  // limit still ends the wait.
  if (!window) return nullptr;
  CreateWindowExA(0, "STATIC", text.fText, WS_CHILD | WS_VISIBLE, 12, 10, 390, 36, window, nullptr, gDLLInstance, nullptr);
  CreateWindowExA(0, "BUTTON", "Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 310, 52, 90, 24, window,
                  reinterpret_cast<HMENU>(IDCANCEL), gDLLInstance, nullptr);
  UpdateWindow(window);
  return window;
}

// The progress window's own messages only: the host's windows wait, so nothing of
// the host re-enters the plug-in while it opens.
bool ProgressCancelled(HWND inWindow) {
  if (!inWindow) return false;
  MSG message;
  // The filter also takes messages of the window's children, so clicks on the Cancel button get
  // through.
  while (PeekMessageA(&message, inWindow, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return GetWindowLongPtrA(inWindow, GWLP_USERDATA) != 0;
}

const char* FirstTelescope() {
  for (int i = 0; i < gModel.fDeviceCount; ++i) {
    // The value is a set of bits: a device reporting 5 (bits 0 and 2) qualifies, one reporting 2
    // does not. The first match in the order the server named them wins.
    if (gModel.fDevices[i].fInterfaces & kTelescopeInterface) return gModel.fDevices[i].fName;
  }
  return nullptr;
}

// Waits for the device to report connected. Null when open, else why not; a
// cancelled open returns "".
const char* WaitForDevice(HWND inProgress, char* ioReason, int inReasonSize) {
  const double start = ClockSec();
  double lastNews = start;
  unsigned long lastEvents = 0;
  bool askedAll = false, askedConnect = false;
  for (;;) {
    if (ProgressCancelled(inProgress)) return "";
    LinkWait(kOpenWaitMilliseconds);
    if (!LinkPump(kOpenReadBytes, ioReason, inReasonSize)) return ioReason;
    const double now = ClockSec();
    if (gModel.fElementsSeen != lastEvents) {
      lastEvents = gModel.fElementsSeen;
      lastNews = now;
    }
    if (LinkStateNow() == kLinkUp && !askedAll) {
      SendGetProperties(nullptr);
      askedAll = true;
    }
    // With a device named in the settings, ModelReset has already set fDevice, so its properties
    // are kept from the first answer and this step is skipped.
    if (!gModel.fDevice[0]) {
      // Properties are kept for one device: once the first telescope is known, its
      // properties are asked for again.
      const char* telescope = FirstTelescope();
      if (telescope) {
        CopyBounded(gModel.fDevice, telescope, kIndiNameBytes);
        SendGetProperties(gModel.fDevice);
      }
    }
    const IndiProperty* connection = FindProperty(&gModel, "CONNECTION");
    if (connection) {
      // An On still marked Alert is not accepted as connected.
      if (SwitchState(&gModel, "CONNECTION", "CONNECT") == 1 && connection->fState != kStateAlert) {
        gWeSwitchedOn = askedConnect ? 1 : 0;
        return nullptr;
      }
      if (connection->fState == kStateAlert && askedConnect) {
        CopyBounded(ioReason, gLastMessage[0] ? gLastMessage : "the driver could not connect", inReasonSize);
        return ioReason;
      }
      if (!askedConnect) {
        SendSwitch("CONNECTION", "CONNECT");
        askedConnect = true;
      }
    } else if (lastEvents && now - lastNews > kQuietSeconds) {
      return gModel.fDevice[0] || gSettings.fDevice[0] ? "the server has no such device" : "the server has no telescope device";
    }
    if (now - start > kOpenSeconds) {
      // Tested from the earliest stage to the latest, so the message names the first step that did
      // not happen.
      if (LinkStateNow() != kLinkUp) return "the server did not accept the connection within 5 seconds";
      if (!lastEvents) return "the server sent nothing within 5 seconds";
      return "the device did not report connected within 5 seconds";
    }
  }
}

}  // namespace

// The second parameter carries the reason for the call, whatever its name. The instance handle is
// kept for the progress window and its class.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInst, DWORD wDataSeg, LPVOID lpReserved) {
  // No box here: a box under the loader lock can hang the host.
  if (wDataSeg == DLL_PROCESS_ATTACH) gDLLInstance = hInst;
  // Unloaded while connected (not at process exit, lpReserved null): the server
  // learns at once that this client has gone.
  if (wDataSeg == DLL_PROCESS_DETACH && !lpReserved) LinkAbandon();
  return TRUE;
}

namespace {

// Asks a server for its devices while no connection is open: the dialog's Find.
void AskForDevices(const char* inHost, long inPort, char* outReason, int inReasonSize) {
  // With an empty device the model keeps no properties, only the device list, which is all Find
  // needs.
  ModelReset(&gModel, "");
  // No events, so that a search leaves the news and the last message alone. DoTelescopeOpen puts
  // the handler back.
  gModel.fOnEvent = nullptr;
  outReason[0] = 0;
  if (!LinkStart(inHost, inPort, &gModel, outReason, inReasonSize)) return;
  const double start = ClockSec();
  double lastNews = start;
  unsigned long lastElements = 0;
  bool asked = false;
  for (;;) {
    LinkWait(kOpenWaitMilliseconds);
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
    // Also reached when the server keeps talking, because each element restarts the quiet time.
    // Devices named by then stay in the model and are still listed.
    if (now - start > kFindSeconds) {
      CopyBounded(outReason, lastElements ? "no device says it is a telescope" : "the server sent nothing within 2 seconds",
                  inReasonSize);
      break;
    }
  }
  LinkClose();
  // Written even when telescopes were found; the reason counts only if ListTelescopes returns
  // zero.
  if (!outReason[0]) CopyBounded(outReason, "no device says it is a telescope", inReasonSize);
}

int ListTelescopes(const char* inHost, long inPort, bool inMayAsk, const char** outNames, int inCapacity,
                   char* outReason, int inReasonSize) {
  CopyBounded(outReason, "not connected", inReasonSize);
  // Find resets the model and starts a link of its own, so it must not run while a connection is
  // open or being opened.
  if (!gConnectionOpened && !gOpening && inMayAsk) AskForDevices(inHost, inPort, outReason, inReasonSize);
  int count = 0;
  for (int i = 0; i < gModel.fDeviceCount && count < inCapacity; ++i) {
    // Hands out pointers into gModel, not copies: they hold until the next Find or open resets it.
    if (gModel.fDevices[i].fInterfaces & kTelescopeInterface) outNames[count++] = gModel.fDevices[i].fName;
  }
  return count;
}

}  // namespace

// The dialog gets no access to gSettings, so what it saves takes effect at the next open, which
// loads the settings again.
void DoTelescopeConfigure() { EditIndiSettings(ListTelescopes, GetTelescopeFieldOfView()); }

void DoTelescopeOpen() {
  // gOpening covers the wait, during which window messages are dispatched while gConnectionOpened
  // is still 0.
  if (gConnectionOpened || gOpening) return;
  gOpening = 1;
  LoadIndiSettings(&gSettings);
  ModelReset(&gModel, gSettings.fDevice);
  gModel.fOnEvent = OnModelEvent;
  ResetNews();
  // Makes the first GetTelescopeRaDec after the open look in the model instead of returning the
  // zeros set below.
  gNews.fPositionChanged = 1;
  gRightAscension = gDeclination = 0.0;
  char reason[200];
  const char* problem = nullptr;
  if (!LinkStart(gSettings.fHost, gSettings.fPort, &gModel, reason, sizeof reason)) {
    problem = reason;
  } else {
    HWND progress = ShowProgress();
    problem = WaitForDevice(progress, reason, sizeof reason);
    if (progress) DestroyWindow(progress);
  }
  gOpening = 0;
  if (!problem) {
    // Set only after the device has reported connected. Until then Service returns at once, and
    // WaitForDevice is the only reader of the link.
    gConnectionOpened = 1;
    return;
  }
  LinkClose();
  if (!*problem) return;  // cancelled
  IndiText text;
  TextClear(&text);
  TextAppend(&text, "Could not open ");
  AppendWho(&text);
  TextAppend(&text, ": ");
  TextAppend(&text, problem);
  TextAppend(&text, ".");
  Notice(text.fText);
}

void DoTelescopeClose() {
  // Must come before LinkClose, while there is still a link to carry it.
  if (gConnectionOpened && gWeSwitchedOn) SendSwitch("CONNECTION", "DISCONNECT");
  LinkClose();
  gConnectionOpened = 0;
  gWeSwitchedOn = 0;
  gAwaitingMotion = 0;
}

void DoTelescopeTime(const PTime* inTime) {
  Service(kIdleReadBytes);
  if (!gConnectionOpened || !inTime) return;
  int year = 0, month = 0, day = 0, hms[4] = {};
  // Negative means a date that cannot be converted. A positive status only marks a doubtful year,
  // and the time is still sent.
  if (eraD2dtf("UTC", 0, inTime->fJulianDate, 0.0, &year, &month, &day, hms) < 0) return;
  IndiText utc;
  TextClear(&utc);
  const int fields[] = {year, month, day, hms[0], hms[1], hms[2]};
  const char* separators[] = {"", "-", "-", "T", ":", ":"};
  // Builds an ISO 8601 time with two-digit padding: Julian date 2451545.0 gives
  // 2000-01-01T12:00:00. The conversion rounds to whole seconds, so hms[3], the fraction, is left
  // out.
  for (int i = 0; i < 6; ++i) {
    TextAppend(&utc, separators[i]);
    if (fields[i] < 10) TextAppend(&utc, "0");
    TextAppendLong(&utc, fields[i]);
  }
  IndiText offset;
  TextClear(&offset);
  TextAppendFixed(&offset, gTimeZoneHours, 2);
  IndiText message;
  BeginVector(&message, "Text", "TIME_UTC");
  AppendValue(&message, "Text", "UTC", utc.fText);
  AppendValue(&message, "Text", "OFFSET", offset.fText);
  EndVector(&message, "Text");
  LinkSend(message.fText);
  Service(kIdleReadBytes);
}

void DoTelescopeLocation(const PLocation* inLocation) {
  Service(kIdleReadBytes);
  if (!gConnectionOpened || !inLocation) return;
  gTimeZoneHours = inLocation->fTimeZoneSeconds / 3600.0;
  // INDI counts longitude eastward from 0 to 360. fmod keeps the sign, so 75 degrees west stays
  // -75 and becomes 285 on the next line.
  double longitude = fmod(inLocation->fEarthLongitude / kRadiansPerDegree, 360.0);
  if (longitude < 0) longitude += 360.0;
  const NumberValue values[] = {{"LAT", inLocation->fEarthLatitude / kRadiansPerDegree, 8},
                                {"LONG", longitude, 8},
                                {"ELEV", inLocation->fElevation * kMetresPerAU, 2}};
  SendNumbers("GEOGRAPHIC_COORD", values, 3);
  Service(kIdleReadBytes);
}

namespace {

void MoveTo(const char* inMode, double inRightAscension, double inDeclination) {
  // Takes in what is waiting first, so that a lost link or a mount parked meanwhile is known
  // before anything is sent.
  Service(kIdleReadBytes);
  if (!gConnectionOpened) return;
  if (SwitchState(&gModel, "TELESCOPE_PARK", "PARK") == 1) {
    IndiText text;
    TextClear(&text);
    TextAppend(&text, "The mount is parked; unpark it first. ");
    TextAppend(&text, gLastMessage);
    Notice(text.fText);
    return;
  }
  // A driver that takes J2000 itself gets the host's place as it is.
  const bool j2000 = FindProperty(&gModel, "EQUATORIAL_COORD") != nullptr;
  double ra = inRightAscension, dec = inDeclination;
  // By 2025 precession alone has moved places by about 0.35 degrees from J2000, so a mount working
  // in coordinates of date would miss without this.
  if (!j2000) ApparentFromJ2000(UtcJulianDateNow(), inRightAscension, inDeclination, &ra, &dec);
  // Must precede the coordinates: the driver acts when they arrive, slewing or synchronising by
  // the mode then set.
  SendSwitch("ON_COORD_SET", inMode);
  const NumberValue values[] = {{"RA", ra / kRadiansPerHour, 9}, {"DEC", dec / kRadiansPerDegree, 9}};
  SendNumbers(j2000 ? "EQUATORIAL_COORD" : "EQUATORIAL_EOD_COORD", values, 2);
  // Set before the last Service, so that a refusal arriving at once is still tied to this move.
  gAwaitingMotion = 1;
  Service(kIdleReadBytes);
}

}  // namespace

// The mount tracks after either: TRACK slews and then tracks; after a synch the
// mount's tracking is switched on where the driver offers it.
void SlewTelescope(double inRightAscension, double inDeclination) { MoveTo("TRACK", inRightAscension, inDeclination); }

void SynchTelescope(double inRightAscension, double inDeclination) {
  MoveTo("SYNC", inRightAscension, inDeclination);
  // 0 means the driver has the switch and it is off. With 1 the mount tracks already, and with -1
  // there is nothing to switch.
  if (gConnectionOpened && SwitchState(&gModel, "TELESCOPE_TRACK_STATE", "TRACK_ON") == 0) {
    SendSwitch("TELESCOPE_TRACK_STATE", "TRACK_ON");
    Service(kIdleReadBytes);
  }
}

void GetTelescopeRaDec(double* outRightAscension, double* outDeclination) {
  // Converts only after a new report and otherwise repeats the stored place, which saves the
  // astrometry on each call. If either coordinate is missing, the previous place stands.
  if (gNews.fPositionChanged) {
    gNews.fPositionChanged = 0;
    const IndiProperty* j2000 = FindProperty(&gModel, "EQUATORIAL_COORD");
    // J2000 wins when a driver defines both, the same choice as in MoveTo, so places sent and
    // places read share one frame.
    const IndiProperty* position = j2000 ? j2000 : FindProperty(&gModel, "EQUATORIAL_EOD_COORD");
    const IndiElement* ra = FindElement(position, "RA");
    const IndiElement* dec = FindElement(position, "DEC");
    if (ra && dec && j2000) {
      gRightAscension = ra->fNumber * kRadiansPerHour;
      gDeclination = dec->fNumber * kRadiansPerDegree;
    } else if (ra && dec) {
      J2000FromApparent(UtcJulianDateNow(), ra->fNumber * kRadiansPerHour, dec->fNumber * kRadiansPerDegree,
                        &gRightAscension, &gDeclination);
    }
  }
  *outRightAscension = gRightAscension;
  *outDeclination = gDeclination;
}

double GetTelescopeFieldOfView() {
  if (gSettings.fFieldOfView > 0) return gSettings.fFieldOfView;
  const IndiElement* focalLength = FindElement(FindProperty(&gModel, "TELESCOPE_INFO"), "TELESCOPE_FOCAL_LENGTH");
  // The angle the field stop spans at the focal length: 1000 mm gives 2 atan(27 / 2000), about
  // 0.027 radian or 1.55 degrees.
  if (focalLength && focalLength->fNumber > 0) return 2.0 * atan(kFieldStopMillimetres / (2.0 * focalLength->fNumber));
  return kDefaultFieldOfView;
}

const char* TelescopeLabel() { return gModel.fDevice[0] ? gModel.fDevice : "INDI Telescope"; }

void PollTelescope() {
  const double now = ClockSec();
  if (now - gLastPoll < kIdlePollSeconds) return;
  gLastPoll = now;
  Service(kIdleReadBytes);
}

void FinishIdle() {}

void AppendTelescopeItems(HMENU inMenu) { AppendMenuA(inMenu, MF_STRING, kContextStopCommand, "Stop Telescope"); }

void DoTelescopeItem(long inCommand) {
  if (inCommand != kContextStopCommand) return;
  Service(kIdleReadBytes);
  if (!gConnectionOpened) return;
  SendSwitch("TELESCOPE_ABORT_MOTION", "ABORT");
  Service(kIdleReadBytes);
}
