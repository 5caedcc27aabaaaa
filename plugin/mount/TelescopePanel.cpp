// The telescope panel: a dialog template of the plug-in's resources with a window class
// of its own (so that no one takes it for a notice box), one window procedure that calls
// one handler per message, and its state in a struct reached from the window.
//
// A nudge moves the mount while it is held: a press of N, S, E or W (or an arrow key)
// starts the axis, and whatever ends the hold stops it: the release, the button losing
// the mouse or the focus, the panel losing the activation or closing, Stop, the
// connection closing. The buttons are subclassed for that, since a push button reports
// only the click that ends a press. The texts are set on the host's idle calls, at
// most four times a second while the panel is shown, and only where they changed:
// under Wine every look at a control's text, a child found by its id, a focus asked or
// a state set again is a request to the Wine server, so the panel keeps its controls'
// windows and what it last showed, and asks nothing of the system when nothing changed.
//
// The host's message loop knows nothing of the panel, so it would give it no Tab, no
// mnemonics and no arrows in its lists: while the panel exists, a hook on the host's
// thread's message queue hands the panel's keys to IsDialogMessage, as a dialog's own
// loop does, and leaves the host a message of nothing in their place.
#include "TelescopePanel.h"

#include <math.h>

#include "Controller.h"
#include "MountResources.h"
#include "MountSettings.h"
#include "NightColours.h"
#include "Text.h"
#include "TypedPlace.h"

