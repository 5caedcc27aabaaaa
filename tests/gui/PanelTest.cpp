// The telescope panel of TelescopeMount.plug against the INDI server's telescope
// simulator (indi_harness.py), driven with real input (SendInput) and read back from
// its controls' texts; the mount is read with indi_getprop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include "IndiTestHost.h"
#include "MountResources.h"

// The UTC of TelescopeMountTestClock.plug (IndiWindowTest.cpp).
extern double gUtcJulianDate;

namespace {

const char kDevice[] = "Telescope Simulator";
// The entries of the panel's list of what a typed place is.
enum PlaceFrame { kPlaceJ2000, kPlaceOfDate, kPlaceAltAz };
const double kHour = 0.26179938779914941;  // radians
const double kDegree = 0.017453292519943295;
const double kRate2x = 0.5;  // degrees a second: the simulator's "2x"
const char kSite[] = "SiteLatitudeDegrees=51.5\nSiteLongitudeDegrees=0\n";

double Number(const std::string& name) { return std::atof(Property(name).c_str()); }

class PanelTest : public IndiTest {
 protected:
  // Opens with the site kept from an earlier session; the panel shows on Open.
  void OpenWithPanel(const std::string& mount = kSite) {
    IndiIni ini;
    ini.mount = mount;
    LoadWith(ini);
    Op(op_TelescopeOpen);
    ASSERT_TRUE(Opened());
    panel_ = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
    ASSERT_TRUE(panel_) << "no panel after Open";
    ASSERT_TRUE(Pump([&] { return Text(IDC_PANEL_STATE).find("State: ") == 0 && IsWindowEnabled(Item(IDC_PANEL_NORTH)); },
                     5.0));
  }
  // Idle calls on the host's beat, the panel's messages handled between them.
  bool Pump(const std::function<bool()>& done, double seconds) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
      PEvent event = {};
      Op(op_Idle, &event);
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
      if (done()) return true;
      if (GetTickCount64() > deadline) return false;
      Sleep(10);
    }
  }
  void Wait(double seconds) { Pump([] { return false; }, seconds); }
  HWND Item(int id) { return GetDlgItem(panel_, id); }
  // UTF-8, as the panel was given it.
  std::string Text(int id) {
    wchar_t wide[256] = {};
    GetDlgItemTextW(panel_, id, wide, 256);
    char text[512] = {};
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return text;
  }

  // The panel in front, as after a click on it.
  void Activate() {
    SetForegroundWindow(panel_);
    ASSERT_TRUE(Pump([&] { return GetForegroundWindow() == panel_; }, 5.0));
  }
  void Mouse(int id, DWORD flag) {
    RECT rect;
    GetWindowRect(Item(id), &rect);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input[2] = {};
    const DWORD flags[2] = {MOUSEEVENTF_MOVE, flag};
    for (int i = 0; i < 2; ++i) {
      input[i].type = INPUT_MOUSE;
      input[i].mi.dx = ((rect.left + rect.right) / 2 * 65535 + width / 2) / (width - 1);
      input[i].mi.dy = ((rect.top + rect.bottom) / 2 * 65535 + height / 2) / (height - 1);
      input[i].mi.dwFlags = flags[i] | MOUSEEVENTF_ABSOLUTE;
    }
    ASSERT_EQ(SendInput(2, input, sizeof(INPUT)), 2u);
  }
  void Key(WORD key, bool down) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = KEYEVENTF_EXTENDEDKEY | (down ? 0 : KEYEVENTF_KEYUP);
    ASSERT_EQ(SendInput(1, &input, sizeof(INPUT)), 1u);
  }
  // A key pressed and let go, with inHeld (Alt...) held around it, if any.
  void Tap(WORD key, WORD held = 0) {
    if (held) Key(held, true);
    Key(key, true);
    Key(key, false);
    if (held) Key(held, false);
    Wait(0.15);
  }
  int Focused() { return GetDlgCtrlID(GetFocus()); }
  // Typed into a field: UTF-8, as Text reads it.
  void Type(int id, const char* text) {
    wchar_t wide[256] = {};
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 256);
    SetDlgItemTextW(panel_, id, wide);
  }
  void Click(int id) {
    Activate();
    Mouse(id, MOUSEEVENTF_LEFTDOWN);
    Wait(0.1);
    Mouse(id, MOUSEEVENTF_LEFTUP);
    Wait(0.2);
  }
  void ChooseRate(int list, const char* name) {
    const LRESULT index = SendMessageA(Item(list), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name));
    ASSERT_NE(index, CB_ERR) << name;
    SendMessageA(Item(list), CB_SETCURSEL, index, 0);
    SendMessageA(panel_, WM_COMMAND, MAKEWPARAM(list, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Item(list)));
  }
  // Synched two hours west of the meridian at Dec +30, tracking: the simulator's pier
  // side there moves north as north, whatever the hour.
  void SynchWestOfTheMeridian() {
    const double lst = std::atof(Control("sidereal 0").c_str());
    PTelescopeTarget target = {};
    target.fRightAscension = lst - 2 * kHour;
    target.fDeclination = 30 * kDegree;
    Op(op_TelescopeSync, &target);
    ASSERT_TRUE(Pump([] { return Property("TELESCOPE_TRACK_STATE.TRACK_ON") == "On"; }, 5.0));
    ASSERT_TRUE(Pump([] { return Property("TELESCOPE_PIER_SIDE.PIER_EAST") == "On"; }, 5.0));
  }

  HWND panel_ = nullptr;
};

