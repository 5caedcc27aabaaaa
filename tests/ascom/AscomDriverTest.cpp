// The ASCOM client against the tests' COM driver, as a local server and in-process:
// the members each command calls and their units, and each way a driver misbehaves,
// which must give one notice in the driver's words and never hold the host's thread.
#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "AscomTestHost.h"
#include "Coordinates.h"
#include "MountResources.h"
#include "WideText.h"

namespace {

const double kM42Ra = (5 + 35 / 60.0 + 17.3 / 3600) * kHour;
const double kM42Dec = -(5 + 23 / 60.0 + 28 / 3600.0) * kDegree;

double UtcJulianDate() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime) / 864e9 + 2305813.5;
}

// The numbers after a log line's member: "CALL SlewToCoordinatesAsync 5.6 -5.3".
std::vector<double> Numbers(const std::string& inLine) {
  std::vector<double> numbers;
  std::istringstream in(inLine);
  std::string word;
  in >> word >> word;
  while (in >> word) numbers.push_back(std::atof(word.c_str() + (word.compare(0, 5, "date:") == 0 ? 5 : 0)));
  return numbers;
}

// inExpected in order in inCalls, other lines between them allowed; the first missing one, or "".
std::string MissingInOrder(const std::vector<std::string>& inCalls, const std::vector<std::string>& inExpected) {
  size_t at = 0;
  for (const std::string& expected : inExpected) {
    while (at < inCalls.size() && inCalls[at] != expected) ++at;
    if (at == inCalls.size()) return expected;
    ++at;
  }
  return "";
}

std::string BuildName(const ::testing::TestParamInfo<DriverBuild>& inInfo) {
  return inInfo.param == kLocalServer ? "LocalServer" : "InProcess";
}

}  // namespace

// Open reads what the mount is and can do, connecting it as its interface version
// says; Close disconnects what Open connected and releases the driver.
TEST_P(AscomBuildTest, OpenConnectsAsTheInterfaceVersionSaysAndCloseDisconnects) {
  const std::vector<std::string> kMoves = {"GET CanMoveAxis 0", "GET CanMoveAxis 1", "GET AxisRates 0", "GET TrackingRates"};
  const struct {
    const char* fMode;
    std::vector<std::string> fConnect;
    std::vector<std::string> fMoves;  // a V2 driver lacks CanMoveAxis: the rest is not asked
    std::vector<std::string> fClose;
  } kCases[] = {
      {"normal", {"GET InterfaceVersion", "GET Connected", "PUT Connected True"}, kMoves,
       {"PUT Connected False", "RELEASED"}},
      {"v4", {"GET InterfaceVersion", "GET Connected", "CALL Connect", "GET Connecting", "GET Connecting"}, kMoves,
       {"CALL Disconnect", "RELEASED"}},
      {"v2", {"GET InterfaceVersion", "GET Connected", "PUT Connected True"}, {"UNKNOWN CanMoveAxis"},
       {"PUT Connected False", "RELEASED"}},
  };
  for (const auto& mode : kCases) {
    SCOPED_TRACE(mode.fMode);
    Register(GetParam(), mode.fMode);
    LoadAscom();
    ASSERT_TRUE(OpenMount());
    std::vector<std::string> expected = {GetParam() == kLocalServer ? "CREATED local server" : "CREATED in-process"};
    expected.insert(expected.end(), mode.fConnect.begin(), mode.fConnect.end());
    for (const char* line : {"GET Name", "GET Description", "GET DriverVersion", "GET EquatorialSystem", "GET CanSync",
                             "GET CanSlew", "GET CanSlewAsync", "GET CanPark", "GET CanUnpark", "GET CanSetTracking"})
      expected.push_back(line);
    expected.insert(expected.end(), mode.fMoves.begin(), mode.fMoves.end());
    for (const char* line : {"GET SiteLatitude", "GET SiteLongitude", "GET SiteElevation", "GET RightAscension",
                             "GET Declination", "GET Slewing", "GET Tracking", "GET AtPark"})
      expected.push_back(line);
    EXPECT_EQ(MissingInOrder(Calls(), expected), "");
    // The label is the driver's Name.
    PIndicator indicator = {};
    Op(op_DrawIndicator, &indicator);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(indicator.fString) + 1, indicator.fString[0]), "Test Telescope");
    const int closedAt = static_cast<int>(Calls().size());
    Op(op_TelescopeClose);
    IdleUntil([&] { return Find("RELEASED", closedAt) >= 0; }, 5.0);
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(MissingInOrder(std::vector<std::string>(calls.begin() + closedAt, calls.end()), mode.fClose), "");
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
    DeleteFileW(FilePath(log_).c_str());
  }
}