namespace {

const double kRefreshSeconds = 0.25;
const double kPi = 3.141592653589793;
const double kRadiansPerHour = kPi / 12.0;
const double kRadiansPerDegree = kPi / 180.0;

struct Nudge {
  int fControl;
  UINT fKey;
  MountAxis fAxis;
  signed char fDirection;
  const char* fWord;
};
// East is left, as on the host's chart (north up, east left).
const Nudge kNudges[] = {
    {IDC_PANEL_NORTH, VK_UP, kAxisNorthSouth, 1, "north"},
    {IDC_PANEL_SOUTH, VK_DOWN, kAxisNorthSouth, -1, "south"},
    {IDC_PANEL_EAST, VK_LEFT, kAxisEastWest, 1, "east"},
    {IDC_PANEL_WEST, VK_RIGHT, kAxisEastWest, -1, "west"},
};

// The controls whose keys are the panel's: the buttons' arrows nudge, and Enter is Stop
// on all of them. The lists keep their arrows to change their choice, the place's edit
// its arrows to move in its text and its Enter for Go to.
const int kSubclassed[] = {IDC_PANEL_NORTH,  IDC_PANEL_SOUTH,  IDC_PANEL_EAST,   IDC_PANEL_WEST,
                           IDC_PANEL_STOP,   IDC_PANEL_TRACKING, IDC_PANEL_PARK, IDC_PANEL_UNPARK,
                           IDC_PANEL_GOTO,   IDC_PANEL_NIGHT,  IDC_PANEL_RATE,   IDC_PANEL_TRACK_RATE,
                           IDC_PANEL_PLACE_AXES};

// The place list's entries, by PlaceFrame, and what each reads.
struct PlaceAxes {
  const char* fName;
  TypedAxes fAxes;
};
const PlaceAxes kPlaceAxes[] = {
    {"J2000", kTypedRaDec},
    {"Of date", kTypedRaDec},
    {"Alt/Az", kTypedAltAz},
};

const int kShownChars = 256;
// The controls from the first id on: their windows, and the texts last set in them.
const int kFirstControl = IDC_PANEL_DEVICE;
const int kKeptControls = 32;

struct PanelState {
  signed char fHeld[2];  // by MountAxis: the direction held, 0 for none
  int fRatesListed;      // entries of the rate list, as last filled
  int fTrackRatesListed;
  double fLastRefresh;   // ClockSec; negative: due at the next idle call
  BoundedText fDevice;   // kept when the connection is lost
  HWND fItems[kKeptControls];
  unsigned char fShownKnown[kKeptControls];
  char fShown[kKeptControls][kShownChars];  // UTF-8
};

PanelState gState;
HWND gPanel = nullptr;
HHOOK gKeys = nullptr;

PanelState* StateOf(HWND inPanel) { return reinterpret_cast<PanelState*>(GetWindowLongPtrA(inPanel, GWLP_USERDATA)); }

// ---- Texts -------------------------------------------------------------------------------

// The control's window, found once.
HWND Item(HWND inPanel, int inControl) {
  PanelState* state = StateOf(inPanel);
  const int slot = inControl - kFirstControl;
  if (!state || slot < 0 || slot >= kKeptControls) return GetDlgItem(inPanel, inControl);
  if (!state->fItems[slot]) state->fItems[slot] = GetDlgItem(inPanel, inControl);
  return state->fItems[slot];
}

// inText is UTF-8, as the mount layer's texts are.
void SetTextIfChanged(HWND inPanel, int inControl, const char* inText) {
  PanelState* state = StateOf(inPanel);
  const int slot = inControl - kFirstControl;
  wchar_t text[kShownChars];
  WideFromUtf8(inText, text, kShownChars);
  if (!state || slot < 0 || slot >= kKeptControls) {
    wchar_t shown[kShownChars];
    GetDlgItemTextW(inPanel, inControl, shown, kShownChars);
    if (lstrcmpW(shown, text) != 0) SetDlgItemTextW(inPanel, inControl, text);
    return;
  }
  if (state->fShownKnown[slot] && SameText(state->fShown[slot], inText)) return;
  CopyBounded(state->fShown[slot], inText, kShownChars);
  state->fShownKnown[slot] = 1;
  SetWindowTextW(Item(inPanel, inControl), text);
}

// False when it was enabled and is no longer: the focus may have been on it.
bool EnableIfChanged(HWND inPanel, int inControl, bool inEnabled) {
  HWND item = Item(inPanel, inControl);
  if ((IsWindowEnabled(item) != FALSE) == inEnabled) return true;
  EnableWindow(item, inEnabled);
  return inEnabled;
}

void AppendTwoDigits(BoundedText* ioText, long inValue) {
  if (inValue < 10) TextAppend(ioText, "0");
  TextAppendLong(ioText, inValue);
}

// inValue (hours or degrees, not negative) as whole units and two sexagesimal places,
// the last with inDecimals (1 or 2) decimals: 5h35m17.30s, 5°23'28.0".
void AppendSexagesimal(BoundedText* ioText, double inValue, int inDecimals, const char* const inMarks[3]) {
  const long long scale = inDecimals == 2 ? 100 : 10;
  const long long steps = static_cast<long long>(floor(inValue * 3600.0 * scale + 0.5));
  TextAppendLong(ioText, static_cast<long>(steps / (3600 * scale)));
  TextAppend(ioText, inMarks[0]);
  AppendTwoDigits(ioText, static_cast<long>(steps / (60 * scale) % 60));
  TextAppend(ioText, inMarks[1]);
  AppendTwoDigits(ioText, static_cast<long>(steps / scale % 60));
  TextAppend(ioText, ".");
  if (inDecimals == 2) {
    AppendTwoDigits(ioText, static_cast<long>(steps % scale));
  } else {
    TextAppendLong(ioText, static_cast<long>(steps % scale));
  }
  TextAppend(ioText, inMarks[2]);
}

// Hundredths of a second of time (0.15").
void AppendHours(BoundedText* ioText, double inRadians) {
  static const char* const kMarks[3] = {"h", "m", "s"};
  double hours = fmod(inRadians / kRadiansPerHour, 24.0);
  if (hours < 0) hours += 24.0;
  if (hours >= 24.0 - 0.005 / 3600.0) hours = 0.0;  // would round to 24h
  AppendSexagesimal(ioText, hours, 2, kMarks);
}

// Tenths of an arcsecond, the sign when inSigned.
void AppendDegrees(BoundedText* ioText, double inRadians, bool inSigned) {
  static const char* const kMarks[3] = {"\xC2\xB0", "'", "\""};  // UTF-8
  const double degrees = inRadians / kRadiansPerDegree;
  if (inSigned) TextAppend(ioText, degrees < 0 ? "-" : "+");
  AppendSexagesimal(ioText, fabs(degrees), 1, kMarks);
}

void PlaceText(BoundedText* outText, bool inKnown, double inRightAscension, double inDeclination) {
  TextClear(outText);
  if (!inKnown) return TextAppend(outText, "-");
  TextAppend(outText, "RA ");
  AppendHours(outText, inRightAscension);
  TextAppend(outText, "  Dec ");
  AppendDegrees(outText, inDeclination, true);
}

void StateText(const PanelState& inState, const PanelReport& inReport, const MountStatus* inStatus,
               const MountClient* inMount, BoundedText* outText) {
  TextClear(outText);
  TextAppend(outText, "State: ");
  if (!inReport.fOpen) return TextAppend(outText, inReport.fLost ? "connection lost" : "not connected");
  for (const Nudge& nudge : kNudges) {
    if (inState.fHeld[nudge.fAxis] == nudge.fDirection) {
      TextAppend(outText, "moving ");
      TextAppend(outText, nudge.fWord);
      return;
    }
  }
  if (inStatus->fParked) return TextAppend(outText, "parked");
  if (inStatus->fParking) return TextAppend(outText, "parking");
  if (inStatus->fSlewing) return TextAppend(outText, "slewing");
  if (!inStatus->fTracking) return TextAppend(outText, "idle");
  TextAppend(outText, "tracking");
  if (inStatus->fTrackRate >= 0 && inStatus->fTrackRate < inMount->fTrackRateCount()) {
    TextAppend(outText, " (");
    TextAppend(outText, inMount->fTrackRateName(inStatus->fTrackRate));
    TextAppend(outText, ")");
  }
}

// "51.48° N, 0.01° W (Set Location)": the site in force and where it came from; or why none is.
void SiteText(const PanelReport& inReport, BoundedText* outText) {
  TextClear(outText);
  if (!inReport.fOpen) return TextAppend(outText, "-");
  if (inReport.fSiteSource == kSiteUnknown) {
    TextAppend(outText, inReport.fMountSiteZero ? "none: the mount's 0\xC2\xB0 N 0\xC2\xB0 E is taken for none; "
                                                   "use Set Location"
                                                 : "none known; use Set Location");
    return;
  }
  const double latitude = inReport.fSiteLatitude / kRadiansPerDegree;
  double longitude = fmod(inReport.fSiteLongitude / kRadiansPerDegree, 360.0);
  if (longitude > 180) longitude -= 360;
  if (longitude < -180) longitude += 360;
  TextAppendFixed(outText, fabs(latitude), 2);
  TextAppend(outText, latitude < 0 ? "\xC2\xB0 S, " : "\xC2\xB0 N, ");
  TextAppendFixed(outText, fabs(longitude), 2);
  TextAppend(outText, longitude < 0 ? "\xC2\xB0 W" : "\xC2\xB0 E");
  static const char* const kSources[] = {"", " (Set Location)", " (saved from a Set Location)", " (the mount's own)"};
  TextAppend(outText, kSources[inReport.fSiteSource]);
}

// The extras of Open that the mount does not take: one line, not a notice box.
void SkippedText(const PanelReport& inReport, BoundedText* outText) {
  TextClear(outText);
  if (!inReport.fOpen || !inReport.fSkipped) return;
  const bool both = inReport.fSkipped == (kSkippedDate | kSkippedSite);
  TextAppend(outText, both ? "Skipped, the mount does not take them: the date and the site."
                      : inReport.fSkipped == kSkippedDate ? "Skipped, the mount does not take it: the date."
                                                          : "Skipped, the mount does not take it: the site.");
}

// ---- The mount's lists -------------------------------------------------------------------

void FillList(HWND inList, int inCount, const char* (*inName)(int), int* ioListed) {
  if (*ioListed == inCount) return;
  SendMessageA(inList, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < inCount; ++i) {
    wchar_t name[kShownChars];
    WideFromUtf8(inName(i), name, kShownChars);
    SendMessageW(inList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  *ioListed = inCount;
}

int ChosenRate(HWND inPanel) {
  const LRESULT chosen = SendDlgItemMessageA(inPanel, IDC_PANEL_RATE, CB_GETCURSEL, 0, 0);
  return chosen == CB_ERR ? 0 : static_cast<int>(chosen);
}

// ---- Nudges ------------------------------------------------------------------------------

void StartNudge(HWND inPanel, const Nudge& inNudge) {
  PanelState* state = StateOf(inPanel);
  const MountClient* mount = PanelMount();
  if (!state || !mount || state->fHeld[inNudge.fAxis] == inNudge.fDirection) return;
  if (MountMoveAxis(inNudge.fAxis, inNudge.fDirection, ChosenRate(inPanel))) {
    state->fHeld[inNudge.fAxis] = inNudge.fDirection;
  }
  state->fLastRefresh = -1.0;
}

void StopAxis(HWND inPanel, MountAxis inAxis) {
  PanelState* state = StateOf(inPanel);
  if (!state || !state->fHeld[inAxis]) return;
  state->fHeld[inAxis] = 0;
  state->fLastRefresh = -1.0;
  if (PanelMount()) MountMoveAxis(inAxis, 0, ChosenRate(inPanel));
}

void StopAll(HWND inPanel) {
  StopAxis(inPanel, kAxisNorthSouth);
  StopAxis(inPanel, kAxisEastWest);
}

const Nudge* NudgeOfControl(int inControl) {
  for (const Nudge& nudge : kNudges) {
    if (nudge.fControl == inControl) return &nudge;
  }
  return nullptr;
}

const Nudge* NudgeOfKey(WPARAM inKey) {
  for (const Nudge& nudge : kNudges) {
    if (nudge.fKey == inKey) return &nudge;
  }
  return nullptr;
}

// Arrow keys: the first press starts (repeats are ignored), the release stops.
bool OnArrowKey(HWND inPanel, UINT inMessage, WPARAM inKey) {
  const Nudge* nudge = NudgeOfKey(inKey);
  if (!nudge) return false;
  if (inMessage == WM_KEYDOWN) {
    StartNudge(inPanel, *nudge);
  } else if (StateOf(inPanel) && StateOf(inPanel)->fHeld[nudge->fAxis] == nudge->fDirection) {
    StopAxis(inPanel, nudge->fAxis);
  }
  return true;
}

// Enter presses the default button, Stop, wherever the focus is on the panel but in the
// place's field (Go to there). By its id: the dialog manager makes a push button that
// Tab reaches the default for a while, and Enter must not press that one.
bool OnEnterKey(HWND inPanel, UINT inMessage, WPARAM inKey) {
  if (inKey != VK_RETURN) return false;
  if (inMessage != WM_KEYDOWN) return true;
  HWND stop = GetDlgItem(inPanel, IDC_PANEL_STOP);
  if (stop && IsWindowEnabled(stop)) {
    SendMessageA(inPanel, WM_COMMAND, MAKEWPARAM(IDC_PANEL_STOP, BN_CLICKED), reinterpret_cast<LPARAM>(stop));
  }
  return true;
}

bool IsList(int inControl) {
  return inControl == IDC_PANEL_RATE || inControl == IDC_PANEL_TRACK_RATE || inControl == IDC_PANEL_PLACE_AXES;
}

// The panel's controls: presses and releases of the nudge buttons, arrow keys on the
// buttons (a list's change its choice), and Enter, which is Stop on every one of them
// (an open list keeps it to choose): the dialog's own rule would press a button that
// has the focus instead.
LRESULT CALLBACK ControlProc(HWND inControl, UINT inMessage, WPARAM inWParam, LPARAM inLParam) {
  const WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(inControl, GWLP_USERDATA));
  HWND panel = GetParent(inControl);
  const bool list = IsList(GetDlgCtrlID(inControl));
  const bool open = list && SendMessageW(inControl, CB_GETDROPPEDSTATE, 0, 0);
  switch (inMessage) {
    case WM_GETDLGCODE: {
      LRESULT code = CallWindowProcW(original, inControl, inMessage, inWParam, inLParam);
      if (!list) code |= DLGC_WANTARROWS;
      const MSG* message = reinterpret_cast<const MSG*>(inLParam);
      if (!open && message && message->message == WM_KEYDOWN && message->wParam == VK_RETURN) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
      if (!open && ((!list && OnArrowKey(panel, inMessage, inWParam)) || OnEnterKey(panel, inMessage, inWParam))) return 0;
      break;
    default:
      break;
  }
  const LRESULT result = CallWindowProcW(original, inControl, inMessage, inWParam, inLParam);
  if (const Nudge* nudge = NudgeOfControl(GetDlgCtrlID(inControl))) {
    switch (inMessage) {
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
        StartNudge(panel, *nudge);
        break;
      case WM_LBUTTONUP:
      case WM_CAPTURECHANGED:
      case WM_KILLFOCUS:
        StopAxis(panel, nudge->fAxis);
        break;
      default:
        break;
    }
  }
  return result;
}

// The place's edit: Enter in it is Go to (the panel's default button is another's).
LRESULT CALLBACK PlaceProc(HWND inEdit, UINT inMessage, WPARAM inWParam, LPARAM inLParam) {
  const WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(inEdit, GWLP_USERDATA));
  const MSG* message = reinterpret_cast<const MSG*>(inLParam);
  switch (inMessage) {
    case WM_GETDLGCODE:
      if (message && message->message == WM_KEYDOWN && message->wParam == VK_RETURN) return DLGC_WANTALLKEYS;
      break;
    case WM_KEYDOWN:
      if (inWParam != VK_RETURN) break;
      SendMessageW(GetParent(inEdit), WM_COMMAND, MAKEWPARAM(IDC_PANEL_GOTO, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(GetParent(inEdit), IDC_PANEL_GOTO)));
      return 0;
    case WM_CHAR:
      if (inWParam == '\r') return 0;  // no beep for the Enter taken
      break;
    default:
      break;
  }
  return CallWindowProcW(original, inEdit, inMessage, inWParam, inLParam);
}

// The panel's keys, before the host's loop sees them.
LRESULT CALLBACK KeysHook(int inCode, WPARAM inRemoved, LPARAM inMessage) {
  MSG* message = reinterpret_cast<MSG*>(inMessage);
  if (inCode == HC_ACTION && inRemoved == PM_REMOVE && gPanel && message->message >= WM_KEYFIRST &&
      message->message <= WM_KEYLAST && (message->hwnd == gPanel || IsChild(gPanel, message->hwnd)) &&
      IsDialogMessageW(gPanel, message)) {
    message->message = WM_NULL;
  }
  return CallNextHookEx(gKeys, inCode, inRemoved, inMessage);
}

// ---- Handlers ----------------------------------------------------------------------------

void Refresh(HWND inPanel) {
  PanelState* state = StateOf(inPanel);
  if (!state) return;
  state->fLastRefresh = ClockSec();
  PanelReport report;
  ReportForPanel(&report);
  const MountClient* mount = PanelMount();
  const MountStatus* status = mount ? &mount->fStatus() : nullptr;
  MountCapabilities can = {};
  if (mount) {
    can = mount->fCapabilities();
    TextClear(&state->fDevice);
    mount->fDescribe(&state->fDevice);
    FillList(Item(inPanel, IDC_PANEL_RATE), mount->fRateCount(), mount->fRateName, &state->fRatesListed);
    FillList(Item(inPanel, IDC_PANEL_TRACK_RATE), mount->fTrackRateCount(), mount->fTrackRateName,
             &state->fTrackRatesListed);
  }
  SetTextIfChanged(inPanel, IDC_PANEL_DEVICE, state->fDevice.fText);
  BoundedText text;
  StateText(*state, report, status, mount, &text);
  SetTextIfChanged(inPanel, IDC_PANEL_STATE, text.fText);
  PlaceText(&text, report.fHasPlace, report.fRightAscension, report.fDeclination);
  SetTextIfChanged(inPanel, IDC_PANEL_J2000, text.fText);
  PlaceText(&text, report.fHasPlace, report.fDateRightAscension, report.fDateDeclination);
  SetTextIfChanged(inPanel, IDC_PANEL_OF_DATE, text.fText);
  TextClear(&text);
  if (report.fHasPlace && report.fHasHorizon) {
    TextAppend(&text, "Alt ");
    AppendDegrees(&text, report.fAltitude, true);
    TextAppend(&text, "  Az ");
    AppendDegrees(&text, report.fAzimuth, false);
  } else {
    TextAppend(&text, report.fHasPlace ? "no site known" : "-");
  }
  SetTextIfChanged(inPanel, IDC_PANEL_HORIZON, text.fText);
  PlaceText(&text, report.fHasTarget, report.fTargetRightAscension, report.fTargetDeclination);
  SetTextIfChanged(inPanel, IDC_PANEL_TARGET, text.fText);
  TextClear(&text);
  if (report.fHasTarget && report.fHasPlace) {
    AppendDegrees(&text, report.fToGo, false);
  } else {
    TextAppend(&text, "-");
  }
  SetTextIfChanged(inPanel, IDC_PANEL_TO_GO, text.fText);
  SiteText(report, &text);
  SetTextIfChanged(inPanel, IDC_PANEL_SITE, text.fText);
  SkippedText(report, &text);
  SetTextIfChanged(inPanel, IDC_PANEL_NOTE, text.fText);

  // What the mount can do now.
  // Parking is as good as parked for what may be asked, but unpark (a stop) stays open.
  const bool parked = status && (status->fParked || status->fParking);
  bool kept = true;  // no control greyed just now
  for (const Nudge& nudge : kNudges) kept &= EnableIfChanged(inPanel, nudge.fControl, can.fCanMoveAxis && !parked);
  kept &= EnableIfChanged(inPanel, IDC_PANEL_RATE, can.fCanMoveAxis && state->fRatesListed > 0);
  kept &= EnableIfChanged(inPanel, IDC_PANEL_STOP, mount != nullptr);
  kept &= EnableIfChanged(inPanel, IDC_PANEL_PARK, can.fCanPark && !parked);
  kept &= EnableIfChanged(inPanel, IDC_PANEL_UNPARK, can.fCanPark && parked);
  kept &= EnableIfChanged(inPanel, IDC_PANEL_TRACKING, can.fCanSetTracking && !parked);
  kept &= EnableIfChanged(inPanel, IDC_PANEL_TRACK_RATE, can.fCanSetTracking && state->fTrackRatesListed > 0);
  kept &= EnableIfChanged(inPanel, IDC_PANEL_GOTO, mount != nullptr && !parked);
  HWND tracking = Item(inPanel, IDC_PANEL_TRACKING);
  const WPARAM check = status && status->fTracking ? BST_CHECKED : BST_UNCHECKED;
  if (static_cast<WPARAM>(SendMessageA(tracking, BM_GETCHECK, 0, 0)) != check) SendMessageA(tracking, BM_SETCHECK, check, 0);
  HWND rates = Item(inPanel, IDC_PANEL_RATE);
  if (state->fRatesListed && SendMessageA(rates, CB_GETCURSEL, 0, 0) == CB_ERR) {
    SendMessageA(rates, CB_SETCURSEL, 0, 0);  // the slowest: a first press must not throw the mount
  }
  // A control greyed under the focus would leave the keys nowhere: Stop takes it.
  HWND focus = kept ? nullptr : GetFocus();
  if (focus && GetParent(focus) == inPanel && !IsWindowEnabled(focus)) SetFocus(Item(inPanel, IDC_PANEL_STOP));
  HWND trackRates = Item(inPanel, IDC_PANEL_TRACK_RATE);
  if (status && !SendMessageA(trackRates, CB_GETDROPPEDSTATE, 0, 0) &&
      SendMessageA(trackRates, CB_GETCURSEL, 0, 0) != status->fTrackRate) {
    SendMessageA(trackRates, CB_SETCURSEL, status->fTrackRate, 0);
  }
}

// The button offers the other mode.
void ShowNightChoice(HWND inPanel) { SetDlgItemTextA(inPanel, IDC_PANEL_NIGHT, NightColoursOn() ? "&Day" : "&Night"); }

// The other mode, for the panel at once and kept for the next time.
void SwitchNight(HWND inPanel) {
  SetNightColours(!NightColoursOn());
  ShowNightChoice(inPanel);
  RepaintNight(inPanel);
  static MountSettings settings;  // too large for the stack of a window procedure
  LoadMountSettings(&settings);
  settings.fNightMode = NightColoursOn();
  MountKeys keys = {};
  keys.fMount = kKeyNightMode;
  SaveMountSettings(&settings, keys);
}

// Go to: the typed place read in the chosen axes, or the line under it says what is wrong.
void GoToTyped(HWND inPanel) {
  wchar_t wide[kShownChars];
  GetDlgItemTextW(inPanel, IDC_PANEL_PLACE, wide, kShownChars);
  char typed[kShownChars * 3];
  Utf8FromWide(wide, typed, sizeof typed);
  LRESULT chosen = SendDlgItemMessageA(inPanel, IDC_PANEL_PLACE_AXES, CB_GETCURSEL, 0, 0);
  if (chosen < 0 || chosen > kPlaceAltAz) chosen = kPlaceJ2000;
  char problem[kShownChars];
  double first = 0, second = 0;
  const char* said = problem;
  if (ParseTypedPlace(typed, kPlaceAxes[chosen].fAxes, &first, &second, problem, sizeof problem)) {
    said = MountGoTo(static_cast<PlaceFrame>(chosen), first, second);
  }
  SetTextIfChanged(inPanel, IDC_PANEL_PLACE_PROBLEM, said ? said : "");
}

// Once per window: on WM_INITDIALOG where the system sends it to a dialog of a class
// of its own without a dialog procedure, else just after the creation.
BOOL OnInitDialog(HWND inPanel) {
  if (StateOf(inPanel)) return TRUE;
  gState = PanelState{};
  gState.fLastRefresh = -1.0;
  SetWindowLongPtrA(inPanel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&gState));
  for (int control : kSubclassed) {
    HWND child = Item(inPanel, control);
    // A Unicode procedure, so that the lists' UTF-16 names pass through unconverted.
    const LONG_PTR original = SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ControlProc));
    SetWindowLongPtrA(child, GWLP_USERDATA, original);
  }
  HWND place = GetDlgItem(inPanel, IDC_PANEL_PLACE);
  SetWindowLongPtrA(place, GWLP_USERDATA, SetWindowLongPtrW(place, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PlaceProc)));
  for (const PlaceAxes& axes : kPlaceAxes) {
    SendDlgItemMessageA(inPanel, IDC_PANEL_PLACE_AXES, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(axes.fName));
  }
  SendDlgItemMessageA(inPanel, IDC_PANEL_PLACE_AXES, CB_SETCURSEL, kPlaceJ2000, 0);
  NightControls(inPanel);
  ShowNightChoice(inPanel);
  Refresh(inPanel);
  return TRUE;
}

