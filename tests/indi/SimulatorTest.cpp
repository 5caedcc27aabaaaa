// The INDI telescope against the real indiserver and indi_simulator_telescope, with
// indi_getprop and ERFA in Python (the harness) as the independent witnesses.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "MountResources.h"
#include "IndiTestHost.h"
#include "PreferredBase.h"

namespace {

const char kDevice[] = "Telescope Simulator";
const double kHour = 0.26179938779914941;   // radians
const double kDegree = 0.017453292519943295;
// M42, J2000.
const double kM42Ra = (5 + 35 / 60.0 + 17.3 / 3600.0) * kHour;
const double kM42Dec = -(5 + 23 / 60.0 + 28.0 / 3600.0) * kDegree;


class SimulatorTest : public IndiTest {
 protected:
  void Open() {
    Op(op_TelescopeOpen);
    ASSERT_EQ(NoticeTexts(), std::vector<std::string>{});
    ASSERT_TRUE(Opened());
  }
  void Move(unsigned long operation, double ra, double dec) {
    PTelescopeTarget target = {};
    target.fRightAscension = ra;
    target.fDeclination = dec;
    Op(operation, &target);
  }
  // The simulator's TARGET_EOD_COORD, radians.
  void Target(double* ra, double* dec) {
    *ra = std::atof(Property("TARGET_EOD_COORD.RA").c_str()) * kHour;
    *dec = std::atof(Property("TARGET_EOD_COORD.DEC").c_str()) * kDegree;
  }
  // Open, synch near M42, slew to it, follow the mount: the plug-in's main path.
  void SynchThenSlewToM42AndFollow();
  // Open at the south pole, synched on M42, a second into a long slew away from it.
  void SlewingAwayFromM42() {
    IndiIni ini;
    ini.mount = kSouthPoleSite;
    LoadWith(ini);
    Open();
    Move(op_TelescopeSync, kM42Ra, kM42Dec);
    IdleUntil([] { return false; }, 0.5);
    Move(op_TelescopeSlew, kM42Ra + 3 * kHour, kM42Dec - 20 * kDegree);
    IdleUntil([] { return false; }, 1.0);
  }
};

TEST_F(SimulatorTest, OpenConnectsTheDeviceAndCloseDisconnectsIt) {
  struct Case {
    const char* name;
    const char* device;
  };
  for (const Case& c : {Case{"named device", kDevice}, Case{"first telescope of the server", ""}}) {
    SCOPED_TRACE(c.name);
    IndiIni ini;
    ini.device = c.device;
    LoadWith(ini);
    Open();
    EXPECT_EQ(Property("CONNECTION.CONNECT"), "On");
    PIndicator indicator = {};
    Op(op_DrawIndicator, &indicator);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(indicator.fString) + 1, indicator.fString[0]), kDevice);
    Op(op_TelescopeClose);
    EXPECT_FALSE(Opened());
    // The server hands the switch to the driver and publishes its answer after close
    // has returned: the device must go off soon, not within the same instant.
    EXPECT_TRUE(IdleUntil([] { return Property("CONNECTION.CONNECT") == "Off"; }, 5.0))
        << "CONNECTION.CONNECT is " << Property("CONNECTION.CONNECT");
    plugin_.Unload();
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// Close switches off only what Open switched on.
TEST_F(SimulatorTest, ADeviceConnectedBeforeOpenStaysConnectedAfterClose) {
  ASSERT_EQ(Control("setprop " + std::string(kDevice) + ".CONNECTION.CONNECT=On"), "ok");
  LoadWith(IndiIni());
  ASSERT_TRUE(IdleUntil([] { return Property("CONNECTION.CONNECT") == "On"; }, 5.0));
  Open();
  Op(op_TelescopeClose);
  EXPECT_FALSE(Opened());
  IdleUntil([] { return false; }, 0.5);
  EXPECT_EQ(Property("CONNECTION.CONNECT"), "On");
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

std::vector<std::string> ListedDevices(HWND dialog) { return ListedItems(dialog, IDC_INDI_DEVICE); }

TEST_F(SimulatorTest, FindInTheDialogAsksTheServerForItsTelescopesBeforeOpening) {
  LoadWith(IndiIni());
  std::vector<std::string> before, found;
  std::string refusal;
  ASSERT_TRUE(Configure([&](HWND dialog) {
    before = ListedDevices(dialog);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_INDI_FIND, BN_CLICKED), 0);
    found = ListedDevices(dialog);
    SetWindowTextA(DialogItem(dialog, IDC_INDI_PORT), "1");  // nothing listens there
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_INDI_FIND, BN_CLICKED), 0);
    refusal = ItemText(dialog, IDC_INDI_ERROR);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }));
  EXPECT_EQ(before, std::vector<std::string>{});  // opening the dialog asks nothing
  EXPECT_EQ(found, std::vector<std::string>{kDevice});
  EXPECT_NE(refusal.find("No telescope found on 127.0.0.1:1"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("refused"), std::string::npos) << refusal;
  EXPECT_FALSE(Opened());
}

