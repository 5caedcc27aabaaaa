// The mount contract: what the host sees of a mount, the same through every client of
// the mount layer. One row per client, each against a real server in front of the same
// telescope simulator (its harness answers the same control requests: the simulator's
// properties on its INDI side, the apparent place in ERFA, the server stopped and
// started), and the contract in two cases run in one process, so that each row costs
// one server's start. What a row's server cannot do is the row's, said where the case
// would check it; the rest is one text for all.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "IndiTestHost.h"
#include "MountResources.h"

namespace {

const double kHour = 0.26179938779914941;  // radians
const double kDegree = 0.017453292519943295;
const double kM42Ra = (5 + 35 / 60.0 + 17.3 / 3600.0) * kHour;
const double kM42Dec = -(5 + 23 / 60.0 + 28.0 / 3600.0) * kDegree;
const char kDevice[] = "Telescope Simulator";

struct ContractRow {
  const char* name;
  // The lines that choose the client and the harness's server, beside the [Server] ones.
  std::string (*settings)(IndiIni* ioIni);
  // What follows is what the row's server does otherwise, or cannot do.
  // The server does not implement the date: no notice, the panel's one line says it was skipped.
  bool timeSkipped = false;
  // The server makes a synch a goto: the mount is seen to be sent the place, not to take it.
  bool synchIsAGoto = false;
  // Why the mount's tracking, or its rate, cannot be set through the server; null when it can.
  const char* trackingCannot = nullptr;
  const char* trackRateCannot = nullptr;
  // The server turns the client's east (a positive rate of the primary axis, the right
  // ascension growing) into the simulator's MOTION_WEST, and west into MOTION_EAST.
  bool eastIsMotionWest = false;
  // The row's settings turn the nudges' east and west round (ReverseEastWest=1), as its
  // server needs for east to be the simulator's MOTION_EAST, the way it is on INDI.
  bool reverseEastWest = false;
  // Why the server may lose a value of the site on its way, or put it back with a
  // later report; null when it does neither. Then each value is looked for among all
  // the mount's reports since it was sent (watch-site), not in the last, and the site
  // is sent again, at most twice, while one is in none of them.
  const char* siteMayBeLost = nullptr;
  // Where the mount points when it starts: north of the equator (the simulator, at the
  // pole), or south (the COM driver, at Dec -40).
  bool startsNorth = true;
};

std::string IndiSettings(IndiIni*) { return ""; }

std::string AlpacaSettings(IndiIni* ioIni) {
  ioIni->port = 7624;  // the [Server] section is not the one in use
  const char* discovery = std::getenv("ALPACA_TEST_DISCOVERY");
  return "Protocol=Alpaca\n[Alpaca]\nHost=127.0.0.1\nPort=" + std::to_string(ServerPort()) +
         "\nDeviceNumber=0\nDiscoveryPort=" + (discovery ? discovery : "32227") + "\nDiscoveryAddress=127.0.0.1\n";
}

// The tests' COM driver, registered by its harness (tests/ascom/ascom_harness.py) under
// the ProgID it names, its telescope named as the simulator's.
std::string AscomSettings(IndiIni* ioIni) {
  ioIni->port = 7624;
  // COM's libraries loaded before the plug-in, as a planetarium's process has them:
  // under this Wine, a local server's class factory faults in ole32's proxy when
  // ole32 first comes in with the plug-in.
  LoadLibraryA("ole32.dll");
  const char* progId = std::getenv("ASCOM_TEST_PROGID");
  return "Protocol=ASCOM\n[ASCOM]\nProgID=" + std::string(progId ? progId : "") + "\n";
}

// INDI's Alpaca bridge (drivers/alpaca/bridges in the pinned INDI source) answers
// UTCDate with "Method not implemented" (HTTP 400), and its SyncToCoordinates
// switches on the second element of ON_COORD_SET, which on the simulator (TRACK,
// SLEW, SYNC) is SLEW.
// It routes a PUT of tracking to the handler that reads it, and has no route for
// trackingrates or trackingrate. Its MoveAxis switches MOTION_WE's first element
// (MOTION_WEST) for a positive rate of axis 0. Each of its site PUTs sets its one value
// in its own copy of the simulator's GEOGRAPHIC_COORD and sends that whole copy, which
// the simulator's report of the PUT before may overwrite: after the PUT, and the next
// PUT sends an older value back; or, on a loaded machine, between the PUT's setting
// and its sending, and the value never reaches the simulator.
const ContractRow kRows[] = {
    {.name = "Indi", .settings = IndiSettings},
    {.name = "Alpaca",
     .settings = AlpacaSettings,
     .timeSkipped = true,
     .synchIsAGoto = true,
     .trackingCannot = "INDI's Alpaca bridge answers PUT tracking as a read and never passes it on",
     .trackRateCannot = "INDI's Alpaca bridge implements neither trackingrates nor trackingrate",
     .eastIsMotionWest = true,
     .reverseEastWest = true,
     .siteMayBeLost = "INDI's Alpaca bridge sends its own copy of the whole site with each PUT, which the report "
                      "of the PUT before may overwrite"},
    {.name = "Ascom", .settings = AscomSettings, .startsNorth = false},
};

// A failure names the row.
void PrintTo(const ContractRow& inRow, std::ostream* outStream) { *outStream << inRow.name; }

const char kNorth[] = "TELESCOPE_MOTION_NS.MOTION_NORTH";
const char kSouth[] = "TELESCOPE_MOTION_NS.MOTION_SOUTH";
const char kEast[] = "TELESCOPE_MOTION_WE.MOTION_EAST";
const char kWest[] = "TELESCOPE_MOTION_WE.MOTION_WEST";

// What a row's server cannot do, said in the test's output where the case would check it.
void NotApplicable(const char* inWhat, const char* inWhy) {
  std::printf("[  N/A     ] %s on %s: %s\n", inWhat, ::testing::UnitTest::GetInstance()->current_test_info()->name(), inWhy);
}

// The values of one element of the mount's GEOGRAPHIC_COORD: the one it holds, or with
// inEvery each one it reported since watch-site.
std::vector<double> SiteValues(const std::string& inElement, bool inEvery) {
  std::vector<double> values;
  if (!inEvery) {
    const std::string value = Property("GEOGRAPHIC_COORD." + inElement);
    if (!value.empty()) values.push_back(std::atof(value.c_str()));
    return values;
  }
  const std::string seen = Control("site-seen");  // LAT=a,b;LONG=...;ELEV=...
  const size_t start = seen.find(inElement + "=");
  if (start == std::string::npos) return values;
  const size_t from = start + inElement.size() + 1;
  std::stringstream list(seen.substr(from, seen.find(';', from) - from));
  std::string value;
  while (std::getline(list, value, ',')) values.push_back(std::atof(value.c_str()));
  return values;
}

class MountContract : public IndiTest, public ::testing::WithParamInterface<ContractRow> {
 protected:
  // The settings of the row, the site kept at the south pole (see kSouthPoleSite), a
  // horizon limit of 0.
  void Load(const char* inSite = kSouthPoleSite) {
    IndiIni ini;
    ini.mount = std::string(inSite) + (GetParam().reverseEastWest ? "ReverseEastWest=1\n" : "");
    ini.more = GetParam().settings(&ini);
    LoadWith(ini);
  }
  void Open() {
    Op(op_TelescopeOpen);
    ASSERT_EQ(NoticeTexts(), std::vector<std::string>{});
    ASSERT_TRUE(Opened());
    ASSERT_TRUE(IdleUntil([] { return Property("CONNECTION.CONNECT") == "On"; }, 5.0));
  }
  void Move(OperationT inOperation, double inRa, double inDec) {
    PTelescopeTarget target = {};
    target.fRightAscension = inRa;
    target.fDeclination = inDec;
    Op(inOperation, &target);
  }
  void MountPlace(double* outRa, double* outDec) { ReadPair(Control("mount-j2000"), outRa, outDec); }
  void HostPlace(double* outRa, double* outDec) {
    PIndicator indicator = {};
    Op(op_DrawIndicator, &indicator);
    *outRa = indicator.fCentreRA;
    *outDec = indicator.fCentreDec;
  }
  // The place the mount was last sent, as its simulator took it: apparent of date.
  void SentPlace(double* outRa, double* outDec) {
    *outRa = std::atof(Property("TARGET_EOD_COORD.RA").c_str()) * kHour;
    *outDec = std::atof(Property("TARGET_EOD_COORD.DEC").c_str()) * kDegree;
  }
};

TEST_P(MountContract, OpenSlewFollowSynchStopHorizonTimeLinkLostAndClose) {
  Load();
  {
    SCOPED_TRACE("open");
    ASSERT_EQ(Property("CONNECTION.CONNECT"), "Off");
    Open();
  }
  // Where targets near M42 stay on one side of the meridian (see LongitudeFacing); the
  // simulator tracks (the bridge ignores Tracking, so it is switched on on the INDI side).
  PLocation site = {};
  site.fEarthLatitude = -90 * kDegree;
  site.fEarthLongitude = LongitudeFacing(kM42Ra);
  Op(op_TelescopeLocation, &site);
  ASSERT_EQ(Control("setprop " + std::string(kDevice) + ".TELESCOPE_TRACK_STATE.TRACK_ON=On"), "ok");
  {
    // The simulator takes a synch at the hour angle of the moment it reads it: its RA
    // lands seconds of tracking from the place sent, its Dec on it.
    SCOPED_TRACE("synch");
    const double ra = kM42Ra + 0.2 * kHour, dec = kM42Dec + 2 * kDegree;
    Move(op_TelescopeSync, ra, dec);
    if (GetParam().synchIsAGoto) {
      double apparentRa = 0, apparentDec = 0, sentRa = 0, sentDec = 0;
      ReadPair(Control("apparent " + std::to_string(ra) + " " + std::to_string(dec)), &apparentRa, &apparentDec);
      EXPECT_TRUE(IdleUntil([&] {
        SentPlace(&sentRa, &sentDec);
        return ArcsecondsBetween(sentRa, sentDec, apparentRa, apparentDec) < 2.0;
      }, 5.0)) << ArcsecondsBetween(sentRa, sentDec, apparentRa, apparentDec) << "\" from the place sent";
    } else {
      double mountRa = 0, mountDec = 0;
      EXPECT_TRUE(IdleUntil([&] {
        MountPlace(&mountRa, &mountDec);
        return std::fabs(mountDec - dec) < 2.0 / 206265 && ArcsecondsBetween(mountRa, mountDec, ra, dec) < 60.0;
      }, 10.0)) << ArcsecondsBetween(mountRa, mountDec, ra, dec) << "\" away";
    }
  }
  {
    SCOPED_TRACE("slew to the apparent place, and the host follows");
    Move(op_TelescopeSlew, kM42Ra, kM42Dec);
    IdleUntil([] { return false; }, 0.5);
    double apparentRa = 0, apparentDec = 0, sentRa = 0, sentDec = 0;
    ReadPair(Control("apparent " + std::to_string(kM42Ra) + " " + std::to_string(kM42Dec)), &apparentRa, &apparentDec);
    SentPlace(&sentRa, &sentDec);
    EXPECT_LT(ArcsecondsBetween(sentRa, sentDec, apparentRa, apparentDec), 2.0);
    double mountRa = 0, mountDec = 0;
    ASSERT_TRUE(Settled(&mountRa, &mountDec, 60));
    EXPECT_LT(ArcsecondsBetween(mountRa, mountDec, kM42Ra, kM42Dec), 5.0);
    double hostRa = 0, hostDec = 0;
    EXPECT_TRUE(IdleUntil([&] {
      MountPlace(&mountRa, &mountDec);
      HostPlace(&hostRa, &hostDec);
      return ArcsecondsBetween(hostRa, hostDec, mountRa, mountDec) < 5.0;
    }, 5.0)) << ArcsecondsBetween(hostRa, hostDec, mountRa, mountDec) << "\" between the host's and the mount's";
  }
  {
    SCOPED_TRACE("stop");
    const double ra = kM42Ra + 1.5 * kHour, dec = kM42Dec - 20 * kDegree;
    Move(op_TelescopeSlew, ra, dec);
    IdleUntil([] { return false; }, 1.0);
    PDoContext context = {};
    context.fMenuCommand = 20002;  // Stop Telescope
    Op(op_DoContextualPopup, &context);
    IdleUntil([] { return false; }, 1.0);
    double ra1 = 0, dec1 = 0, ra2 = 0, dec2 = 0;
    MountPlace(&ra1, &dec1);
    IdleUntil([] { return false; }, 1.0);
    MountPlace(&ra2, &dec2);
    // A slewing mount covers degrees a second; a stopped one at most the sky's drift.
    EXPECT_LT(ArcsecondsBetween(ra1, dec1, ra2, dec2), 30.0);
    EXPECT_GT(ArcsecondsBetween(ra2, dec2, ra, dec), 3600.0);
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
  {
    // At the south pole a target's altitude is minus its declination.
    SCOPED_TRACE("below the horizon limit");
    double sentRa = 0, sentDec = 0, afterRa = 0, afterDec = 0;
    SentPlace(&sentRa, &sentDec);
    Move(op_TelescopeSlew, kM42Ra, 10 * kDegree);
    const std::vector<std::string> texts = NoticeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("The slew was not sent: the target stands at altitude -10.0"), std::string::npos)
        << texts[0];
    IdleUntil([] { return false; }, 0.5);
    SentPlace(&afterRa, &afterDec);
    EXPECT_EQ(ArcsecondsBetween(sentRa, sentDec, afterRa, afterDec), 0.0);
  }
  {
    SCOPED_TRACE("time");
    PTime time = {};
    time.fJulianDate = 2461397.25;  // 2026-12-22 18:00 UTC
    Op(op_TelescopeTime, &time);
    if (GetParam().timeSkipped) {
      ExpectSkippedInOneLine("Skipped, the mount does not take it: the date.");
    } else {
      EXPECT_TRUE(IdleUntil([] { return Property("TIME_UTC.UTC") == "2026-12-22T18:00:00"; }, 5.0))
          << Property("TIME_UTC.UTC");
      EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
    }
  }
  {
    SCOPED_TRACE("the link lost, and Open again");
    ExpectTheLinkLost();
    ASSERT_EQ(Control("start").rfind("started", 0), 0u);
    Open();
  }
  {
    SCOPED_TRACE("close, Open again, and close");
    Op(op_TelescopeClose);
    EXPECT_FALSE(Opened());
    // Open once the mount reads disconnected. Straight after the Close, the real bridge
    // on a loaded machine now and then took more than Open's limit to connect again;
    // the client's wait for a late disconnect is shown against the fake server.
    EXPECT_TRUE(IdleUntil([] { return Property("CONNECTION.CONNECT") == "Off"; }, 10.0));
    Open();
    Op(op_TelescopeClose);
    EXPECT_FALSE(Opened());
    EXPECT_TRUE(IdleUntil([] { return Property("CONNECTION.CONNECT") == "Off"; }, 5.0));
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// The panel's hand and the site, seen on the mount itself: each nudge switches its own
// motion on (the opposite one off) and its release both off; tracking goes off and on
// again and takes the rate chosen; park drives the mount to its park, and unpark frees
// it once it is there; the site sent is the mount's, its signs kept.
TEST_P(MountContract, NudgesTrackingParkAndSiteReachTheMount) {
  const ContractRow& row = GetParam();
  // At the pole where the mount starts high whatever the hour (see below).
  Load(row.startsNorth ? "SiteLatitudeDegrees=90\nSiteLongitudeDegrees=0\nSendClockAndSiteOnOpen=0\n" : kSouthPoleSite);
  Open();
  const HWND panel = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
  ASSERT_TRUE(panel) << "no panel after Open";
  {
    // Nudges are refused where the mount stands below the horizon limit. It stands
    // where it started (the simulator, started again by the first case, at the north
    // celestial pole; the COM driver at Dec -40), kept at the pole on its side of the
    // sky: the host is seen to know the place.
    double ra = 0, dec = 0;
    ASSERT_TRUE(IdleUntil([&] {
      HostPlace(&ra, &dec);
      return std::fabs(dec) > 30 * kDegree && (dec > 0) == row.startsNorth;
    }, 10.0)) << dec / kDegree;
  }
  {
    SCOPED_TRACE("nudges");
    ASSERT_TRUE(IdleUntil([&] { return IsWindowEnabled(GetDlgItem(panel, IDC_PANEL_NORTH)) != FALSE; }, 5.0));
    // The slowest rate, so that the mount hardly moves.
    HWND rates = GetDlgItem(panel, IDC_PANEL_RATE);
    SendMessageA(rates, CB_SETCURSEL, 0, 0);
    SendMessageA(panel, WM_COMMAND, MAKEWPARAM(IDC_PANEL_RATE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(rates));
    const bool turned = row.eastIsMotionWest != row.reverseEastWest;
    const char* east = turned ? kWest : kEast;
    const char* west = turned ? kEast : kWest;
    // Each nudge's motion on the mount: on, off. East and west by their keys as well,
    // whose release is matched to the nudge held.
    const char* motions[4][2] = {{kNorth, kSouth}, {kSouth, kNorth}, {east, west}, {west, east}};
    const struct {
      int nudge;
      bool byKey;
    } presses[] = {{0, false}, {1, false}, {2, false}, {3, false}, {2, true}, {3, true}};
    for (const auto& press : presses) {
      const int i = press.nudge;
      SCOPED_TRACE(std::string(kPanelNudges[i].word) + (press.byKey ? " by its key" : ""));
      const std::string on = motions[i][0], off = motions[i][1];
      HoldNudge(panel, kPanelNudges[i], press.byKey, true);
      EXPECT_TRUE(IdleUntil([&] { return Property(on) == "On" && Property(off) == "Off"; }, 5.0))
          << on << "=" << Property(on) << " " << off << "=" << Property(off);
      HoldNudge(panel, kPanelNudges[i], press.byKey, false);
      EXPECT_TRUE(IdleUntil([&] { return Property(on) == "Off" && Property(off) == "Off"; }, 5.0))
          << on << "=" << Property(on) << " after the release";
    }
  }
  {
    SCOPED_TRACE("tracking");
    if (row.trackingCannot) {
      NotApplicable("tracking on and off", row.trackingCannot);
    } else {
      // The box toggles the state the client last read: it shows the mount's first.
      const bool tracked = Property("TELESCOPE_TRACK_STATE.TRACK_ON") == "On";
      for (bool on : {!tracked, tracked}) {
        ASSERT_TRUE(IdleUntil([&] { return (IsDlgButtonChecked(panel, IDC_PANEL_TRACKING) == BST_CHECKED) != on; }, 5.0));
        ASSERT_TRUE(ClickPanelButton(panel, IDC_PANEL_TRACKING));
        const std::string element = on ? "TELESCOPE_TRACK_STATE.TRACK_ON" : "TELESCOPE_TRACK_STATE.TRACK_OFF";
        EXPECT_TRUE(IdleUntil([&] { return Property(element) == "On"; }, 5.0)) << element << " is not on";
      }
    }
    if (row.trackRateCannot) {
      NotApplicable("the tracking rate", row.trackRateCannot);
    } else {
      const struct {
        const char* name;  // as the panel lists it
        const char* element;
      } kRates[] = {{"Lunar", "TELESCOPE_TRACK_MODE.TRACK_LUNAR"}, {"Sidereal", "TELESCOPE_TRACK_MODE.TRACK_SIDEREAL"}};
      for (const auto& rate : kRates) {
        ASSERT_TRUE(IdleUntil([&] { return ChoosePanelRate(panel, rate.name, IDC_PANEL_TRACK_RATE); }, 5.0)) << rate.name;
        EXPECT_TRUE(IdleUntil([&] { return Property(rate.element) == "On"; }, 5.0)) << rate.element << " is not on";
      }
    }
  }
  {
    SCOPED_TRACE("park and unpark");
    // Its park where it stands, so that the drive there is short; it still goes through
    // parking, and a simulator still parking takes an unpark as an abort: unpark waits
    // for the mount to say it is parked.
    ASSERT_EQ(Control("setprop " + std::string(kDevice) + ".TELESCOPE_PARK_OPTION.PARK_CURRENT=On"), "ok");
    ASSERT_TRUE(ClickPanelButton(panel, IDC_PANEL_PARK));
    EXPECT_TRUE(IdleUntil([] {
      return Property("TELESCOPE_PARK.PARK") == "On" && Property("TELESCOPE_PARK._STATE") == "Ok";
    }, 30.0)) << "PARK=" << Property("TELESCOPE_PARK.PARK") << " " << Property("TELESCOPE_PARK._STATE");
    EXPECT_TRUE(IdleUntil([&] { return ItemText(panel, IDC_PANEL_STATE) == "State: parked"; }, 5.0))
        << ItemText(panel, IDC_PANEL_STATE);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, IDC_PANEL_NORTH))) << "a nudge while parked";
    ASSERT_TRUE(ClickPanelButton(panel, IDC_PANEL_UNPARK));
    EXPECT_TRUE(IdleUntil([] {
      return Property("TELESCOPE_PARK.UNPARK") == "On" && Property("TELESCOPE_PARK._STATE") == "Ok";
    }, 10.0)) << "UNPARK=" << Property("TELESCOPE_PARK.UNPARK") << " " << Property("TELESCOPE_PARK._STATE");
    EXPECT_TRUE(IdleUntil([&] { return IsWindowEnabled(GetDlgItem(panel, IDC_PANEL_NORTH)) != FALSE; }, 5.0))
        << ItemText(panel, IDC_PANEL_STATE);
  }
  {
    SCOPED_TRACE("the site");
    // South and west, so that a sign lost shows; INDI's longitude runs 0 to 360.
    PLocation site = {};
    site.fEarthLatitude = -33.5 * kDegree;
    site.fEarthLongitude = -70.25 * kDegree;
    site.fElevation = 120.0 / 149597870700.0;  // AU
    const bool everyReport = row.siteMayBeLost != nullptr;
    if (everyReport) {
      ASSERT_EQ(Control("watch-site"), "ok");
    }
    const struct {
      const char* element;
      double wanted, tolerance, turn;  // turn: the values taken modulo it
    } kSite[] = {{"LAT", -33.5, 1e-6, 0}, {"LONG", 289.75, 1e-6, 360}, {"ELEV", 120, 0.01, 0}};
    std::string missing;  // the elements not seen yet, with what was seen
    const auto reached = [&] {
      missing.clear();
      for (const auto& part : kSite) {
        const std::vector<double> values = SiteValues(part.element, everyReport);
        bool seen = false;
        for (double value : values) {
          if (part.turn) value = std::fmod(std::fmod(value, part.turn) + part.turn, part.turn);
          seen = seen || std::fabs(value - part.wanted) < part.tolerance;
        }
        if (!seen) missing += std::string(part.element) + " " + ::testing::PrintToString(values) + " ";
      }
      return missing.empty();
    };
    bool reachedIt = false;
    for (int send = 0; send < (everyReport ? 3 : 1) && !reachedIt; ++send) {
      if (send) std::printf("[ AGAIN    ] the site, lost on the way (%s): %s\n", missing.c_str(), row.siteMayBeLost);
      Op(op_TelescopeLocation, &site);
      reachedIt = IdleUntil(reached, 5.0);
    }
    EXPECT_TRUE(reachedIt) << missing;
  }
  Op(op_TelescopeClose);
  EXPECT_FALSE(Opened());
  // The next case's load knows nothing of this one's Close: it must find the mount disconnected.
  EXPECT_TRUE(IdleUntil([] { return Property("CONNECTION.CONNECT") == "Off"; }, 5.0));
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Clients, MountContract, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ContractRow>& info) { return std::string(info.param.name); });

}  // namespace