void OnCommand(HWND inPanel, int inControl, int inNotification) {
  const MountClient* mount = PanelMount();
  PanelState* state = StateOf(inPanel);
  if (state) state->fLastRefresh = -1.0;
  if (inControl == IDC_PANEL_NIGHT && inNotification == BN_CLICKED) return SwitchNight(inPanel);
  if (!mount) return;
  const MountStatus& status = mount->fStatus();
  if (inNotification == CBN_SELCHANGE && inControl == IDC_PANEL_TRACK_RATE) {
    const LRESULT chosen = SendDlgItemMessageA(inPanel, IDC_PANEL_TRACK_RATE, CB_GETCURSEL, 0, 0);
    if (chosen != CB_ERR) MountSetTrackRate(static_cast<int>(chosen));
    return;
  }
  if (inNotification != BN_CLICKED) return;
  switch (inControl) {
    case IDC_PANEL_STOP:
      StopAll(inPanel);
      MountAbort();
      break;
    case IDC_PANEL_PARK:
    case IDC_PANEL_UNPARK:
      StopAll(inPanel);
      MountPark(inControl == IDC_PANEL_PARK);
      break;
    case IDC_PANEL_TRACKING:
      MountSetTracking(!status.fTracking);
      break;
    case IDC_PANEL_GOTO:
      GoToTyped(inPanel);
      break;
    default:
      break;
  }
}