TEST_F(SimulatorTest, ConfigureListsTheServersTelescopesAndTheMountsFieldOfView) {
  LoadWith(IndiIni());
  Open();
  std::vector<std::string> listed;
  std::string field, source;
  ASSERT_TRUE(Configure([&](HWND dialog) {
    listed = ListedDevices(dialog);
    field = ItemText(dialog, IDC_INDI_FIELD);
    source = ItemText(dialog, IDC_MOUNT_FIELD_SOURCE);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }));
  EXPECT_EQ(listed, std::vector<std::string>{kDevice});
  // The simulator's 900 mm focal length behind a 27 mm field stop, rounded, and said so.
  EXPECT_EQ(field, "1.72");
  EXPECT_EQ(source, "from the mount");
}

TEST_F(SimulatorTest, TimeAndLocationReachTheMount) {
  LoadWith(IndiIni());
  Open();
  PLocation location = {};
  location.fEarthLatitude = 48.5 * kDegree;
  location.fEarthLongitude = -2.25 * kDegree;  // west
  location.fElevation = 120.0 / 149597870700.0;  // AU
  location.fTimeZoneSeconds = 3600;
  Op(op_TelescopeLocation, &location);
  PTime time = {};
  time.fJulianDate = 2461397.25;  // 2026 December 22, 18h UTC
  Op(op_TelescopeTime, &time);
  EXPECT_TRUE(IdleUntil([] { return Property("TIME_UTC.UTC") == "2026-12-22T18:00:00"; }, 5.0))
      << Property("TIME_UTC.UTC");
  EXPECT_EQ(std::atof(Property("TIME_UTC.OFFSET").c_str()), 1.0);
  EXPECT_NEAR(std::atof(Property("GEOGRAPHIC_COORD.LAT").c_str()), 48.5, 1e-6);
  EXPECT_NEAR(std::atof(Property("GEOGRAPHIC_COORD.LONG").c_str()), 357.75, 1e-6);
  EXPECT_NEAR(std::atof(Property("GEOGRAPHIC_COORD.ELEV").c_str()), 120.0, 0.01);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// A synch 1.5 degrees away first, so that the slew to M42 is short.
void SimulatorTest::SynchThenSlewToM42AndFollow() {
  Open();
  const double nearRa = kM42Ra + 0.1 * kHour, nearDec = kM42Dec;
  Move(op_TelescopeSync, nearRa, nearDec);
  double expectedRa = 0, expectedDec = 0;
  ReadPair(Control("apparent " + std::to_string(nearRa) + " " + std::to_string(nearDec)), &expectedRa, &expectedDec);
  // The simulator takes a synch at the hour angle of the moment it reads it, and its
  // tracking then counts from its last update before that: on a busy machine its RA
  // lands a second or two of lag (15" each) from the place sent. The place sent is
  // checked to 1" by the slew below, the crossing itself to 10 mas by CoordinatesTest.
  EXPECT_TRUE(IdleUntil([&] {
    const double ra = std::atof(Property("EQUATORIAL_EOD_COORD.RA").c_str()) * kHour;
    const double dec = std::atof(Property("EQUATORIAL_EOD_COORD.DEC").c_str()) * kDegree;
    return ArcsecondsBetween(ra, dec, expectedRa, expectedDec) < 30.0 &&
           ArcsecondsBetween(expectedRa, dec, expectedRa, expectedDec) < 1.0;
  }, 5.0)) << "the synched place is not reported";
  EXPECT_EQ(Property("TELESCOPE_TRACK_STATE.TRACK_ON"), "On");

  Move(op_TelescopeSlew, kM42Ra, kM42Dec);
  ReadPair(Control("apparent " + std::to_string(kM42Ra) + " " + std::to_string(kM42Dec)), &expectedRa, &expectedDec);
  double targetRa = 0, targetDec = 0;
  IdleUntil([] { return false; }, 0.5);
  Target(&targetRa, &targetDec);
  EXPECT_LT(ArcsecondsBetween(targetRa, targetDec, expectedRa, expectedDec), 1.0);

  double mountRa = 0, mountDec = 0;
  ASSERT_TRUE(Settled(&mountRa, &mountDec, 40));
  Op(op_TelescopeTrack);
  double centreRa = 0, centreDec = 0;
  ASSERT_TRUE(CentringRequest(&centreRa, &centreDec));
  EXPECT_LT(ArcsecondsBetween(centreRa, centreDec, mountRa, mountDec), 1.0);
  PIndicator indicator = {};
  Op(op_DrawIndicator, &indicator);
  EXPECT_LT(ArcsecondsBetween(indicator.fCentreRA, indicator.fCentreDec, mountRa, mountDec), 1.0);
  EXPECT_EQ(indicator.fDrawIndicator, 1);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

TEST_F(SimulatorTest, SynchThenSlewToM42AndFollowTheMount) {
  IndiIni ini;
  ini.mount = SouthPoleSiteFacing(kM42Ra);
  LoadWith(ini);
  SynchThenSlewToM42AndFollow();
}

// The same, the plug-in loaded away from its preferred base (that address held).
TEST_F(SimulatorTest, LoadedAwayFromItsPreferredBaseItConnectsSlewsAndDrawsTheIndicator) {
  IndiIni ini;
  ini.mount = SouthPoleSiteFacing(kM42Ra);
  const std::string copy = WriteCopy(ini);
  PreferredBase reserved(copy);
  ASSERT_TRUE(reserved.held());
  LoadCopy();
  ASSERT_NE(plugin_.handle(), reserved.base());
  SynchThenSlewToM42AndFollow();
}

TEST_F(SimulatorTest, StopAbortsASlew) {
  SlewingAwayFromM42();
  PDoContext context = {};
  context.fMenuCommand = 20002;
  Op(op_DoContextualPopup, &context);
  IdleUntil([] { return false; }, 1.0);
  double ra1 = 0, dec1 = 0, ra2 = 0, dec2 = 0;
  ReadPair(Control("mount-j2000"), &ra1, &dec1);
  IdleUntil([] { return false; }, 1.0);
  ReadPair(Control("mount-j2000"), &ra2, &dec2);
  // A slewing mount covers degrees a second; a stopped one at most the sky's drift.
  EXPECT_LT(ArcsecondsBetween(ra1, dec1, ra2, dec2), 30.0);
  EXPECT_GT(ArcsecondsBetween(ra2, dec2, kM42Ra + 3 * kHour, kM42Dec - 20 * kDegree), 3600.0);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

TEST_F(SimulatorTest, ServerGoneGivesOneNoticeAndOpenWorksAgain) {
  LoadWith(IndiIni());
  Open();
  ASSERT_EQ(Control("stop"), "stopped");
  EXPECT_TRUE(IdleUntil([&] { return !Opened(); }, 5.0));
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("connection was lost"), std::string::npos) << texts[0];
  IdleUntil([] { return false; }, 0.2);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
  ASSERT_EQ(Control("start"), "started");
  Open();
  EXPECT_EQ(Property("CONNECTION.CONNECT"), "On");
}

TEST_F(SimulatorTest, TheDeviceSwitchedOffElsewhereGivesOneNotice) {
  LoadWith(IndiIni());
  Open();
  ASSERT_EQ(Control("setprop " + std::string(kDevice) + ".CONNECTION.DISCONNECT=On"), "ok");
  EXPECT_TRUE(IdleUntil([&] { return !Opened(); }, 5.0));
  IdleUntil([] { return false; }, 0.2);
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("device disconnected"), std::string::npos) << texts[0];
  Open();
  EXPECT_EQ(Property("CONNECTION.CONNECT"), "On");
}

// The site kept from the last Set Location goes to the mount on Open with the
// computer's clock, unless the settings say not; a new Set Location is kept for next time.
TEST_F(SimulatorTest, OpenSendsTheClockAndTheKeptSiteAndSetLocationKeepsTheNewOne) {
  struct Case {
    const char* name;
    const char* send;
    double latitude;  // what the mount holds after Open
  };
  for (const Case& c : {Case{"sent", "1", 48.5}, Case{"not sent", "0", 1.0}}) {
    SCOPED_TRACE(c.name);
    // Connected by another client, so that its clock and site are set before Open.
    ASSERT_EQ(Control("setprop " + std::string(kDevice) + ".CONNECTION.CONNECT=On"), "ok");
    for (int i = 0; i < 50 && Property("GEOGRAPHIC_COORD.LAT").empty(); ++i) Sleep(100);
    // (INDI refuses latitude and longitude 0, 0 as no site.)
    ASSERT_EQ(Control("setprop " + std::string(kDevice) + ".GEOGRAPHIC_COORD.LAT;LONG;ELEV=1;1;0"), "ok");
    ASSERT_EQ(Control("setprop " + std::string(kDevice) + ".TIME_UTC.UTC;OFFSET=2000-01-01T00:00:00;0"), "ok");
    for (int i = 0; i < 50 && Property("TIME_UTC.UTC").substr(0, 4) != "2000"; ++i) Sleep(100);
    ASSERT_EQ(Property("TIME_UTC.UTC").substr(0, 4), "2000");
    ASSERT_EQ(std::atof(Property("GEOGRAPHIC_COORD.LAT").c_str()), 1.0);
    IndiIni ini;
    ini.mount = std::string("SiteLatitudeDegrees=48.5\nSiteLongitudeDegrees=-2.25\nSiteElevationMetres=120\n") +
                "SendClockAndSiteOnOpen=" + c.send + "\n";
    LoadWith(ini);
    Open();
    IdleUntil([] { return false; }, 1.0);
    EXPECT_NEAR(std::atof(Property("GEOGRAPHIC_COORD.LAT").c_str()), c.latitude, 1e-6);
    SYSTEMTIME now;
    GetSystemTime(&now);
    const std::string utc = Property("TIME_UTC.UTC");
    EXPECT_EQ(utc.substr(0, 4) == std::to_string(now.wYear), c.send[0] == '1') << utc;
    PLocation location = {};
    location.fEarthLatitude = 10 * kDegree;
    Op(op_TelescopeLocation, &location);
    Op(op_TelescopeClose);
    // Kept in the user's file (the installer's beside the plug-in stays as it was).
    const std::string kept = ReadText(UserIniPath());
    EXPECT_NE(kept.find("SiteLatitudeDegrees=10.00000000"), std::string::npos) << kept;
    EXPECT_NE(ReadText(IniPath()).find("SiteLatitudeDegrees=48.5"), std::string::npos);
    plugin_.Unload();
    DeleteFileW(FilePath(UserIniPath()).c_str());
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// From latitude 51.5, Dec +80 is always above 30 degrees and Dec -80 always 40 below the horizon.
TEST_F(SimulatorTest, ASlewBelowTheHorizonLimitIsRefusedWithItsAltitudeAndNeverReachesTheMount) {
  IndiIni ini;
  ini.mount = "SiteLatitudeDegrees=51.5\nSiteLongitudeDegrees=0\nHorizonLimitDegrees=30\n";
  LoadWith(ini);
  Open();
  Move(op_TelescopeSlew, 1.0, 80 * kDegree);
  EXPECT_TRUE(IdleUntil([] { return std::fabs(std::atof(Property("TARGET_EOD_COORD.DEC").c_str()) - 80) < 0.5; }, 5.0))
      << Property("TARGET_EOD_COORD.DEC");
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
  Move(op_TelescopeSlew, 1.0, -80 * kDegree);
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  const std::string& notice = texts[0];
  EXPECT_NE(notice.find("below the horizon limit of 30.0"), std::string::npos) << notice;
  const size_t at = notice.find("altitude ");
  ASSERT_NE(at, std::string::npos) << notice;
  const double altitude = std::atof(notice.c_str() + at + 9);
  EXPECT_LE(altitude, -40.0) << notice;
  EXPECT_GE(altitude, -90.0) << notice;
  IdleUntil([] { return false; }, 1.0);
  EXPECT_NEAR(std::atof(Property("TARGET_EOD_COORD.DEC").c_str()), 80, 0.5);

  // The limit itself, on the meridian: above the horizon but under the limit is refused
  // as well; just over it is sent.
  struct Band {
    const char* name;
    double dec;        // degrees, J2000
    double low, high;  // the altitude the case needs, degrees, as ERFA in Python has it
    bool sent;
  };
  const Band bands[] = {{"between the horizon and the limit", -23.5, 1.0, 29.0, false},
                        {"just above the limit", -8.25, 30.02, 30.6, true}};
  const double meridian = std::atof(Control("sidereal 0").c_str());
  for (const Band& band : bands) {
    SCOPED_TRACE(band.name);
    std::ostringstream request;
    request.precision(17);
    request << "horizon " << meridian << " " << band.dec * kDegree << " " << 51.5 * kDegree << " 0";
    double azimuth = 0, altitude = 0;
    ReadPair(Control(request.str()), &azimuth, &altitude);
    altitude /= kDegree;
    ASSERT_GT(altitude, band.low);
    ASSERT_LT(altitude, band.high);
    Move(op_TelescopeSlew, meridian, band.dec * kDegree);
    const std::vector<std::string> told = NoticeTexts();
    if (band.sent) {
      EXPECT_EQ(told, std::vector<std::string>{});
      EXPECT_TRUE(IdleUntil([&] {
        return std::fabs(std::atof(Property("TARGET_EOD_COORD.DEC").c_str()) - band.dec) < 0.5;
      }, 5.0)) << Property("TARGET_EOD_COORD.DEC");
    } else {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_NE(told[0].find("below the horizon limit of 30.0"), std::string::npos) << told[0];
      const size_t said = told[0].find("altitude ");
      ASSERT_NE(said, std::string::npos) << told[0];
      EXPECT_NEAR(std::atof(told[0].c_str() + said + 9), altitude, 0.1) << told[0];
      IdleUntil([] { return false; }, 1.0);
      EXPECT_NEAR(std::atof(Property("TARGET_EOD_COORD.DEC").c_str()), 80, 0.5);
    }
  }
}

// Each nudge of the panel, by its button and by its arrow key: its own motion switch
// of the simulator on (the other off) at the rate chosen, and both off on release.
TEST_F(SimulatorTest, EachNudgeSwitchesItsOwnMotionAtTheChosenRateAndStopsOnRelease) {
  struct Motion {
    const char* on;  // TELESCOPE_MOTION_...
    const char* off;
    const char* rate;  // of TELESCOPE_SLEW_RATE
  };
  const Motion motions[4] = {{"TELESCOPE_MOTION_NS.MOTION_NORTH", "TELESCOPE_MOTION_NS.MOTION_SOUTH", "1x"},
                             {"TELESCOPE_MOTION_NS.MOTION_SOUTH", "TELESCOPE_MOTION_NS.MOTION_NORTH", "2x"},
                             {"TELESCOPE_MOTION_WE.MOTION_EAST", "TELESCOPE_MOTION_WE.MOTION_WEST", "4x"},
                             {"TELESCOPE_MOTION_WE.MOTION_WEST", "TELESCOPE_MOTION_WE.MOTION_EAST", "1x"}};
  LoadWith(IndiIni());
  Open();
  const HWND panel = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
  ASSERT_TRUE(panel) << "no panel after Open";
  ASSERT_TRUE(IdleUntil([&] { return IsWindowEnabled(GetDlgItem(panel, IDC_PANEL_NORTH)) != FALSE; }, 5.0));
  for (int i = 0; i < 4; ++i) {
    const Motion& motion = motions[i];
    for (bool byKey : {false, true}) {
      SCOPED_TRACE(std::string(kPanelNudges[i].word) + (byKey ? " by its key" : " by its button"));
      ASSERT_TRUE(ChoosePanelRate(panel, motion.rate));
      HoldNudge(panel, kPanelNudges[i], byKey, true);
      EXPECT_TRUE(IdleUntil([&] {
        return Property(motion.on) == "On" && Property(motion.off) == "Off" &&
               Property(std::string("TELESCOPE_SLEW_RATE.") + motion.rate) == "On";
      }, 5.0)) << motion.on << "=" << Property(motion.on) << " " << motion.off << "=" << Property(motion.off);
      EXPECT_EQ(ItemText(panel, IDC_PANEL_STATE), std::string("State: moving ") + kPanelNudges[i].word);
      HoldNudge(panel, kPanelNudges[i], byKey, false);
      EXPECT_TRUE(IdleUntil([&] { return Property(motion.on) == "Off" && Property(motion.off) == "Off"; }, 5.0))
          << motion.on << "=" << Property(motion.on);
    }
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// A nudge held toward the horizon stops at the limit, and tracking with it. From
// latitude 51.5, two hours west of the meridian at Dec +30 (59 degrees up, where the
// simulator's north is north), south goes lower: under a limit of 58 the nudge south
// ends by itself with one notice and tracking is switched off; a second press south is
// refused and never sent, and north, which climbs, is sent.
TEST_F(SimulatorTest, ANudgeTowardTheHorizonStopsAtTheLimitAndOneAwayFromItIsSent) {
  IndiIni ini;
  ini.mount = "SiteLatitudeDegrees=51.5\nSiteLongitudeDegrees=0\nHorizonLimitDegrees=58\n";
  LoadWith(ini);
  Open();
  const HWND panel = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
  ASSERT_TRUE(panel) << "no panel after Open";
  Move(op_TelescopeSync, std::atof(Control("sidereal 0").c_str()) - 2 * kHour, 30 * kDegree);
  ASSERT_TRUE(IdleUntil([] { return Property("TELESCOPE_TRACK_STATE.TRACK_ON") == "On"; }, 5.0));
  ASSERT_TRUE(IdleUntil([] { return Property("TELESCOPE_PIER_SIDE.PIER_EAST") == "On"; }, 5.0));
  ASSERT_TRUE(IdleUntil([&] { return IsWindowEnabled(GetDlgItem(panel, IDC_PANEL_SOUTH)) != FALSE; }, 5.0));
  ASSERT_TRUE(ChoosePanelRate(panel, "2x"));  // half a degree a second
  const PanelNudge& south = kPanelNudges[1];
  const PanelNudge& north = kPanelNudges[0];
  HoldNudge(panel, south, false, true);
  ASSERT_TRUE(IdleUntil([] { return Property("TELESCOPE_MOTION_NS.MOTION_SOUTH") == "On"; }, 5.0));
  // Let go by the plug-in, not by the test: about 3 s at this rate.
  EXPECT_TRUE(IdleUntil([] { return Property("TELESCOPE_MOTION_NS.MOTION_SOUTH") == "Off"; }, 20.0));
  EXPECT_TRUE(IdleUntil([] { return Property("TELESCOPE_TRACK_STATE.TRACK_OFF") == "On"; }, 5.0));
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"The nudge and tracking were stopped: the mount reached the horizon "
                                                    "limit of 58.0\xC2\xB0."});
  // Under the limit, by the little it moves between the simulator's reports.
  IdleUntil([] { return false; }, 1.0);
  double ra = 0, dec = 0, azimuth = 0, altitude = 0;
  ReadPair(Control("mount-j2000"), &ra, &dec);
  std::ostringstream request;
  request.precision(17);
  request << "horizon " << ra << " " << dec << " " << 51.5 * kDegree << " 0";
  ReadPair(Control(request.str()), &azimuth, &altitude);
  EXPECT_LT(altitude / kDegree, 58.0);
  EXPECT_GT(altitude / kDegree, 56.0);
  HoldNudge(panel, south, false, false);
  HoldNudge(panel, south, false, true);
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("The nudge was not sent: the mount stands at altitude 5", 0), 0u) << texts[0];
  EXPECT_NE(texts[0].find("below the horizon limit of 58.0\xC2\xB0, and this way goes lower."), std::string::npos)
      << texts[0];
  IdleUntil([] { return false; }, 0.5);
  EXPECT_EQ(Property("TELESCOPE_MOTION_NS.MOTION_SOUTH"), "Off");
  HoldNudge(panel, south, false, false);
  HoldNudge(panel, north, false, true);
  EXPECT_TRUE(IdleUntil([] { return Property("TELESCOPE_MOTION_NS.MOTION_NORTH") == "On"; }, 5.0));
  HoldNudge(panel, north, false, false);
  EXPECT_TRUE(IdleUntil([] { return Property("TELESCOPE_MOTION_NS.MOTION_NORTH") == "Off"; }, 5.0));
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// The panel says which site is in force and where it came from: none while the
// simulator holds its 0 N 0 E (and a slew is refused for it), the mount's own once it
// holds another, the host's Set Location, and that one kept for the next Open.
TEST_F(SimulatorTest, ThePanelShowsTheSiteInForceAndWhereItCameFrom) {
  LoadWith(IndiIni());
  Open();
  ASSERT_TRUE(IdleUntil([] { return !Property("GEOGRAPHIC_COORD.LAT").empty(); }, 5.0));
  ASSERT_EQ(std::atof(Property("GEOGRAPHIC_COORD.LAT").c_str()), 0.0);
  ASSERT_EQ(std::atof(Property("GEOGRAPHIC_COORD.LONG").c_str()), 0.0);
  HWND panel = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
  ASSERT_TRUE(panel) << "no panel after Open";
  const auto shows = [&](const std::string& site) {
    return IdleUntil([&] { return ItemText(panel, IDC_PANEL_SITE) == site; }, 5.0);
  };
  EXPECT_TRUE(shows("none: the mount's 0\xC2\xB0 N 0\xC2\xB0 E is taken for none; use Set Location"))
      << ItemText(panel, IDC_PANEL_SITE);
  EXPECT_EQ(ItemText(panel, IDC_PANEL_HORIZON), "no site known");
  Move(op_TelescopeSlew, 1.0, 0.5);
  std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("no site is known to check the target against the horizon (the mount reports "
                          "0\xC2\xB0 N 0\xC2\xB0 E, which is taken for none)"), std::string::npos) << texts[0];
  ASSERT_EQ(Control("setprop " + std::string(kDevice) + ".GEOGRAPHIC_COORD.LAT;LONG;ELEV=1;1;0"), "ok");
  EXPECT_TRUE(shows("1.00\xC2\xB0 N, 1.00\xC2\xB0 E (the mount's own)")) << ItemText(panel, IDC_PANEL_SITE);
  PLocation location = {};
  location.fEarthLatitude = 48.5 * kDegree;
  location.fEarthLongitude = -2.25 * kDegree;
  Op(op_TelescopeLocation, &location);
  EXPECT_TRUE(shows("48.50\xC2\xB0 N, 2.25\xC2\xB0 W (Set Location)")) << ItemText(panel, IDC_PANEL_SITE);
  EXPECT_EQ(ItemText(panel, IDC_PANEL_HORIZON).rfind("Alt ", 0), 0u) << ItemText(panel, IDC_PANEL_HORIZON);
  Op(op_TelescopeClose);
  Open();
  panel = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
  ASSERT_TRUE(panel) << "no panel after the second Open";
  EXPECT_TRUE(shows("48.50\xC2\xB0 N, 2.25\xC2\xB0 W (saved from a Set Location)")) << ItemText(panel, IDC_PANEL_SITE);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// Saved while connected, the horizon limit guards the next slew and the field of view is
// the indicator's at once. At the south pole a target's altitude is minus its declination.
TEST_F(SimulatorTest, SavedWhileConnectedTheLimitAndFieldHoldAtOnce) {
  IndiIni ini;
  ini.mount = kSouthPoleSite;
  LoadWith(ini);
  Open();
  ASSERT_TRUE(Configure([](HWND dialog) {
    SetWindowTextA(DialogItem(dialog, IDC_MOUNT_HORIZON), "35");
    SetWindowTextA(DialogItem(dialog, IDC_INDI_FIELD), "2");
  }));
  PIndicator indicator = {};
  Op(op_DrawIndicator, &indicator);
  EXPECT_NEAR(indicator.fVertical, 2 * kDegree, 1e-9);
  const std::string before = Property("TARGET_EOD_COORD.DEC");
  Move(op_TelescopeSlew, 1.0, -20 * kDegree);
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("below the horizon limit of 35.0"), std::string::npos) << texts[0];
  IdleUntil([] { return false; }, 0.5);
  EXPECT_EQ(Property("TARGET_EOD_COORD.DEC"), before);
}

// With a cross-hair and field circles set, the indicator comes one part a call, each
// but the last leaving fDoneDrawing 0, then the ring again; a call for another window
// starts at the ring. Circles not set are passed over.
TEST_F(SimulatorTest, TheReticleComesOnePartACallTheFieldCirclesWithTheirLabels) {
  IndiIni ini;
  ini.mount = "CrossHair=1\nFieldCircle1Arcminutes=30\nFieldCircle1Label=Finder\nFieldCircle3Arcminutes=120\n";
  LoadWith(ini);
  Open();
  auto ask = [&](unsigned long window) {
    PIndicator indicator = {};
    indicator.fPixelsPerRadian = 500;
    indicator.fWindowThatIsDrawing = window;
    Op(op_DrawIndicator, &indicator);
    return indicator;
  };
  const PIndicator ring = ask(1);
  ASSERT_EQ(ring.fDrawIndicator, 1);
  EXPECT_EQ(ring.fDoneDrawing, 0);
  struct Part {
    int style;
    double vertical;  // radians; 0: the ring's
    const char* label;
    int done;
  } parts[] = {{2, 0, "", 0}, {0, 30.0 / 60 * kDegree, "Finder", 0}, {0, 2 * kDegree, "", 1}};
  for (const Part& part : parts) {
    SCOPED_TRACE(part.vertical);
    const PIndicator got = ask(1);
    EXPECT_EQ(got.fDrawIndicator, 1);
    EXPECT_EQ(got.fIndicatorStyle, part.style);
    EXPECT_NEAR(got.fVertical, part.vertical ? part.vertical : ring.fVertical, 1e-12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.fString) + 1, got.fString[0]), part.label);
    EXPECT_EQ(got.fDoneDrawing, part.done);
    EXPECT_EQ(got.fCentreRA, ring.fCentreRA);
  }
  EXPECT_EQ(std::memcmp(ask(1).fString, ring.fString, ring.fString[0] + 1), 0) << "the ring again";
  const PIndicator other = ask(2);  // mid-sequence, for another window
  EXPECT_EQ(other.fIndicatorStyle, 0);
  EXPECT_EQ(std::memcmp(other.fString, ring.fString, ring.fString[0] + 1), 0);

  // Changed in the dialog while connected: in force at the next repaint, and saved.
  ASSERT_TRUE(Configure([](HWND dialog) {
    CheckDlgButton(dialog, IDC_MOUNT_CROSS_HAIR, BST_UNCHECKED);
    SetWindowTextA(DialogItem(dialog, IDC_MOUNT_CIRCLE1), "");
    SetWindowTextA(DialogItem(dialog, IDC_MOUNT_CIRCLE2), "45");
    SetWindowTextA(DialogItem(dialog, IDC_MOUNT_CIRCLE2_LABEL), "Wide");
  }));
  ASSERT_EQ(ask(3).fDoneDrawing, 0);
  const PIndicator wide = ask(3);
  EXPECT_EQ(wide.fIndicatorStyle, 0);
  EXPECT_NEAR(wide.fVertical, 45.0 / 60 * kDegree, 1e-12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wide.fString) + 1, wide.fString[0]), "Wide");
  EXPECT_EQ(wide.fDoneDrawing, 0);
  EXPECT_NEAR(ask(3).fVertical, 2 * kDegree, 1e-12);
  const std::string saved = ReadText(UserIniPath());
  for (const char* line : {"CrossHair=0", "FieldCircle1Arcminutes=\r\n", "FieldCircle2Arcminutes=45.0", "FieldCircle2Label=Wide"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << " in " << saved;
  }
}