// Synch and slew send the apparent place of date (EquatorialSystem 1) in hours and
// degrees, the goto ends on Slewing false with the host at the target, Stop aborts,
// the clock goes as an OLE date and the site with its longitude east positive.
TEST_P(AscomBuildTest, PlacesTimeAndSiteGoInTheDriversUnitsAndStopAborts) {
  Register(GetParam(), "normal");
  LoadAscom("", "", "SiteLatitudeDegrees=-90\nSiteLongitudeDegrees=0\nSendClockAndSiteOnOpen=1\n");
  ASSERT_TRUE(OpenMount());
  ASSERT_TRUE(IdleUntil([&] { return Find("PUT SiteElevation") >= 0; }, 5.0));
  const std::vector<double> date = Numbers(Calls()[Find("PUT UTCDate")]);
  ASSERT_EQ(date.size(), 1u);
  EXPECT_NEAR(date[0], UtcJulianDate() - 2415018.5, 60.0 / 86400);
  EXPECT_EQ(Numbers(Calls()[Find("PUT SiteLatitude")]), std::vector<double>{-90});

  Move(op_TelescopeSync, 5.5 * kHour, -5.25 * kDegree);
  Move(op_TelescopeSlew, kM42Ra, kM42Dec);
  ASSERT_TRUE(IdleUntil([&] { return Find("CALL SlewToCoordinatesAsync") >= 0; }, 5.0));
  const struct {
    const char* fCall;
    double fRa, fDec;
  } kMoves[] = {{"CALL SyncToCoordinates", 5.5 * kHour, -5.25 * kDegree}, {"CALL SlewToCoordinatesAsync", kM42Ra, kM42Dec}};
  for (const auto& move : kMoves) {
    double ra = 0, dec = 0;
    FrameFromJ2000(kFrameOfDate, UtcJulianDate(), move.fRa, move.fDec, &ra, &dec);
    const std::vector<double> sent = Numbers(Calls()[Find(move.fCall)]);
    ASSERT_EQ(sent.size(), 2u) << move.fCall;
    EXPECT_LT(ArcsecondsBetween(sent[0] * kHour, sent[1] * kDegree, ra, dec), 1.0) << move.fCall;
    EXPECT_GT(ArcsecondsBetween(sent[0] * kHour, sent[1] * kDegree, move.fRa, move.fDec), 60.0) << "not J2000";
  }
  // The slew ends where the host asked, back in J2000.
  ASSERT_TRUE(IdleUntil(
      [&] {
        double ra = 0, dec = 0;
        Place(&ra, &dec);
        return ArcsecondsBetween(ra, dec, kM42Ra, kM42Dec) < 1.0;
      },
      20.0));

  Move(op_TelescopeSlew, 7 * kHour, -30 * kDegree);
  PDoContext stop = {};
  stop.fMenuCommand = 20002;
  Op(op_DoContextualPopup, &stop);
  ASSERT_TRUE(IdleUntil([&] { return Find("CALL AbortSlew") >= 0; }, 5.0));

  // Near the south pole, where the mount, left between Dec -5 and -30, stays above the
  // horizon limit whatever the hour (below it, tracking that takes it lower is stopped
  // with a notice).
  PLocation location = {};
  location.fEarthLatitude = -89.5 * kDegree;
  location.fEarthLongitude = -2.25 * kDegree;
  location.fElevation = 120.0 / 149597870700.0;
  Op(op_TelescopeLocation, &location);
  // The three go in this order: the last one logged, the others are there.
  ASSERT_TRUE(IdleUntil([&] { return Find("PUT SiteElevation 120") >= 0; }, 5.0));
  EXPECT_GE(Find("PUT SiteLatitude -89.5"), 0);
  EXPECT_GE(Find("PUT SiteLongitude -2.25"), 0);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// Each refusal gives one notice with the driver's own words and the ASCOM error it
// raised; a value of the wrong type is refused as a bad value. The connection stays
// open after a refused command. A date that the driver does not implement is no
// refusal: it is skipped with one line of the panel.
TEST_P(AscomBuildTest, EachRefusalGivesOneNoticeInTheDriversWords) {
  std::string longText;
  for (int i = 0; i < 120; ++i) longText += "Long text. "[i % 11];
  const struct {
    const char* fMode;
    const char* fSettings;
    unsigned long fOperation;  // 0: Open alone; op_Idle: the polls after it
    std::string fNotice;       // "%s": the telescope as the notice names it; empty: none, the panel's line
    bool fNamed;               // Open read its Name before it failed
  } kCases[] = {
      {"notimplemented", "", op_TelescopeSync,
       "The mount refused the move: SyncToCoordinates: SyncToCoordinates is not implemented by this driver. "
       "(ASCOM error 0x80040400: not implemented)", true},
      {"notimplemented", "", op_TelescopeTime, "", true},
      {"oddtexts", "", op_TelescopeSlew,
       "The mount refused the move: SlewToCoordinatesAsync: " + longText + "... (ASCOM error 0x80040501: the driver's own)", true},
      {"oddtexts", "", op_TelescopeSync,
       "The mount refused the move: SyncToCoordinates: the driver gives no reason (ASCOM error 0x80040502: the driver's own)", true},
      {"oddtexts", "", op_TelescopeTime,
       "The mount refused the date: UTCDate: Montierung \xC3\xBC" "berlastet: \xC3\xA9t\xC3\xA9 \xCE\xA9 \xE2\x98\x83"
       "   line two (ASCOM error 0x80040503: the driver's own)", true},
      {"slewingstuck", "SlewSeconds=2\n", op_TelescopeSlew,
       "The mount refused the move: Slewing still reads true 2 seconds after the slew was sent", true},
      {"wrongtypes", "", 0,
       "Could not open %s: RightAscension: the driver's value is of the wrong type (VT_BSTR) or out of range.", true},
      {"empty", "", 0,
       "Could not open %s: Declination: the driver's value is of the wrong type (VT_EMPTY) or out of range.", true},
      // Open does without Slewing; the polls after it say once that it cannot be read.
      {"slewingnumber", "", op_Idle,
       "The mount refused the command: Slewing: the driver's value is of the wrong type (VT_I4) or out of range", true},
      {"connectraises", "", 0,
       "Could not open %s: Connected: The mount does not answer on COM7. (ASCOM error 0x80040500: the driver's own).", false},
  };
  std::string registered;
  for (const auto& fault : kCases) {
    SCOPED_TRACE(fault.fMode + (" " + std::to_string(fault.fOperation)));
    if (registered != fault.fMode) {
      if (plugin_.loaded()) Op(op_TelescopeClose);
      registered = fault.fMode;
      Register(GetParam(), fault.fMode);
      LoadAscom(fault.fSettings);
      std::vector<std::string> notices;
      Op(op_TelescopeOpen);
      notices = NoticeTexts();
      if (!fault.fOperation) {
        std::string expected = fault.fNotice;
        expected.replace(expected.find("%s"), 2,
                         (fault.fNamed ? "the telescope \"Test Telescope\" (ASCOM driver " + progId_ + ")"
                                : "the telescope of the ASCOM driver " + progId_));
        EXPECT_EQ(notices, std::vector<std::string>{expected});
        EXPECT_FALSE(Opened());
        continue;
      }
      ASSERT_EQ(notices, std::vector<std::string>{});
    }
    PTime time = {};
    time.fJulianDate = UtcJulianDate();
    if (fault.fOperation == op_TelescopeTime) {
      Op(op_TelescopeTime, &time);
    } else if (fault.fOperation != op_Idle) {
      Move(fault.fOperation, kM42Ra, kM42Dec);
    }
    if (fault.fNotice.empty()) {
      ExpectSkippedInOneLine("Skipped, the mount does not take it: the date.", 6.0);
    } else {
      std::string notice;
      EXPECT_TRUE(NoticeWithin(6.0, &notice));
      EXPECT_EQ(notice, fault.fNotice);
    }
    EXPECT_TRUE(Opened());
  }
}

// A call that does not return within its limit gives one notice and the driver is
// given up, while the host's idle calls go on; Open works again with a new one.
TEST_P(AscomBuildTest, ACallThatBlocksIsGivenUpWithOneNoticeAndOpenWorksAgain) {
  Register(GetParam(), "blocks");
  LoadAscom("CallSeconds=2\n");
  ASSERT_TRUE(OpenMount());
  Move(op_TelescopeSlew, kM42Ra, kM42Dec);
  std::string notice;
  // The notice comes from an idle call while the driver still sleeps in the slew.
  ASSERT_TRUE(NoticeWithin(15.0, &notice));
  EXPECT_EQ(notice, "The connection was lost to the telescope \"Test Telescope\" (ASCOM driver " + progId_ +
                        "): SlewToCoordinatesAsync did not return within 2 seconds; the driver is given up.");
  // The object the slew sleeps in is still held. Counted, not looked for: a loaded
  // machine's activation may make and drop an object of its own before that one.
  std::vector<std::string> calls = Calls();
  const auto lines = [&](const char* start) {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  EXPECT_GT(lines("CREATED"), lines("RELEASED")) << "released only once the call returns";
  EXPECT_FALSE(Opened());
  // Once the slew returns, every object made is let go.
  ReleaseHold();
  EXPECT_TRUE(IdleUntil([&] {
    calls = Calls();
    return lines("CREATED") == lines("RELEASED");
  }, 10.0)) << ::testing::PrintToString(calls);
  ASSERT_TRUE(OpenMount());
}

// While a call is in flight: Stop goes before the commands queued behind it, and the
// state polls asked for meanwhile are one. No idle call runs once the call returns, so
// every poll the log shows after it was asked for before.
TEST_P(AscomBuildTest, StopGoesFirstAndThePollsAskedForDuringACallAreOne) {
  Register(GetParam(), "blocks");
  LoadAscom("CallSeconds=30\n");
  ASSERT_TRUE(OpenMount());
  Move(op_TelescopeSlew, kM42Ra, kM42Dec);
  ASSERT_TRUE(IdleUntil([&] { return Find("CALL SlewToCoordinatesAsync") >= 0; }, 5.0));
  const int slewAt = Find("CALL SlewToCoordinatesAsync");
  IdleUntil([] { return false; }, 1.5);  // six polls due
  // A synch mid-goto is asked first: each answered Yes, ahead of the watcher's default No.
  // To the box on show: the box answered before may linger, hidden, until it is destroyed.
  TheNoticeWatcher().SetOnNotice([](const Notice& notice) {
    const char* caption = notice.caption.c_str();
    for (HWND box = FindWindowExA(nullptr, nullptr, "#32770", caption); box;
         box = FindWindowExA(nullptr, box, "#32770", caption)) {
      DWORD process = 0;
      GetWindowThreadProcessId(box, &process);
      if (process == GetCurrentProcessId() && IsWindowVisible(box)) {
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
      }
    }
  });
  for (int i = 0; i < 3; ++i) Move(op_TelescopeSync, 5.5 * kHour, -5.25 * kDegree);
  TheNoticeWatcher().SetOnNotice(nullptr);
  const std::vector<std::string> asked = NoticeTexts();
  PDoContext stop = {};
  stop.fMenuCommand = 20002;
  Op(op_DoContextualPopup, &stop);
  ReleaseHold();
  // The worker's calls after the slew, the poll's last one among them: on a loaded
  // machine under Wine they have taken more than 5 s.
  for (int i = 0; i < 1500 && Find("GET AtPark", slewAt) < 0; ++i) Sleep(20);
  Sleep(500);  // anything more the worker had would show by now
  const std::vector<std::string> calls = Calls();
  std::vector<std::string> after;
  for (size_t i = slewAt + 1; i < calls.size(); ++i) {
    if (calls[i].compare(0, 4, "GET ") == 0 || calls[i].compare(0, 5, "CALL ") == 0) after.push_back(calls[i]);
  }
  const std::vector<std::string> expected = {"CALL AbortSlew", "CALL SyncToCoordinates", "CALL SyncToCoordinates",
                                             "CALL SyncToCoordinates", "GET RightAscension", "GET Declination",
                                             "GET Slewing", "GET Tracking", "GET AtPark"};
  ASSERT_GE(after.size(), expected.size()) << ::testing::PrintToString(after);
  for (size_t i = 0; i < after.size(); ++i) {
    std::istringstream line(after[i]);
    std::string kind, member;
    line >> kind >> member;
    after[i] = kind + " " + member;
  }
  EXPECT_EQ(after, expected) << ::testing::PrintToString(calls);
  EXPECT_EQ(asked, std::vector<std::string>(3, "A goto is under way. Synch the mount on this place all the same?"));
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// The panel's hand, through the layer, to the driver's members: a nudge is MoveAxis of
// its axis (0 right ascension, 1 declination) at the rate chosen, in degrees a second,
// north and east positive, and its release the same axis at 0; the tracking box puts
// Tracking, the tracking rate list TrackingRate (a DriveRates value), and Park and
// Unpark call theirs, unpark offered once AtPark reads true.
TEST_P(AscomBuildTest, ThePanelsNudgesTrackingAndParkCallTheirMembers) {
  Register(GetParam(), "normal");
  LoadAscom();
  ASSERT_TRUE(OpenMount());
  const HWND panel = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
  ASSERT_TRUE(panel) << "no panel after Open";
  ASSERT_TRUE(IdleUntil([&] { return IsWindowEnabled(GetDlgItem(panel, IDC_PANEL_NORTH)) != FALSE; }, 5.0));
  // The driver's AxisRates is one range, from 0.5x sidereal to 4 degrees a second: its
  // slowest step is the range's minimum.
  HWND rates = GetDlgItem(panel, IDC_PANEL_RATE);
  SendMessageA(rates, CB_SETCURSEL, 0, 0);
  SendMessageA(panel, WM_COMMAND, MAKEWPARAM(IDC_PANEL_RATE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(rates));
  const double rate = 0.5 * 0.0041780745823;
  // The first line from inFrom on that is inLine, whole; -1 if none.
  const auto line = [&](const std::string& inLine, int inFrom) {
    const std::vector<std::string> calls = Calls();
    for (size_t i = inFrom; i < calls.size(); ++i) {
      if (calls[i] == inLine) return static_cast<int>(i);
    }
    return -1;
  };
  const struct {
    int axis;
    double sign;
  } kNudges[4] = {{1, 1}, {1, -1}, {0, 1}, {0, -1}};  // as kPanelNudges: north, south, east, west
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kPanelNudges[i].word);
    const int from = static_cast<int>(Calls().size());
    const std::string move = "CALL MoveAxis " + std::to_string(kNudges[i].axis) + " ";
    HoldNudge(panel, kPanelNudges[i], false, true);
    ASSERT_TRUE(IdleUntil([&] { return Find(move, from) >= 0; }, 5.0));
    const int pressed = Find(move, from);
    const std::vector<double> sent = Numbers(Calls()[pressed]);  // the axis, the rate
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NEAR(sent[1], kNudges[i].sign * rate, 1e-9) << Calls()[pressed];
    HoldNudge(panel, kPanelNudges[i], false, false);
    EXPECT_TRUE(IdleUntil([&] { return line(move + "0", pressed + 1) >= 0; }, 5.0)) << "no release";
  }
  const auto tracking = [&](bool inShown) {
    return IdleUntil([&] { return (IsDlgButtonChecked(panel, IDC_PANEL_TRACKING) == BST_CHECKED) == inShown; }, 5.0) &&
           ClickPanelButton(panel, IDC_PANEL_TRACKING);
  };
  const struct {
    const char* what;
    std::function<bool()> act;  // false when the panel did not offer it
    const char* call;
  } kCommands[] = {
      // The driver tracks from the start.
      {"tracking off", [&] { return tracking(true); }, "PUT Tracking False"},
      {"tracking on", [&] { return tracking(false); }, "PUT Tracking True"},
      {"lunar", [&] { return ChoosePanelRate(panel, "Lunar", IDC_PANEL_TRACK_RATE); }, "PUT TrackingRate 1"},
      {"sidereal", [&] { return ChoosePanelRate(panel, "Sidereal", IDC_PANEL_TRACK_RATE); }, "PUT TrackingRate 0"},
      {"park", [&] { return ClickPanelButton(panel, IDC_PANEL_PARK); }, "CALL Park"},
      {"unpark",
       [&] {
         return IdleUntil([&] { return ItemText(panel, IDC_PANEL_STATE) == "State: parked"; }, 5.0) &&
                ClickPanelButton(panel, IDC_PANEL_UNPARK);
       },
       "CALL Unpark"},
  };
  for (const auto& command : kCommands) {
    SCOPED_TRACE(command.what);
    const int from = static_cast<int>(Calls().size());
    ASSERT_TRUE(command.act()) << ItemText(panel, IDC_PANEL_STATE);
    EXPECT_TRUE(IdleUntil([&] { return line(command.call, from) >= 0; }, 5.0)) << ::testing::PrintToString(Calls());
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Builds, AscomBuildTest, ::testing::Values(kLocalServer, kInProcess), BuildName);

// The local server's process killed mid-slew: one notice naming the driver's process
// gone, and Open starts a new one.
TEST_F(AscomTest, TheDriversProcessKilledMidSlewGivesOneNoticeAndOpenWorksAgain) {
  Register(kLocalServer, "normal");
  LoadAscom();
  ASSERT_TRUE(OpenMount());
  Move(op_TelescopeSlew, kM42Ra, kM42Dec);
  ASSERT_TRUE(IdleUntil([&] { return Find("CALL SlewToCoordinatesAsync") >= 0; }, 5.0));
  KillDriver();
  std::string notice;
  ASSERT_TRUE(NoticeWithin(20.0, &notice));
  const std::string lost = "The connection was lost to the telescope \"Test Telescope\" (ASCOM driver " + progId_ + "): ";
  EXPECT_EQ(notice.compare(0, lost.size(), lost), 0) << notice;
  EXPECT_NE(notice.find("the driver's process has gone (RPC_"), std::string::npos) << notice;
  EXPECT_FALSE(Opened());
  ASSERT_TRUE(OpenMount());
}

// A ProgID or class that is not registered, or a server that cannot start, is named
// as COM names it.
TEST_F(AscomTest, ADriverThatIsNotThereIsNamed) {
  Register(kLocalServer, "normal");
  const std::string good = progId_;
  const struct {
    const char* fHow;
    std::string fProgId;
    const wchar_t* fBreak;  // under the class's key, deleted first
    const char* fWords;
  } kCases[] = {
      {"no such ProgID", "TestDriver.NotThere", nullptr, "no driver is registered under this ProgID (CO_E_CLASSSTRING)"},
      // As this Wine reports a local server's program that is not there.
      {"no program", good, L"\\LocalServer32", "the driver's registration is incomplete (REGDB_E_KEYMISSING)"},
      {"no class", good, L"", "the driver's class is not registered (REGDB_E_CLASSNOTREG)"},
  };
  for (const auto& broken : kCases) {
    SCOPED_TRACE(broken.fHow);
    if (broken.fBreak) {
      const std::wstring key = L"CLSID\\" + Wide(clsid_) + broken.fBreak;
      if (*broken.fBreak) {
        HKEY server = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_WRITE, &server), ERROR_SUCCESS);
        const std::wstring missing = L"\"C:\\no\\such\\TestDriver.exe\" " + Wide(clsid_);
        RegSetValueExW(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                       static_cast<DWORD>((missing.size() + 1) * 2));
        RegCloseKey(server);
      } else {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
      }
    }
    LoadAscom("", broken.fProgId);
    Op(op_TelescopeOpen);
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"Could not open the telescope of the ASCOM driver " + broken.fProgId +
                                                      ": " + broken.fWords + "."});
    EXPECT_FALSE(Opened());
  }
}