// Held about 2 s, by the button and by the arrow key: Dec moves by the rate times the
// time held, the state line says so meanwhile, and the motion stops on release.
TEST_F(PanelTest, ANudgeNorthHeldMovesDecByTheRateTimesTheTimeAndStopsOnRelease) {
  OpenWithPanel();
  SynchWestOfTheMeridian();
  ChooseRate(IDC_PANEL_RATE, "2x");
  struct Case {
    const char* name;
    bool key;
  };
  for (const Case& c : {Case{"button N", false}, Case{"up arrow", true}}) {
    SCOPED_TRACE(c.name);
    Activate();
    if (c.key) SetFocus(Item(IDC_PANEL_STOP));
    const double before = Number("EQUATORIAL_EOD_COORD.DEC");
    const ULONGLONG pressed = GetTickCount64();
    if (c.key) {
      Key(VK_UP, true);
    } else {
      Mouse(IDC_PANEL_NORTH, MOUSEEVENTF_LEFTDOWN);
    }
    EXPECT_TRUE(Pump([&] { return Text(IDC_PANEL_STATE) == "State: moving north"; }, 1.0)) << Text(IDC_PANEL_STATE);
    EXPECT_EQ(Property("TELESCOPE_MOTION_NS.MOTION_NORTH"), "On");
    Pump([&] { return GetTickCount64() - pressed >= 2000; }, 3.0);
    if (c.key) {
      Key(VK_UP, false);
    } else {
      Mouse(IDC_PANEL_NORTH, MOUSEEVENTF_LEFTUP);
    }
    const double held = (GetTickCount64() - pressed) / 1000.0;
    EXPECT_TRUE(Pump([] { return Property("TELESCOPE_MOTION_NS.MOTION_NORTH") == "Off"; }, 2.0));
    Wait(0.5);
    const double after = Number("EQUATORIAL_EOD_COORD.DEC");
    EXPECT_NEAR(after - before, kRate2x * held, 0.15 * kRate2x * held) << "held " << held << " s";
    Wait(1.0);
    EXPECT_NEAR(Number("EQUATORIAL_EOD_COORD.DEC"), after, 1.0 / 3600) << "still moving after the release";
    EXPECT_NE(Text(IDC_PANEL_STATE), "State: moving north");
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// A hold of the up arrow that is not let go: each other way a hold ends stops the
// mount (the last closes the panel).
TEST_F(PanelTest, ClosingThePanelLosingTheFocusAndStopEachEndANudge) {
  OpenWithPanel();
  SynchWestOfTheMeridian();
  HWND other = CreateWindowExA(0, "STATIC", "another window", WS_POPUP | WS_VISIBLE, 0, 0, 120, 40, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_TRUE(other);
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"Stop clicked", [&] {
         Mouse(IDC_PANEL_STOP, MOUSEEVENTF_LEFTDOWN);
         Mouse(IDC_PANEL_STOP, MOUSEEVENTF_LEFTUP);
       }},
      {"another window activated", [&] { SetForegroundWindow(other); }},
      {"panel closed with Alt+F4", [&] {
         Key(VK_MENU, true);
         Key(VK_F4, true);
         Key(VK_F4, false);
         Key(VK_MENU, false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Activate();
    SetFocus(Item(IDC_PANEL_EAST));
    Key(VK_UP, true);
    ASSERT_TRUE(Pump([] { return Property("TELESCOPE_MOTION_NS.MOTION_NORTH") == "On"; }, 2.0));
    c.end();
    EXPECT_TRUE(Pump([] { return Property("TELESCOPE_MOTION_NS.MOTION_NORTH") == "Off"; }, 2.0));
    Key(VK_UP, false);
    Wait(0.3);
  }
  EXPECT_FALSE(IsWindow(panel_)) << "Alt+F4 left the panel open";
  DestroyWindow(other);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// The panel's RA/Dec, of date and J2000, against the mount's report once it tracks;
// none of it refreshed while the panel is hidden.
TEST_F(PanelTest, ThePanelsNumbersAgreeWithTheMountsReportedPlaceAndWaitWhileHidden) {
  OpenWithPanel();
  SynchWestOfTheMeridian();
  Wait(1.0);
  double ra = 0, dec = 0, mountRa = 0, mountDec = 0;
  ASSERT_TRUE(ReadPanelPlace(Text(IDC_PANEL_OF_DATE), &ra, &dec)) << Text(IDC_PANEL_OF_DATE);
  EXPECT_LT(ArcsecondsBetween(ra, dec, Number("EQUATORIAL_EOD_COORD.RA") * kHour, Number("EQUATORIAL_EOD_COORD.DEC") * kDegree),
            1.0);
  ASSERT_TRUE(ReadPanelPlace(Text(IDC_PANEL_J2000), &ra, &dec)) << Text(IDC_PANEL_J2000);
  std::sscanf(Control("mount-j2000").c_str(), "%lf %lf", &mountRa, &mountDec);
  EXPECT_LT(ArcsecondsBetween(ra, dec, mountRa, mountDec), 1.0);
  // Altitude and azimuth at the kept site, by ERFA in Python; the panel's are at most
  // a refresh (0.25 s, under 4") old.
  int altD = 0, altM = 0, azD = 0, azM = 0;
  double altS = 0, azS = 0, azimuth = 0, altitude = 0;
  char sign = 0;
  const std::string horizon = Text(IDC_PANEL_HORIZON);
  ASSERT_EQ(std::sscanf(horizon.c_str(), "Alt %c%d\xC2\xB0%d'%lf\" Az %d\xC2\xB0%d'%lf\"", &sign, &altD, &altM, &altS,
                        &azD, &azM, &azS), 7) << horizon;
  std::sscanf(Control("horizon " + std::to_string(mountRa) + " " + std::to_string(mountDec) + " " +
                      std::to_string(51.5 * kDegree) + " 0").c_str(), "%lf %lf", &azimuth, &altitude);
  const double panelAltitude = (sign == '-' ? -1 : 1) * (altD + altM / 60.0 + altS / 3600.0) * kDegree;
  const double panelAzimuth = (azD + azM / 60.0 + azS / 3600.0) * kDegree;
  EXPECT_LT(ArcsecondsBetween(panelAzimuth, panelAltitude, azimuth, altitude), 10.0) << horizon;
  EXPECT_EQ(Text(IDC_PANEL_STATE), "State: tracking (Sidereal)");
  EXPECT_EQ(Text(IDC_PANEL_DEVICE).find("the telescope \"Telescope Simulator\""), 0u) << Text(IDC_PANEL_DEVICE);
  EXPECT_EQ(Text(IDC_PANEL_HORIZON).find("Alt +"), 0u) << Text(IDC_PANEL_HORIZON);

  // The horizon's line moves with the sky at every refresh: hidden (its owner
  // minimised), the panel is left as it was; shown again, it is brought up to date.
  const std::string shown = Text(IDC_PANEL_HORIZON);
  ASSERT_TRUE(Pump([&] { return Text(IDC_PANEL_HORIZON) != shown; }, 2.0)) << "the horizon's line stood still";
  ShowWindow(panel_, SW_HIDE);
  const std::string hidden = Text(IDC_PANEL_HORIZON);
  Wait(1.0);
  EXPECT_EQ(Text(IDC_PANEL_HORIZON), hidden) << "refreshed while hidden";
  ShowWindow(panel_, SW_SHOWNOACTIVATE);
  EXPECT_TRUE(Pump([&] { return Text(IDC_PANEL_HORIZON) != hidden; }, 0.2)) << "not refreshed when shown again";
}

// Park: the state line says parked, a slew is refused with its notice and never sent;
// Unpark: the slew goes to the mount.
TEST_F(PanelTest, ParkRefusesSlewsAndUnparkLetsThemThrough) {
  OpenWithPanel();
  SynchWestOfTheMeridian();
  // Parked a few degrees from where it stands: "parking" while the mount drives there
  // (the park switch already on), "parked" only once it is.
  const double ha = 2.0, dec = 5.0;
  ASSERT_EQ(Control("setprop " + std::string(kDevice) + ".TELESCOPE_PARK_POSITION.PARK_HA;PARK_DEC=" +
                    std::to_string(ha) + ";" + std::to_string(dec)), "ok");
  Click(IDC_PANEL_PARK);
  ASSERT_TRUE(Pump([&] { return Text(IDC_PANEL_STATE).find("park") != std::string::npos; }, 10.0))
      << Text(IDC_PANEL_STATE);
  EXPECT_EQ(Text(IDC_PANEL_STATE), "State: parking");
  EXPECT_GT(Number("EQUATORIAL_EOD_COORD.DEC") - dec, 1.0);
  ASSERT_TRUE(Pump([&] { return Text(IDC_PANEL_STATE) == "State: parked"; }, 30.0)) << Text(IDC_PANEL_STATE);
  EXPECT_NEAR(Number("EQUATORIAL_EOD_COORD.DEC"), dec, 0.1);
  EXPECT_EQ(Property("TELESCOPE_PARK.PARK"), "On");
  EXPECT_FALSE(IsWindowEnabled(Item(IDC_PANEL_NORTH)));
  const std::string targetBefore = Property("TARGET_EOD_COORD.DEC");
  PTelescopeTarget target = {};
  target.fRightAscension = std::atof(Control("sidereal 0").c_str());
  target.fDeclination = 60 * kDegree;
  Op(op_TelescopeSlew, &target);
  std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("parked"), std::string::npos) << texts[0];
  Wait(0.5);
  EXPECT_EQ(Property("TARGET_EOD_COORD.DEC"), targetBefore);

  Click(IDC_PANEL_UNPARK);
  ASSERT_TRUE(Pump([&] { return Property("TELESCOPE_PARK.UNPARK") == "On" && Text(IDC_PANEL_STATE) != "State: parked"; },
                   10.0)) << Text(IDC_PANEL_STATE);
  Op(op_TelescopeSlew, &target);
  EXPECT_TRUE(Pump([] { return std::fabs(Number("TARGET_EOD_COORD.DEC") - 60) < 0.5; }, 5.0));
  EXPECT_TRUE(Pump([&] { return Text(IDC_PANEL_TARGET).find("Dec +60") != std::string::npos; }, 2.0))
      << Text(IDC_PANEL_TARGET);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// A goto stopped, overridden by a nudge or by the park leaves no target to read as still
// pending.
TEST_F(PanelTest, StopAndANudgeMidGotoClearTheTargetAndWhatIsToGo) {
  OpenWithPanel();
  SynchWestOfTheMeridian();
  struct Case {
    const char* name;
    int control;
    double seconds;  // held
  };
  // Park last: the mount is sent to its park, and stays there.
  for (const Case& c : {Case{"Stop", IDC_PANEL_STOP, 0.1}, Case{"a nudge north", IDC_PANEL_NORTH, 0.5},
                        Case{"Park", IDC_PANEL_PARK, 0.1}}) {
    SCOPED_TRACE(c.name);
    PTelescopeTarget target = {};
    target.fRightAscension = std::atof(Control("sidereal 0").c_str()) - 2 * kHour;
    target.fDeclination = 75 * kDegree;
    Op(op_TelescopeSlew, &target);
    ASSERT_TRUE(Pump([&] { return Text(IDC_PANEL_TARGET).find("Dec +75") != std::string::npos; }, 2.0))
        << Text(IDC_PANEL_TARGET);
    EXPECT_NE(Text(IDC_PANEL_TO_GO), "-");
    Activate();
    Mouse(c.control, MOUSEEVENTF_LEFTDOWN);
    Wait(c.seconds);
    Mouse(c.control, MOUSEEVENTF_LEFTUP);
    EXPECT_TRUE(Pump([&] { return Text(IDC_PANEL_TARGET) == "-" && Text(IDC_PANEL_TO_GO) == "-"; }, 2.0))
        << Text(IDC_PANEL_TARGET) << " / " << Text(IDC_PANEL_TO_GO);
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// The check box switches the mount's tracking; the list its rate.
TEST_F(PanelTest, TrackingOffAndOnAndItsRateReachTheMount) {
  OpenWithPanel();
  SynchWestOfTheMeridian();
  ASSERT_TRUE(Pump([&] { return IsDlgButtonChecked(panel_, IDC_PANEL_TRACKING) == BST_CHECKED; }, 2.0));
  Click(IDC_PANEL_TRACKING);
  EXPECT_TRUE(Pump([] { return Property("TELESCOPE_TRACK_STATE.TRACK_OFF") == "On"; }, 5.0));
  EXPECT_TRUE(Pump([&] { return Text(IDC_PANEL_STATE) == "State: idle"; }, 2.0)) << Text(IDC_PANEL_STATE);
  EXPECT_EQ(IsDlgButtonChecked(panel_, IDC_PANEL_TRACKING), BST_UNCHECKED);
  Click(IDC_PANEL_TRACKING);
  EXPECT_TRUE(Pump([] { return Property("TELESCOPE_TRACK_STATE.TRACK_ON") == "On"; }, 5.0));
  ChooseRate(IDC_PANEL_TRACK_RATE, "Lunar");
  EXPECT_TRUE(Pump([] { return Property("TELESCOPE_TRACK_MODE.TRACK_LUNAR") == "On"; }, 5.0));
  EXPECT_TRUE(Pump([&] { return Text(IDC_PANEL_STATE) == "State: tracking (Lunar)"; }, 2.0)) << Text(IDC_PANEL_STATE);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// The server goes away while N is held: one notice, the state line says so, the
// nudges are disabled, and the release sends nothing.
TEST_F(PanelTest, LosingTheServerWhileANudgeIsHeldStopsWithTheConnectionLost) {
  OpenWithPanel();
  SynchWestOfTheMeridian();
  Activate();
  Mouse(IDC_PANEL_NORTH, MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(Pump([&] { return Text(IDC_PANEL_STATE) == "State: moving north"; }, 2.0)) << Text(IDC_PANEL_STATE);
  ASSERT_EQ(Control("stop"), "stopped");
  EXPECT_TRUE(Pump([&] { return !Opened(); }, 5.0));
  Mouse(IDC_PANEL_NORTH, MOUSEEVENTF_LEFTUP);
  Wait(0.3);
  EXPECT_EQ(Text(IDC_PANEL_STATE), "State: connection lost");
  EXPECT_FALSE(IsWindowEnabled(Item(IDC_PANEL_NORTH)));
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("connection was lost"), std::string::npos) << texts[0];
  // Open again: the panel comes back to life, and nothing moves.
  ASSERT_EQ(Control("start"), "started");
  Op(op_TelescopeOpen);
  ASSERT_TRUE(Opened());
  EXPECT_TRUE(Pump([&] { return Text(IDC_PANEL_STATE) != "State: connection lost"; }, 3.0));
  EXPECT_EQ(Property("TELESCOPE_MOTION_NS.MOTION_NORTH"), "Off");
}

// The host's loop knows nothing of the panel (this test's loop is such a host's): Tab
// moves the focus through every control, the rate list's arrows change the rate and
// move nothing, and a mnemonic reaches the mount.
TEST_F(PanelTest, TabArrowsAndMnemonicsWorkUnderTheHostsOwnLoop) {
  OpenWithPanel();
  SynchWestOfTheMeridian();
  EXPECT_EQ(MnemonicProblems({panel_}, {IDC_PANEL_NORTH, IDC_PANEL_SOUTH, IDC_PANEL_EAST, IDC_PANEL_WEST}),
            std::vector<std::string>{});
  Activate();
  SetFocus(Item(IDC_PANEL_STOP));
  std::set<int> reached;
  for (int i = 0; i < 16; ++i) {
    const HWND before = GetFocus();
    Tap(VK_TAB);
    Pump([&] { return GetFocus() != before; }, 2.0);
    reached.insert(Focused());
  }
  for (int id : {IDC_PANEL_NORTH, IDC_PANEL_RATE, IDC_PANEL_TRACKING, IDC_PANEL_TRACK_RATE, IDC_PANEL_PARK,
                 IDC_PANEL_PLACE, IDC_PANEL_PLACE_AXES, IDC_PANEL_GOTO, IDC_PANEL_NIGHT}) {
    EXPECT_EQ(reached.count(id), 1u) << "Tab never reached control " << id;
  }
  Tap('R', VK_MENU);
  ASSERT_TRUE(Pump([&] { return Focused() == IDC_PANEL_RATE; }, 2.0)) << Focused();
  const LRESULT rate = SendMessageA(Item(IDC_PANEL_RATE), CB_GETCURSEL, 0, 0);
  Key(VK_DOWN, true);
  EXPECT_TRUE(Pump([&] { return SendMessageA(Item(IDC_PANEL_RATE), CB_GETCURSEL, 0, 0) == rate + 1; }, 2.0));
  EXPECT_NE(Text(IDC_PANEL_STATE), "State: moving south");
  Key(VK_DOWN, false);
  Tap('T', VK_MENU);
  EXPECT_TRUE(Pump([] { return Property("TELESCOPE_TRACK_STATE.TRACK_OFF") == "On"; }, 5.0));
  Tap('T', VK_MENU);
  EXPECT_TRUE(Pump([] { return Property("TELESCOPE_TRACK_STATE.TRACK_ON") == "On"; }, 5.0));
  // Enter is Stop wherever the focus is, not the button that Tab gave it to (which a
  // dialog's own rule would press).
  for (int i = 0; i < 16 && Focused() != IDC_PANEL_PARK; ++i) {
    const HWND before = GetFocus();
    Tap(VK_TAB);
    Pump([&] { return GetFocus() != before; }, 2.0);
  }
  ASSERT_EQ(Focused(), IDC_PANEL_PARK);
  Tap(VK_RETURN);
  Wait(0.5);
  EXPECT_EQ(Property("TELESCOPE_PARK.PARK"), "Off") << "Enter pressed Park";
  // The arrows still nudge from a button.
  Key(VK_RIGHT, true);
  EXPECT_TRUE(Pump([] { return Property("TELESCOPE_MOTION_WE.MOTION_WEST") == "On"; }, 2.0));
  Key(VK_RIGHT, false);
  EXPECT_TRUE(Pump([] { return Property("TELESCOPE_MOTION_WE.MOTION_WEST") == "Off"; }, 2.0));
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// A place typed in each of the list's frames reaches the mount as the host's slew to the
// same place does, through the same frame crossing and horizon limit; what cannot be
// read is said under it and nothing is sent. The plug-in's clock stands still, so that
// the place of date and at the site are those of one instant.
TEST_F(PanelTest, ATypedPlaceIsSentAsTheSkysSlewToTheSamePlaceIs) {
  build_ = "TelescopeMountTestClock.plug";
  gUtcJulianDate = 2461397.375;  // 2026-12-22 21:00 UTC: M42 is up at 51.5 N, 0 E
  OpenWithPanel(std::string(kSite) + "SendClockAndSiteOnOpen=0\n");
  const double ra = (5 + 35 / 60.0 + 17.3 / 3600) * kHour, dec = -(5 + 23 / 60.0 + 28 / 3600.0) * kDegree;
  auto sent = [] { return std::make_pair(Number("TARGET_EOD_COORD.RA") * kHour, Number("TARGET_EOD_COORD.DEC") * kDegree); };
  // Each case starts from a slew elsewhere, so that the mount's target moves to it.
  auto slewFromTheSky = [&](double toRa, double toDec) {
    PTelescopeTarget target = {};
    target.fRightAscension = toRa;
    target.fDeclination = toDec;
    Op(op_TelescopeSlew, &target);
    ASSERT_TRUE(Pump([&] { return std::fabs(sent().second - toDec) < 0.1 * kDegree; }, 5.0));
  };
  slewFromTheSky(ra, dec);
  Wait(0.3);
  const std::pair<double, double> sky = sent();
  char ofDate[64], altAz[64];
  std::snprintf(ofDate, sizeof ofDate, "%.9f %.9f", sky.first / kHour, sky.second / kDegree);
  double azimuth = 0, altitude = 0;
  ReadPair(Control("horizon-at " + std::to_string(gUtcJulianDate) + " " + std::to_string(ra) + " " +
                   std::to_string(dec) + " " + std::to_string(51.5 * kDegree) + " 0"), &azimuth, &altitude);
  std::snprintf(altAz, sizeof altAz, "%.9f, %.9f", altitude / kDegree, azimuth / kDegree);
  struct Case {
    const char* typed;
    PlaceFrame frame;
    bool enter;  // Enter in the field, else Alt+G
  };
  for (const Case& c : {Case{"5h35m17.3s -5\xC2\xB0" "23'28\"", kPlaceJ2000, true}, Case{ofDate, kPlaceOfDate, false},
                        Case{altAz, kPlaceAltAz, false}}) {
    SCOPED_TRACE(c.typed);
    slewFromTheSky(ra, dec + 10 * kDegree);
    SendMessageA(Item(IDC_PANEL_PLACE_AXES), CB_SETCURSEL, c.frame, 0);
    Type(IDC_PANEL_PLACE, c.typed);
    Activate();
    SetFocus(Item(IDC_PANEL_PLACE));
    Tap(c.enter ? VK_RETURN : 'G', c.enter ? 0 : VK_MENU);
    ASSERT_TRUE(Pump([&] { return std::fabs(sent().second - sky.second) < 0.1 * kDegree; }, 5.0))
        << Text(IDC_PANEL_PLACE_PROBLEM);
    Wait(0.3);
    EXPECT_LT(ArcsecondsBetween(sent().first, sent().second, sky.first, sky.second), 1.0);
    EXPECT_EQ(Text(IDC_PANEL_PLACE_PROBLEM), "");
    EXPECT_EQ(Text(IDC_PANEL_TARGET).substr(0, 11), "RA 5h35m17.") << Text(IDC_PANEL_TARGET);
  }
  // Not read: said, and nothing sent. Below the limit: the sky's own notice.
  SendMessageA(Item(IDC_PANEL_PLACE_AXES), CB_SETCURSEL, kPlaceJ2000, 0);
  Type(IDC_PANEL_PLACE, "25 0");
  SendMessageA(Item(IDC_PANEL_GOTO), BM_CLICK, 0, 0);
  EXPECT_NE(Text(IDC_PANEL_PLACE_PROBLEM).find("RA must be from 0h to below 24h"), std::string::npos)
      << Text(IDC_PANEL_PLACE_PROBLEM);
  SendMessageA(Item(IDC_PANEL_PLACE_AXES), CB_SETCURSEL, kPlaceAltAz, 0);
  Type(IDC_PANEL_PLACE, "-20 180");
  SendMessageA(Item(IDC_PANEL_GOTO), BM_CLICK, 0, 0);
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("below the horizon limit"), std::string::npos) << texts[0];
  Wait(0.5);
  EXPECT_LT(ArcsecondsBetween(sent().first, sent().second, sky.first, sky.second), 1.0) << "a refused place was sent";
}

// Unloaded without Close: the panel goes with the library, and the messages that
// follow find no window whose procedure is gone.
TEST_F(PanelTest, UnloadingWithThePanelOpenLeavesNoWindowBehind) {
  OpenWithPanel();
  plugin_.Unload();
  EXPECT_FALSE(IsWindow(panel_));
  EXPECT_FALSE(OwnWindow(MOUNT_PANEL_CLASS, nullptr));
  MSG message;
  for (int i = 0; i < 20; ++i) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(10);
  }
}

}  // namespace
