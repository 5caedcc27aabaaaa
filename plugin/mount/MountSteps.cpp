// The mount telescope: each telescope command of the host becomes a command of the
// mount layer, whichever protocol client the settings chose, and the mount's reports
// come back through it. Everything runs on the host's thread: the clients never
// block, the idle calls and the commands read what has arrived, and only Open waits
// on the network, behind a progress window that can be cancelled.
#include <math.h>

#include "Angles.h"
#include "Controller.h"
#include "Coordinates.h"
#include "Mount.h"
#include "MountClients.h"
#include "MountDialog.h"
#include "MountSettings.h"
#include "NightColours.h"
#include "TcpLink.h"
#include "TelescopePanel.h"
#include "Text.h"

namespace {

const char kNoticeCaption[] = "Telescope Controller";
const UINT kNoticeStyle = MB_SYSTEMMODAL;
const char kProgressClass[] = "TelescopeMountProgress";

const long kOpenWaitMilliseconds = 20;
const double kIdlePollSeconds = 0.005;  // a socket call costs more than an idle call's budget
const long kIdleReadBytes = 64 * 1024;  // per idle call, so that a flood cannot hold the host

const double kDefaultFieldOfView = 0.0524;  // radians
const double kFieldStopMillimetres = 27.0;  // a common eyepiece's field stop
const double kMetresPerAU = 149597870700.0;
const long kContextStopCommand = 20002;
const long kContextPanelCommand = 20003;
const unsigned char kCrossHairStyle = 2;  // the host draws two lines through the centre

MountSettings gSettings;
// The client of the last Open; null until then (no start-up code sets globals in a
// plug-in without the C runtime's, so the list's first stands in through Mount()).
const MountClient* gMount = nullptr;
const MountClient& Mount() { return gMount ? *gMount : ClientAt(0); }

unsigned char gOpening = 0;
unsigned char gPlaceChanged = 0;
double gLastPoll = -1.0;
// The zone that Set Location named, in hours; until then each time sent carries the
// computer's offset at its own instant.
double gTimeZoneHours = 0.0;
unsigned char gTimeZoneNamed = 0;
double gRightAscension = 0.0;  // J2000, radians: the mount's last report
double gDeclination = 0.0;
unsigned char gConnectionLost = 0;

// The mount's report last converted to J2000. The same report is not converted again
// for a later instant until kReconvertSeconds have passed: the place would differ by
// far less than a pixel, but the host, seeing the indicator's record change, would
// draw its window again (a mount that reports of date, on every report).
struct Converted {
  unsigned char fKnown;
  unsigned char fFrame;
  double fRightAscension;
  double fDeclination;
  double fAt;  // ClockSec
};
Converted gConverted;
const double kReconvertSeconds = 60.0;

// The site of the sky's numbers and the horizon limit: the host's last Set Location (or
// the one kept from an earlier session); without one, the site the mount reports.
struct Site {
  unsigned char fKnown;
  double fLatitude;
  double fLongitude;
  double fElevationMetres;
  SiteSource fSource;
};
Site gSite;

// The extras of Open that the mount does not take (SkippedExtra bits), said in the panel.
unsigned char gSkipped = 0;

// The horizon limit while the mount moves: the nudge held on each axis (by MountAxis,
// the direction the mount was sent, after any reversal; 0 for none), when the place was
// last checked, and whether tracking was stopped below the limit (until the mount is
// back above it or tracks no more).
signed char gHeld[2];
double gLastLimitCheck = -1.0;
unsigned char gTrackingStopped = 0;
// The J2000 place the held nudges started from (the last press or release, or where the
// watch first saw the mount track): what they really do is measured from it.
struct NudgeStart {
  unsigned char fKnown;
  double fRightAscension;
  double fDeclination;
};
NudgeStart gNudgeStart;

// The last slew's J2000 target.
struct Target {
  unsigned char fKnown;
  double fRightAscension;
  double fDeclination;
};
Target gTarget;

// The clients' texts are UTF-8 (a peer's names and messages among them): each is
// converted once, for the window that shows it.
const int kWideTextChars = 1024;

// The box of a notice or a question, and its answer; the box's modal loop is marked as
// the plug-in's own, so that the sockets do not take it for the host's.
int ShowBox(const char* inText, UINT inStyle) {
  wchar_t text[kWideTextChars];
  wchar_t caption[64];
  WideFromUtf8(inText, text, kWideTextChars);
  WideFromUtf8(kNoticeCaption, caption, 64);
  TcpOwnModalLoop(1);
  const int answer = MessageBoxW(GetFocus(), text, caption, inStyle);
  TcpOwnModalLoop(-1);
  return answer;
}

void Notice(const char* inText) { ShowBox(inText, kNoticeStyle); }

// A question whose default is No, as Enter or a hasty click would take it.
bool Ask(const char* inText) {
  return ShowBox(inText, kNoticeStyle | MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

bool EndsSentence(const char* inText) {
  int length = 0;
  while (inText[length]) ++length;
  return length && (inText[length - 1] == '.' || inText[length - 1] == '!' || inText[length - 1] == '?');
}

// "<inWhat><who>: <inReason>."
void NoticeAbout(const char* inWhat, const char* inReason) {
  BoundedText text;
  TextClear(&text);
  TextAppend(&text, inWhat);
  Mount().fDescribe(&text);
  TextAppend(&text, ": ");
  TextAppend(&text, inReason);
  if (!EndsSentence(inReason)) TextAppend(&text, ".");
  Notice(text.fText);
}

// What the mount may be asked, from what it says it can do, and the one notice of a
// refusal: the layer's words, the same on every protocol.
struct Gate {
  unsigned char MountCapabilities::*fCan;
  const char* fWhat;  // "<fWhat><who>: <fReason>."
  const char* fReason;
};
const Gate kSynchGate = {
    .fCan = &MountCapabilities::fCanSync, .fWhat = "The synch was not sent to ", .fReason = "the mount cannot synch"};
const Gate kParkGate = {
    .fCan = &MountCapabilities::fCanPark, .fWhat = "Park was not sent to ", .fReason = "the mount cannot park"};
const Gate kTrackingGate = {.fCan = &MountCapabilities::fCanSetTracking,
                            .fWhat = "Tracking was not changed on ",
                            .fReason = "the mount cannot switch its tracking"};
const Gate kNudgeGate = {.fCan = &MountCapabilities::fCanMoveAxis,
                         .fWhat = "The nudge was not sent to ",
                         .fReason = "the mount cannot move an axis at a rate"};

// True when the open mount can; else the gate's notice, or none with inQuiet.
bool Allowed(const Gate& inGate, bool inQuiet = false) {
  if (!gConnectionOpened) return false;
  if (Mount().fCapabilities().*inGate.fCan) return true;
  if (!inQuiet) NoticeAbout(inGate.fWhat, inGate.fReason);
  return false;
}

// The words of a refusal the mount gave, the same on every protocol: "<words><its reason>".
struct Refusal {
  MountFault fFault;
  const char* fWords;
};
const Refusal kRefusals[] = {
    {.fFault = kFaultMoveRefused, .fWords = "The mount refused the move: "},
    {.fFault = kFaultCommand, .fWords = "The mount refused the command: "},
    {.fFault = kFaultDateRefused, .fWords = "The mount refused the date: "},
    {.fFault = kFaultSiteRefused, .fWords = "The mount refused the site: "},
};

const char* RefusalWords(MountFault inFault) {
  for (const Refusal& refusal : kRefusals) {
    if (refusal.fFault == inFault) return refusal.fWords;
  }
  return "The mount refused the command: ";
}

// The client has closed the connection: the panel says so before the notice.
void ConnectionLost() {
  gConnectionOpened = 0;
  gConnectionLost = 1;
  gHeld[0] = gHeld[1] = 0;
  gNudgeStart.fKnown = 0;
  PanelConnectionLost();
}

// Reads what has arrived and answers what it says.
void Service(long inMaxBytes) {
  if (!gConnectionOpened) return;
  MountNews news;
  Mount().fPoll(inMaxBytes, &news);
  if (news.fPlaceChanged) gPlaceChanged = 1;
  switch (news.fFault) {
    case kFaultLinkLost:
      ConnectionLost();
      NoticeAbout("The connection was lost to ", news.fReason);
      break;
    case kFaultDeviceGone:
      ConnectionLost();
      NoticeAbout("The device disconnected: ", news.fReason);
      break;
    case kFaultMoveRefused:
    case kFaultCommand:
    case kFaultDateRefused:
    case kFaultSiteRefused: {
      BoundedText text;
      TextClear(&text);
      TextAppend(&text, RefusalWords(news.fFault));
      TextAppend(&text, news.fReason[0] ? news.fReason : "the driver gives no reason");
      Notice(text.fText);
      break;
    }
    case kFaultNotice:
      Notice(news.fReason);
      break;
    case kFaultDateNotTaken:
      gSkipped |= kSkippedDate;
      break;
    case kFaultSiteNotTaken:
      gSkipped |= kSkippedSite;
      break;
    case kFaultNone:
      break;
  }
}

// The dialogs' own font (8 points of MS Shell Dlg), made for the progress window.
HFONT gProgressFont = nullptr;

LRESULT CALLBACK ProgressProc(HWND inWindow, UINT inMessage, WPARAM inWParam, LPARAM inLParam) {
  if ((inMessage == WM_COMMAND && LOWORD(inWParam) == IDCANCEL) || inMessage == WM_CLOSE) {
    SetWindowLongPtrA(inWindow, GWLP_USERDATA, 1);
    return 0;
  }
  LRESULT brush = 0;
  if (NightColour(inMessage, inWParam, &brush)) return brush;
  if (inMessage == WM_ERASEBKGND && NightColoursOn()) {
    RECT area;
    GetClientRect(inWindow, &area);
    FillRect(reinterpret_cast<HDC>(inWParam), &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    return 1;
  }
  return DefWindowProcA(inWindow, inMessage, inWParam, inLParam);
}

// Centred on inOwner's window, or on the screen's work area without one.
void CentreOn(HWND inWindow, HWND inOwner) {
  RECT owner, window;
  if (!inOwner || !GetWindowRect(GetAncestor(inOwner, GA_ROOT), &owner)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &owner, 0);
  GetWindowRect(inWindow, &window);
  const int width = window.right - window.left, height = window.bottom - window.top;
  SetWindowPos(inWindow, nullptr, (owner.left + owner.right - width) / 2, (owner.top + owner.bottom - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND ShowProgress() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = ProgressProc;
  windowClass.hInstance = gDLLInstance;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kProgressClass;
  RegisterClassA(&windowClass);  // fails harmlessly once registered
  BoundedText text;
  TextClear(&text);
  TextAppend(&text, "Connecting to ");
  Mount().fDescribe(&text);
  TextAppend(&text, "...");
  HWND owner = GetFocus();
  HWND window = CreateWindowExA(WS_EX_TOPMOST, kProgressClass, "Opening the telescope", WS_POPUP | WS_CAPTION, 0, 0, 420,
                                120, owner, nullptr, gDLLInstance, nullptr);
  if (!window) return nullptr;
  if (!gProgressFont) {
    HDC screen = GetDC(nullptr);
    const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    gProgressFont = CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg");
  }
  wchar_t wide[kWideTextChars];
  WideFromUtf8(text.fText, wide, kWideTextChars);
  HWND label = CreateWindowExW(0, L"STATIC", wide, WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 12, 10, 390, 36, window, nullptr,
                               gDLLInstance, nullptr);
  HWND cancel = CreateWindowExA(0, "BUTTON", "Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 310, 52, 90, 24, window,
                                reinterpret_cast<HMENU>(IDCANCEL), gDLLInstance, nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(gProgressFont), FALSE);
  SendMessageW(cancel, WM_SETFONT, reinterpret_cast<WPARAM>(gProgressFont), FALSE);
  NightControls(window);
  CentreOn(window, owner);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  return window;
}

// The progress window's own messages only: the host's windows wait, so nothing of
// the host re-enters the plug-in while it opens.
bool ProgressCancelled(HWND inWindow) {
  if (!inWindow) return false;
  MSG message;
  while (PeekMessageA(&message, inWindow, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return GetWindowLongPtrA(inWindow, GWLP_USERDATA) != 0;
}

// Advances the client's open until it is done. Null when open, else why not; a
// cancelled open returns "".
const char* WaitForMount(HWND inProgress, char* ioReason, int inReasonSize) {
  for (;;) {
    if (ProgressCancelled(inProgress)) return "";
    Mount().fWait(kOpenWaitMilliseconds);
    switch (Mount().fAdvanceOpen(ioReason, inReasonSize)) {
      case kOpenDone:
        return nullptr;
      case kOpenFailed:
        return ioReason;
      case kOpenPending:
        break;
    }
  }
}

int ListTelescopes(const MountSettings& inSettings, bool inMayAsk, const char** outNames, int inCapacity,
                   char* outReason, int inReasonSize) {
  const MountClient* client = inSettings.fClient;
  CopyBounded(outReason, "not connected", inReasonSize);
  if (!client) return 0;
  // While a connection is open or opening, only what it knows; never a second link.
  const bool mayAsk = inMayAsk && !gConnectionOpened && !gOpening;
  return client->fListTelescopes(inSettings, mayAsk, outNames, inCapacity, outReason, inReasonSize);
}

// The host's J2000 place in the mount's frame, and back.
void MountFromJ2000(MountFrame inFrame, double inRightAscension, double inDeclination, double* outRightAscension,
                    double* outDeclination) {
  FrameFromJ2000(inFrame, UtcJulianDateNow(), inRightAscension, inDeclination, outRightAscension, outDeclination);
}

void J2000FromMount(MountFrame inFrame, double inRightAscension, double inDeclination, double* outRightAscension,
                    double* outDeclination) {
  J2000FromFrame(inFrame, UtcJulianDateNow(), inRightAscension, inDeclination, outRightAscension, outDeclination);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInst, DWORD wDataSeg, LPVOID lpReserved) {
  // No box here: a box under the loader lock can hang the host.
  if (wDataSeg == DLL_PROCESS_ATTACH) gDLLInstance = hInst;
  // Unloaded while connected (not at process exit, lpReserved null): the server
  // learns at once that this client has gone.
  if (wDataSeg == DLL_PROCESS_DETACH && !lpReserved) {
    for (int c = 0; c < ClientCount(); ++c) ClientAt(c).fAbandon();
    // The panel's procedure and class go with the library; a host that unloads without
    // Close on its own thread gets them destroyed here rather than left dangling (and,
    // the connection counted closed, its held nudges send nothing).
    gConnectionOpened = 0;
    DestroyTelescopePanel();
    UnregisterClassA(kProgressClass, gDLLInstance);
    if (gProgressFont) DeleteObject(gProgressFont);
  }
  return TRUE;
}

// What the dialog saves is in force at once for the open connection's own checks (the
// horizon limit, the field of view) and Open's choices; the protocol, its server and
// the site kept from Set Location are the connection's, and wait for the next Open.
void DoTelescopeConfigure() {
  const bool mounts = gConnectionOpened && Mount().fStatus().fFocalLengthMillimetres > 0;
  TcpOwnModalLoop(1);
  EditMountSettings(ListTelescopes, GetTelescopeFieldOfView(), mounts ? "from the mount" : "the default", &gSettings);
  TcpOwnModalLoop(-1);
}

namespace {

// The computer's offset from UTC at the instant given (a UTC Julian date), in hours, as
// INDI's TIME_UTC and a mount's clock take it: the zone's daylight saving then, not now,
// so that a time of the other season sent through Set Time carries its own offset.
double ComputerZoneHours(double inJulianDate) {
  // 100 ns ticks since 1601 January 1, 0h UTC (JD 2305813.5), in whole milliseconds,
  // as the local SYSTEMTIME keeps them: the difference is then whole minutes.
  const unsigned long long ticks =
      static_cast<unsigned long long>((inJulianDate - 2305813.5) * 86400000.0 + 0.5) * 10000ULL;
  const FILETIME utc = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utcTime, localTime;
  FILETIME local;
  if (!FileTimeToSystemTime(&utc, &utcTime) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &localTime) ||
      !SystemTimeToFileTime(&localTime, &local)) {
    return 0.0;
  }
  const long long localTicks = (static_cast<long long>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
  return static_cast<double>(localTicks - static_cast<long long>(ticks)) / 36000000000.0;
}

// Just opened: the site kept from the last Set Location, the computer's clock and that
// site sent (as the settings say), the panel shown.
void StartSession() {
  gSite.fKnown = gSettings.fHasSite;
  gSite.fLatitude = gSettings.fSiteLatitude;
  gSite.fLongitude = gSettings.fSiteLongitude;
  gSite.fElevationMetres = gSettings.fSiteElevationMetres;
  gSite.fSource = gSettings.fHasSite ? kSiteSaved : kSiteUnknown;
  gSkipped = 0;
  gHeld[0] = gHeld[1] = 0;
  gNudgeStart.fKnown = 0;
  gTrackingStopped = 0;
  gTimeZoneNamed = 0;
  if (gSettings.fSendClockAndSite) {
    const double now = UtcJulianDateNow();
    Mount().fSetTime(now, ComputerZoneHours(now));
    if (gSite.fKnown) Mount().fSetSite(gSite.fLatitude, gSite.fLongitude, gSite.fElevationMetres);
  }
  if (gSettings.fShowPanel) ShowTelescopePanel();
}

}  // namespace

void DoTelescopeOpen() {
  if (gConnectionOpened || gOpening) return;
  LoadMountSettings(&gSettings);
  SetNightColours(gSettings.fNightMode);
  gMount = gSettings.fClient;
  if (gSettings.fReplaced[0]) {
    BoundedText text;
    TextClear(&text);
    TextAppend(&text, "Some saved settings cannot be used, and their defaults are taken instead: ");
    TextAppend(&text, gSettings.fReplaced);
    TextAppend(&text, ". Configure saves good ones.");
    Notice(text.fText);
  }
  gOpening = 1;
  gPlaceChanged = 1;
  gRightAscension = gDeclination = 0.0;
  gConverted.fKnown = 0;
  char reason[kMountReasonBytes];
  const char* problem = nullptr;
  if (!Mount().fStart(gSettings, reason, sizeof reason)) {
    problem = reason;
  } else {
    HWND progress = ShowProgress();
    problem = WaitForMount(progress, reason, sizeof reason);
    if (progress) DestroyWindow(progress);
  }
  gOpening = 0;
  if (!problem) {
    gConnectionOpened = 1;
    gConnectionLost = 0;
    gTarget.fKnown = 0;
    StartSession();
    return;
  }
  Mount().fClose();
  if (!*problem) return;  // cancelled
  NoticeAbout("Could not open ", problem);
}

void DoTelescopeClose() {
  StopPanelMotion();
  DestroyTelescopePanel();
  if (gConnectionOpened) Mount().fClose();
  gConnectionOpened = 0;
  gConnectionLost = 0;
  gHeld[0] = gHeld[1] = 0;
}

void DoTelescopeTime(const PTime* inTime) {
  Service(kIdleReadBytes);
  if (!gConnectionOpened || !inTime) return;
  Mount().fSetTime(inTime->fJulianDate, gTimeZoneNamed ? gTimeZoneHours : ComputerZoneHours(inTime->fJulianDate));
  Service(kIdleReadBytes);
}

void DoTelescopeLocation(const PLocation* inLocation) {
  Service(kIdleReadBytes);
  if (!gConnectionOpened || !inLocation) return;
  gTimeZoneHours = inLocation->fTimeZoneSeconds / 3600.0;
  gTimeZoneNamed = 1;
  gSite = Site{1, inLocation->fEarthLatitude, inLocation->fEarthLongitude, inLocation->fElevation * kMetresPerAU,
               kSiteFromHost};
  Mount().fSetSite(gSite.fLatitude, gSite.fLongitude, gSite.fElevationMetres);
  SaveMountSite(gSite.fLatitude, gSite.fLongitude, gSite.fElevationMetres);  // for the next Open
  Service(kIdleReadBytes);
}

namespace {

typedef bool (*MoveCommand)(double inRightAscension, double inDeclination);

// A mount that was never told its site often reports 0° N 0° E, its default rather
// than a place in the Gulf of Guinea: that is taken for no site.
bool MountSiteIsZero(const MountStatus& inStatus) {
  return inStatus.fHasSite && inStatus.fSiteLatitude == 0 && inStatus.fSiteLongitude == 0;
}

// The host's site, else the mount's own; false when neither is known.
bool SkySite(Site* outSite) {
  *outSite = gSite;
  if (gSite.fKnown) return true;
  const MountStatus& status = Mount().fStatus();
  const bool known = status.fHasSite && !MountSiteIsZero(status);
  *outSite = Site{known, status.fSiteLatitude, status.fSiteLongitude, status.fSiteElevationMetres,
                  known ? kSiteFromMount : kSiteUnknown};
  return known;
}

double AltitudeAt(const Site& inSite, double inUtcJulianDate, double inRightAscension, double inDeclination) {
  double azimuth = 0, altitude = 0;
  HorizonFromJ2000(inUtcJulianDate, inRightAscension, inDeclination, inSite.fLatitude, inSite.fLongitude,
                   inSite.fElevationMetres, &azimuth, &altitude);
  return altitude;
}

void AppendDegreesText(BoundedText* ioText, double inRadians) {
  TextAppendFixed(ioText, inRadians / kRadiansPerDegree, 1);
  TextAppend(ioText, "\xC2\xB0");  // UTF-8
}

// "<inWho> stands at altitude -41.4°, below the horizon limit of 0.0°<inEnd>"
void LimitNotice(const char* inWho, double inAltitude, const char* inEnd) {
  BoundedText text;
  TextClear(&text);
  TextAppend(&text, inWho);
  TextAppend(&text, " stands at altitude ");
  AppendDegreesText(&text, inAltitude);
  TextAppend(&text, ", below the horizon limit of ");
  AppendDegreesText(&text, gSettings.fHorizonLimit);
  TextAppend(&text, inEnd);
  Notice(text.fText);
}

// A slew's target must stand above the horizon limit at the site, now; else the notice
// says why and nothing is sent.
bool AboveHorizonLimit(double inRightAscension, double inDeclination) {
  Site site;
  if (!SkySite(&site)) {
    Notice(MountSiteIsZero(Mount().fStatus())
               ? "The slew was not sent: no site is known to check the target against the horizon (the mount "
                 "reports 0\xC2\xB0 N 0\xC2\xB0 E, which is taken for none). Send the site with Set Location first."
               : "The slew was not sent: no site is known to check the target against the horizon. "
                 "Send the site with Set Location first.");
    return false;
  }
  const double altitude = AltitudeAt(site, UtcJulianDateNow(), inRightAscension, inDeclination);
  if (altitude >= gSettings.fHorizonLimit) return true;
  LimitNotice("The slew was not sent: the target", altitude, ".");
  return false;
}

void MoveTo(MoveCommand inMove, double inRightAscension, double inDeclination) {
  Service(kIdleReadBytes);
  if (!gConnectionOpened) return;
  const MountStatus& status = Mount().fStatus();
  if (status.fParked || status.fParking) {
    BoundedText text;
    TextClear(&text);
    TextAppend(&text, status.fParked ? "The mount is parked; unpark it first." : "The mount is parking; unpark it first.");
    if (status.fMessage[0]) TextAppend(&text, " ");
    TextAppend(&text, status.fMessage);
    Notice(text.fText);
    return;
  }
  const bool slew = inMove == Mount().fSlew;
  if (!slew && !Allowed(kSynchGate)) return;
  // Synch sits beside Stop in the sky's menu: taken by mistake mid-goto, it would
  // re-align the mount on the wrong star.
  if (!slew && status.fSlewing && gTarget.fKnown &&
      !Ask("A goto is under way. Synch the mount on this place all the same?")) {
    return;
  }
  if (slew && !AboveHorizonLimit(inRightAscension, inDeclination)) return;
  double ra = 0, dec = 0;
  MountFromJ2000(status.fFrame, inRightAscension, inDeclination, &ra, &dec);
  if (inMove(ra, dec) && slew) gTarget = Target{1, inRightAscension, inDeclination};
  Service(kIdleReadBytes);
}

}  // namespace

void SlewTelescope(double inRightAscension, double inDeclination) {
  MoveTo(Mount().fSlew, inRightAscension, inDeclination);
}

void SynchTelescope(double inRightAscension, double inDeclination) {
  MoveTo(Mount().fSync, inRightAscension, inDeclination);
}

void GetTelescopeRaDec(double* outRightAscension, double* outDeclination) {
  if (gPlaceChanged) {
    gPlaceChanged = 0;
    const MountStatus& status = Mount().fStatus();
    const bool same = gConverted.fKnown && gConverted.fFrame == status.fFrame &&
                      gConverted.fRightAscension == status.fRightAscension &&
                      gConverted.fDeclination == status.fDeclination && ClockSec() - gConverted.fAt < kReconvertSeconds;
    if (status.fHasPlace && !same) {
      J2000FromMount(status.fFrame, status.fRightAscension, status.fDeclination, &gRightAscension, &gDeclination);
      gConverted = Converted{1, status.fFrame, status.fRightAscension, status.fDeclination, ClockSec()};
    }
  }
  *outRightAscension = gRightAscension;
  *outDeclination = gDeclination;
}

double GetTelescopeFieldOfView() {
  if (gSettings.fFieldOfView > 0) return gSettings.fFieldOfView;
  const double focalLength = Mount().fStatus().fFocalLengthMillimetres;
  if (focalLength > 0) return 2.0 * atan(kFieldStopMillimetres / (2.0 * focalLength));
  return kDefaultFieldOfView;
}

// The indicator's labels go to the host as text of the system's code page.
const char* TelescopeText(const char* inUtf8) {
  static char label[256];
  wchar_t wide[256];
  WideFromUtf8(inUtf8, wide, 256);
  if (!WideCharToMultiByte(CP_ACP, 0, wide, -1, label, sizeof label, "?", nullptr)) label[0] = 0;
  return label;
}

const char* TelescopeLabel() { return TelescopeText(Mount().fLabel()); }

// The reticle past the field's own ring, one part a call: the cross-hair across the
// field, then each field circle set, with its label. A call for another window or scale
// than the parts before it (a host that asks once a repaint) starts again at the ring.
struct ReticleStep {
  int fNext;  // 0: the ring is next
  unsigned long fWindow;
  double fPixelsPerRadian;
};
ReticleStep gReticle;

// The parts: 1 the cross-hair, 2.. the circles; those not set are passed over.
const int kReticleParts = 1 + kFieldCircles;

bool ReticlePartSet(int inPart) {
  return inPart == 1 ? gSettings.fCrossHair != 0 : gSettings.fCircleDiameters[inPart - 2] > 0;
}

// The first part set from inPart on; past kReticleParts when none is.
int ReticlePartFrom(int inPart) {
  while (inPart <= kReticleParts && !ReticlePartSet(inPart)) ++inPart;
  return inPart;
}

void FinishIndicator(PIndicator* ioIndicator) {
  if (gReticle.fNext && (ioIndicator->fWindowThatIsDrawing != gReticle.fWindow ||
                         ioIndicator->fPixelsPerRadian != gReticle.fPixelsPerRadian)) {
    gReticle.fNext = 0;
  }
  int part = gReticle.fNext ? ReticlePartFrom(gReticle.fNext) : 0;
  if (part > kReticleParts) part = 0;  // a setting gone since the last part
  if (part == 1) {
    ioIndicator->fIndicatorStyle = kCrossHairStyle;
    ioIndicator->fString[0] = 0;
  } else if (part > 1) {
    ioIndicator->fVertical = gSettings.fCircleDiameters[part - 2];
    PStringAssign(ioIndicator->fString, TelescopeText(gSettings.fCircleLabels[part - 2]));
  }
  const int next = ReticlePartFrom(part + 1);
  ioIndicator->fDoneDrawing = next > kReticleParts;
  gReticle.fNext = next > kReticleParts ? 0 : next;
  gReticle.fWindow = ioIndicator->fWindowThatIsDrawing;
  gReticle.fPixelsPerRadian = ioIndicator->fPixelsPerRadian;
}

namespace {

// The limit is checked this often, and while a nudge is held this often, so that a fast
// one stops near it.
const double kLimitCheckSeconds = 0.25;
const double kHeldLimitCheckSeconds = 0.05;
// Which way a nudge goes is told from the altitude of a place this far along it; where
// tracking takes the mount, from the altitude of its place this much later.
// Lower means lower by more than a hundredth of the step, or an arcsecond a minute: at
// the pole neither moves the altitude, and the rounding of ERFA's numbers is no way down.
const double kNudgeStepRadians = 1e-4;
const double kNudgeLowerRadians = kNudgeStepRadians / 100;
const double kTrackingStepDays = 60.0 / 86400.0;
const double kTrackingLowerRadians = kRadiansPerDegree / 3600;
// A held nudge is measured to go lower once the mount stands this much lower than where
// it started: above the rounding of a server's numbers, and a fraction of a second of
// the slowest rate.
const double kNudgeFellRadians = 2 * kRadiansPerDegree / 3600;

// The mount's place, J2000; false when it has reported none.
bool MountPlace(double* outRightAscension, double* outDeclination) {
  const MountStatus& status = Mount().fStatus();
  if (!status.fHasPlace) return false;
  J2000FromMount(status.fFrame, status.fRightAscension, status.fDeclination, outRightAscension, outDeclination);
  return true;
}

// Whether a nudge takes the place lower: north adds declination, east right ascension.
bool NudgeLowers(const Site& inSite, double inDate, double inRightAscension, double inDeclination, MountAxis inAxis,
                 int inDirection, double inAltitude) {
  double ra = inRightAscension, dec = inDeclination;
  if (inAxis == kAxisNorthSouth) {
    dec += inDirection * kNudgeStepRadians;
  } else {
    const double cosine = cos(inDeclination);
    ra += inDirection * kNudgeStepRadians / (cosine > 0.01 ? cosine : 0.01);
  }
  return AltitudeAt(inSite, inDate, ra, dec) < inAltitude - kNudgeLowerRadians;
}

// The mount's altitude now; false when no site or place is known to tell.
bool MountAltitude(Site* outSite, double* outDate, double* outRightAscension, double* outDeclination,
                   double* outAltitude) {
  if (!SkySite(outSite) || !MountPlace(outRightAscension, outDeclination)) return false;
  *outDate = UtcJulianDateNow();
  *outAltitude = AltitudeAt(*outSite, *outDate, *outRightAscension, *outDeclination);
  return true;
}

// The mount's altitude when it stands below the horizon limit; false when it stands
// above, or no site or place is known to tell.
bool BelowHorizonLimit(Site* outSite, double* outDate, double* outRightAscension, double* outDeclination,
                       double* outAltitude) {
  return MountAltitude(outSite, outDate, outRightAscension, outDeclination, outAltitude) &&
         *outAltitude < gSettings.fHorizonLimit;
}

// Whether the held nudges have taken the mount lower than where they started, measured
// rather than predicted: a mount or its server may move an axis the other way from the
// one it is asked, reversed or not. Only while the mount tracks, when nothing but the
// nudges moves its place; both places' altitudes are taken at one moment, so that the
// sky's turning is no part of it.
bool NudgesFell(const Site& inSite, double inDate, double inRightAscension, double inDeclination, double inAltitude,
                bool inTracking) {
  if (!inTracking) {
    gNudgeStart.fKnown = 0;
    return false;
  }
  if (!gNudgeStart.fKnown) {
    gNudgeStart = NudgeStart{1, inRightAscension, inDeclination};
    return false;
  }
  return AltitudeAt(inSite, inDate, gNudgeStart.fRightAscension, gNudgeStart.fDeclination) - inAltitude >
         kNudgeFellRadians;
}

// Below the horizon limit, whatever takes the mount lower is stopped, with one notice:
// a held nudge that goes lower (released, as its button's release would), and tracking
// that carries the mount down (switched off, once, until the mount is back above the
// limit or its tracking is off). A nudge goes lower when its direction says so, or when
// the mount is measured to have gone lower since it started (NudgesFell). A nudge that
// climbs, a goto to a target that was checked, and a mount that rises as it tracks go on.
void HoldHorizonLimit() {
  if (!gConnectionOpened) return;
  const double now = ClockSec();
  const bool held = gHeld[0] || gHeld[1];
  if (now - gLastLimitCheck < (held ? kHeldLimitCheckSeconds : kLimitCheckSeconds)) return;
  gLastLimitCheck = now;
  const MountStatus& status = Mount().fStatus();
  const bool tracking = status.fTracking != 0;
  const bool gotoUnderWay = status.fSlewing && !held;
  if (!tracking) gTrackingStopped = 0;
  if (status.fParked || status.fParking || (!held && !tracking)) return;
  Site site;
  double date = 0, ra = 0, dec = 0, altitude = 0;
  const bool known = MountAltitude(&site, &date, &ra, &dec, &altitude);
  const bool fell = known && held && NudgesFell(site, date, ra, dec, altitude, tracking);
  if (!known || altitude >= gSettings.fHorizonLimit) {
    gTrackingStopped = 0;
    return;
  }
  bool nudgeStopped = false;
  const MountAxis kAxes[] = {kAxisNorthSouth, kAxisEastWest};
  for (const MountAxis axis : kAxes) {
    if (!gHeld[axis] || !(fell || NudgeLowers(site, date, ra, dec, axis, gHeld[axis], altitude))) continue;
    StopPanelAxis(axis);
    if (gHeld[axis]) MountMoveAxis(axis, 0, 0);  // no panel holds it
    nudgeStopped = true;
  }
  const bool setting = tracking && !gTrackingStopped && !gHeld[0] && !gHeld[1] && !gotoUnderWay &&
                       AltitudeAt(site, date + kTrackingStepDays, ra, dec) < altitude - kTrackingLowerRadians;
  bool canStopTracking = true;
  if (setting) {
    gTrackingStopped = 1;
    canStopTracking = Allowed(kTrackingGate, true) && Mount().fSetTracking(false);
  }
  if (!nudgeStopped && !setting) return;
  // By what was stopped: [the nudge][tracking].
  static const char* const kStopped[2][2] = {
      {"The mount reached", "Tracking stopped: the mount reached"},
      {"The nudge was stopped: the mount reached", "The nudge and tracking were stopped: the mount reached"}};
  BoundedText text;
  TextClear(&text);
  TextAppend(&text, kStopped[nudgeStopped][setting && canStopTracking]);
  TextAppend(&text, " the horizon limit of ");
  AppendDegreesText(&text, gSettings.fHorizonLimit);
  TextAppend(&text, ".");
  if (setting && !canStopTracking) {
    TextAppend(&text, " It tracks on, lower, and its tracking cannot be switched from here: stop it at the mount.");
  }
  Notice(text.fText);
}

}  // namespace

void PollTelescope() {
  const double now = ClockSec();
  if (now - gLastPoll < kIdlePollSeconds) return;
  gLastPoll = now;
  Service(kIdleReadBytes);
  HoldHorizonLimit();
  RefreshTelescopePanel();
}

void FinishIdle() {}

void AppendTelescopeItems(HMENU inMenu) {
  AppendMenuA(inMenu, MF_STRING, kContextStopCommand, "Stop Telescope");
  AppendMenuA(inMenu, MF_STRING, kContextPanelCommand, "Telescope Panel");
}

void DoTelescopeItem(long inCommand) {
  if (inCommand == kContextPanelCommand) {
    ShowTelescopePanel();
    return;
  }
  if (inCommand != kContextStopCommand) return;
  Service(kIdleReadBytes);
  if (!gConnectionOpened) return;
  StopPanelMotion();
  MountAbort();
  Service(kIdleReadBytes);
}

// ---- What the panel reads and asks ---------------------------------------------------------

// A goto stopped, or the mount sent elsewhere by hand or to its park, has no target left.
void MountAbort() {
  gTarget.fKnown = 0;
  Mount().fAbort();
}

bool MountPark(bool inPark) {
  if (!Allowed(kParkGate) || !Mount().fPark(inPark)) return false;
  gTarget.fKnown = 0;
  return true;
}

bool MountSetTracking(bool inOn) { return Allowed(kTrackingGate) && Mount().fSetTracking(inOn); }

bool MountSetTrackRate(int inRate) { return Allowed(kTrackingGate) && Mount().fSetTrackRate(inRate); }

// A stop is never refused aloud: a mount that cannot move an axis has none to stop.
// The direction is the user's; the mount is sent it turned round where the settings say
// so, and that is the way the horizon limit's prediction takes. Below the limit a
// nudge that goes lower is refused with its notice.
bool MountMoveAxis(MountAxis inAxis, int inDirection, int inRate) {
  const int sent = gSettings.fReverse[inAxis] ? -inDirection : inDirection;
  if (!sent) gHeld[inAxis] = 0;
  if (!Allowed(kNudgeGate, sent == 0)) return false;
  Site site;
  double date = 0, ra = 0, dec = 0, altitude = 0;
  if (sent && BelowHorizonLimit(&site, &date, &ra, &dec, &altitude) &&
      NudgeLowers(site, date, ra, dec, inAxis, sent, altitude)) {
    LimitNotice("The nudge was not sent: the mount", altitude, ", and this way goes lower.");
    return false;
  }
  if (!Mount().fMoveAxis(inAxis, sent, inRate)) return false;
  gHeld[inAxis] = static_cast<signed char>(sent);
  // Measured afresh from here.
  gNudgeStart.fKnown = MountPlace(&gNudgeStart.fRightAscension, &gNudgeStart.fDeclination);
  if (sent) gTarget.fKnown = 0;
  return true;
}

const char* MountGoTo(PlaceFrame inFrame, double inFirst, double inSecond) {
  const double now = UtcJulianDateNow();
  double ra = inFirst, dec = inSecond;
  if (inFrame == kPlaceOfDate) J2000FromApparent(now, inFirst, inSecond, &ra, &dec);
  if (inFrame == kPlaceAltAz) {
    Site site;
    if (!SkySite(&site)) return "No site is known for altitude and azimuth: send it with Set Location first.";
    J2000FromHorizon(now, inSecond, inFirst, site.fLatitude, site.fLongitude, site.fElevationMetres, &ra, &dec);
  }
  SlewTelescope(ra, dec);
  return nullptr;
}

const MountClient* PanelMount() { return gConnectionOpened ? gMount : nullptr; }

void ReportForPanel(PanelReport* outReport) {
  *outReport = PanelReport{};
  outReport->fOpen = gConnectionOpened;
  outReport->fLost = gConnectionLost;
  if (!gConnectionOpened) return;
  const MountStatus& status = Mount().fStatus();
  Site site;
  outReport->fHasHorizon = SkySite(&site);
  outReport->fSiteSource = site.fSource;
  outReport->fMountSiteZero = MountSiteIsZero(status);
  outReport->fSiteLatitude = site.fLatitude;
  outReport->fSiteLongitude = site.fLongitude;
  outReport->fSkipped = gSkipped;
  outReport->fHasPlace = status.fHasPlace;
  if (!status.fHasPlace) return;
  const double now = UtcJulianDateNow();
  GetTelescopeRaDec(&outReport->fRightAscension, &outReport->fDeclination);
  outReport->fDateRightAscension = status.fRightAscension;
  outReport->fDateDeclination = status.fDeclination;
  if (status.fFrame != kFrameOfDate) {
    ApparentFromJ2000(now, outReport->fRightAscension, outReport->fDeclination, &outReport->fDateRightAscension,
                      &outReport->fDateDeclination);
  }
  if (outReport->fHasHorizon) {
    HorizonFromJ2000(now, outReport->fRightAscension, outReport->fDeclination, site.fLatitude, site.fLongitude,
                     site.fElevationMetres, &outReport->fAzimuth, &outReport->fAltitude);
  }
  outReport->fHasTarget = gTarget.fKnown;
  outReport->fTargetRightAscension = gTarget.fRightAscension;
  outReport->fTargetDeclination = gTarget.fDeclination;
  outReport->fToGo = AngleBetween(outReport->fRightAscension, outReport->fDeclination, gTarget.fRightAscension,
                                  gTarget.fDeclination);
}