void OnKey(HWND inPanel, UINT inMessage, WPARAM inKey) {
  if (!OnArrowKey(inPanel, inMessage, inKey)) OnEnterKey(inPanel, inMessage, inKey);
}

void OnActivate(HWND inPanel, WPARAM inWParam) {
  if (LOWORD(inWParam) == WA_INACTIVE) StopAll(inPanel);
}

// Hidden (its owner minimised), the panel is not refreshed; shown again, it is at the
// next idle call.
void OnShowWindow(HWND inPanel, WPARAM inShown) {
  PanelState* state = StateOf(inPanel);
  if (state && inShown) state->fLastRefresh = -1.0;
}

void OnDestroy(HWND inPanel) {
  StopAll(inPanel);
  if (gKeys) UnhookWindowsHookEx(gKeys);
  gKeys = nullptr;
  SetWindowLongPtrA(inPanel, GWLP_USERDATA, 0);
  if (gPanel == inPanel) gPanel = nullptr;
}

LRESULT CALLBACK PanelProc(HWND inPanel, UINT inMessage, WPARAM inWParam, LPARAM inLParam) {
  LRESULT brush = 0;
  if (NightColour(inMessage, inWParam, &brush)) return brush;
  switch (inMessage) {
    case WM_INITDIALOG:
      return OnInitDialog(inPanel);
    case WM_COMMAND:
      OnCommand(inPanel, LOWORD(inWParam), HIWORD(inWParam));
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
      OnKey(inPanel, inMessage, inWParam);
      return 0;
    case WM_ACTIVATE:
      OnActivate(inPanel, inWParam);
      break;
    case WM_SHOWWINDOW:
      OnShowWindow(inPanel, inWParam);
      break;
    case WM_CLOSE:
      DestroyWindow(inPanel);
      return 0;
    case WM_DESTROY:
      OnDestroy(inPanel);
      break;
    default:
      break;
  }
  return DefDlgProcA(inPanel, inMessage, inWParam, inLParam);
}