namespace {

// A top-level window of any process, by class and caption; null until inSeconds pass.
HWND WindowWithin(const char* inCaption, double inSeconds) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(inSeconds * 1000);
  for (;;) {
    if (HWND window = FindWindowA("#32770", inCaption)) return window;
    if (GetTickCount64() > deadline) return nullptr;
    Sleep(20);
  }
}

bool EnabledWithin(HWND inWindow, bool inEnabled, double inSeconds) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(inSeconds * 1000);
  while ((IsWindowEnabled(inWindow) != FALSE) != inEnabled) {
    if (GetTickCount64() > deadline) return false;
    Sleep(20);
  }
  return true;
}

}  // namespace

// Configure's ASCOM page lists the Profile's drivers; Choose... without the Platform's
// Chooser says so, and with it (a stand-in) asks for a telescope and shows the answer;
// Properties... shows the driver's own modal settings while the dialog waits disabled;
// OK saves the ProgID. The driver is created only for its settings, and never connected.
TEST_F(AscomTest, TheDialogListsTheProfileChoosesThroughTheChooserAndShowsTheDriversSettings) {
  Register(kLocalServer, "modalsetup");
  const std::string driver = progId_;
  LoadAscom("", "TestDriver.NotChosenYet");
  std::vector<std::string> listed;
  std::string withoutChooser, chosen, setupCaption;
  bool disabledDuringSetup = false, enabledAfter = false;
  ASSERT_TRUE(Configure([&](HWND dialog) {
    listed = ListedItems(dialog, IDC_ASCOM_PROGID);
    SendMessageA(DialogItem(dialog, IDC_ASCOM_CHOOSE), BM_CLICK, 0, 0);
    withoutChooser = ItemText(dialog, IDC_INDI_ERROR);
    RegisteredDriver chooser;
    EXPECT_TRUE(RegisterTestDriver("ASCOM.Utilities.Chooser", BesideExecutable("TestDriver.exe"), "chooser", log_,
                                   &chooser, driver));
    classes_.push_back(chooser);
    SendMessageA(DialogItem(dialog, IDC_ASCOM_CHOOSE), BM_CLICK, 0, 0);
    chosen = ItemText(dialog, IDC_ASCOM_PROGID);
    // The driver's box is modal in its own process: the dialog waits, disabled.
    PostMessageA(DialogItem(dialog, IDC_ASCOM_PROPERTIES), BM_CLICK, 0, 0);
    if (HWND setup = WindowWithin("Test Telescope Setup", 20.0)) {
      setupCaption = "Test Telescope Setup";
      disabledDuringSetup = EnabledWithin(dialog, false, 5.0);
      PostMessageA(setup, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      enabledAfter = EnabledWithin(dialog, true, 10.0);
    }
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }));
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Test Telescope (modalsetup) [" + driver + "]"), listed.end())
      << ::testing::PrintToString(listed);
  EXPECT_EQ(withoutChooser, "The ASCOM Chooser is not installed: pick the driver from the list.");
  EXPECT_EQ(chosen, driver);
  EXPECT_EQ(setupCaption, "Test Telescope Setup");
  EXPECT_TRUE(disabledDuringSetup);
  EXPECT_TRUE(enabledAfter);
  EXPECT_NE(ReadText(UserIniPath()).find("ProgID=" + driver), std::string::npos) << ReadText(UserIniPath());
  EXPECT_EQ(MissingInOrder(Calls(), {"PUT DeviceType Telescope", "CALL Choose TestDriver.NotChosenYet",
                                     "CREATED local server", "CALL SetupDialog"}),
            "");
  EXPECT_LT(Find("PUT Connected"), 0);
}