// Synch mid-goto is asked first, No the default; answered No, nothing reaches the mount.
TEST_F(SimulatorTest, ASynchMidGotoIsAskedFirstAndNoSendsNothing) {
  SlewingAwayFromM42();
  const std::string target = Property("TARGET_EOD_COORD.DEC");
  Move(op_TelescopeSync, kM42Ra, kM42Dec);
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("A goto is under way."), std::string::npos) << texts[0];
  IdleUntil([] { return false; }, 0.5);
  EXPECT_EQ(Property("ON_COORD_SET.SYNC"), "Off");
  EXPECT_EQ(Property("TARGET_EOD_COORD.DEC"), target);
}

// A limit that cannot be read is said on Open, and 0 guards the slews.
TEST_F(SimulatorTest, ABadSavedHorizonLimitIsSaidOnOpenAndZeroTaken) {
  IndiIni ini;
  ini.mount = "SiteLatitudeDegrees=51.5\nSiteLongitudeDegrees=0\nHorizonLimitDegrees=high\n";
  LoadWith(ini);
  Op(op_TelescopeOpen);
  ASSERT_TRUE(Opened());
  std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("HorizonLimitDegrees=\"high\""), std::string::npos) << texts[0];
  Move(op_TelescopeSlew, 1.0, -80 * kDegree);
  texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("below the horizon limit of 0.0"), std::string::npos) << texts[0];
}

TEST_F(SimulatorTest, RefusedPortAndUnknownDeviceEachGiveTheirNotice) {
  struct Case {
    const char* name;
    bool closedPort;
    const char* device;
    const char* reason;
  };
  const Case cases[] = {
      {"refused port", true, kDevice, "refused"},
      {"unknown device", false, "No Such Mount", "no such device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndiIni ini;
    ini.device = c.device;
    if (c.closedPort) ini.port = 1;  // nothing listens there
    LoadWith(ini);
    Op(op_TelescopeOpen);
    EXPECT_FALSE(Opened());
    const std::vector<std::string> texts = NoticeTexts();
    ASSERT_EQ(texts.size(), 1u);
    for (const std::string& part : {std::string(c.reason), std::string(c.device), std::string("127.0.0.1:") +
                                    std::to_string(c.closedPort ? 1 : ServerPort())}) {
      EXPECT_NE(texts[0].find(part), std::string::npos) << texts[0] << " lacks " << part;
    }
    plugin_.Unload();
  }
}

}  // namespace