void RegisterPanelClass() {
  WNDCLASSA windowClass = {};
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = PanelProc;
  windowClass.cbWndExtra = DLGWINDOWEXTRA;
  windowClass.hInstance = gDLLInstance;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = MOUNT_PANEL_CLASS;
  RegisterClassA(&windowClass);  // fails harmlessly once registered
}

// In the owner's top right-hand corner, clear of the middle of its view.
void PlaceBeside(HWND inPanel, HWND inOwner) {
  RECT owner, panel;
  if (!inOwner || !GetWindowRect(inOwner, &owner) || !GetWindowRect(inPanel, &panel)) return;
  const int width = panel.right - panel.left;
  const int margin = GetSystemMetrics(SM_CYCAPTION) * 2;
  int left = owner.right - width - margin / 2;
  if (left < owner.left) left = owner.left;
  SetWindowPos(inPanel, nullptr, left, owner.top + margin, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void ShowTelescopePanel() {
  if (!gPanel) {
    RegisterPanelClass();
    static MountSettings settings;  // the night mode kept, for a panel shown before Open
    LoadMountSettings(&settings);
    SetNightColours(settings.fNightMode);
    HWND front = GetActiveWindow();
    gPanel = CreateDialogParamA(gDLLInstance, MAKEINTRESOURCEA(IDD_MOUNT_PANEL), front, nullptr, 0);
    if (!gPanel) return;
    OnInitDialog(gPanel);
    PlaceBeside(gPanel, front);
    gKeys = SetWindowsHookExW(WH_GETMESSAGE, KeysHook, nullptr, GetCurrentThreadId());
  }
  Refresh(gPanel);
  ShowWindow(gPanel, SW_SHOW);
  SetForegroundWindow(gPanel);
}

void RefreshTelescopePanel() {
  if (!gPanel || !IsWindowVisible(gPanel)) return;
  const PanelState* state = StateOf(gPanel);
  if (state && state->fLastRefresh >= 0 && ClockSec() - state->fLastRefresh < kRefreshSeconds) return;
  Refresh(gPanel);
}

void StopPanelMotion() {
  if (gPanel) StopAll(gPanel);
}

void StopPanelAxis(MountAxis inAxis) {
  if (gPanel) StopAxis(gPanel, inAxis);
}

void PanelConnectionLost() {
  if (!gPanel) return;
  PanelState* state = StateOf(gPanel);
  if (state) state->fHeld[0] = state->fHeld[1] = 0;
  Refresh(gPanel);
}

void DestroyTelescopePanel() {
  if (gPanel) DestroyWindow(gPanel);
  gPanel = nullptr;
  UnregisterClassA(MOUNT_PANEL_CLASS, gDLLInstance);
}
