// The Alpaca client against a real Alpaca server: INDI's Alpaca bridge in front of
// its telescope simulator. What the mount did is read on the INDI side of the bridge
// with the built indi_getprop, and the apparent places are ERFA's in Python (the
// harness): witnesses independent of the client.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "AlpacaTestHost.h"
#include "MountResources.h"

namespace {

const char kDevice[] = "Telescope Simulator";

class AlpacaPeerTest : public AlpacaTest {};

TEST_F(AlpacaPeerTest, OpenConnectsTheDeviceAndCloseDisconnectsIt) {
  LoadAlpaca();
  ASSERT_EQ(Property("CONNECTION.CONNECT"), "Off");
  ASSERT_TRUE(OpenMount());
  EXPECT_EQ(Property("CONNECTION.CONNECT"), "On");
  PIndicator indicator = {};
  Op(op_DrawIndicator, &indicator);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(indicator.fString) + 1, indicator.fString[0]), kDevice);
  Op(op_TelescopeClose);
  EXPECT_FALSE(Opened());
  const ULONGLONG deadline = GetTickCount64() + 3000;
  while (Property("CONNECTION.CONNECT") != "Off" && GetTickCount64() < deadline) Sleep(100);
  EXPECT_EQ(Property("CONNECTION.CONNECT"), "Off");
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// Three gotos in turn: each sends the mount the target's apparent place within 2"
// (the bridge's equatorial system is 1, of date), the mount ends on it, and the host
// sees the place the mount reports within 2". The simulator itself stops a goto with
// up to 4" left in right ascension, which it then keeps while it tracks; its place is
// held to 5". The bridge ignores Tracking, so the simulator's tracking is switched on
// on its INDI side.
TEST_F(AlpacaPeerTest, EachSlewSendsTheTargetsApparentPlaceAndEndsOnIt) {
  LoadAlpaca();
  ASSERT_TRUE(OpenMount());
  // Where the three stay on one side of the meridian (see LongitudeFacing): the site
  // alone, since this bridge refuses the time (see below).
  PLocation site = {};
  site.fEarthLatitude = -90 * kDegree;
  site.fEarthLongitude = LongitudeFacing(6 * kHour);
  Op(op_TelescopeLocation, &site);
  ASSERT_EQ(Control("setprop " + std::string(kDevice) + ".TELESCOPE_TRACK_STATE.TRACK_ON=On"), "ok");
  struct Target {
    const char* name;
    double ra, dec;  // J2000, hours and degrees
  };
  const Target targets[] = {{"M42", 5 + 35 / 60.0 + 17.3 / 3600.0, -(5 + 23 / 60.0 + 28.0 / 3600.0)},
                            {"Rigel", 5 + 14 / 60.0 + 32.3 / 3600.0, -(8 + 12 / 60.0 + 6.0 / 3600.0)},
                            {"Sirius", 6 + 45 / 60.0 + 8.9 / 3600.0, -(16 + 42 / 60.0 + 58.0 / 3600.0)}};
  for (const Target& target : targets) {
    SCOPED_TRACE(target.name);
    const double ra = target.ra * kHour, dec = target.dec * kDegree;
    Move(op_TelescopeSlew, ra, dec);
    IdleUntil([] { return false; }, 0.5);
    // Where the client sent the mount: the target's apparent place now.
    double apparentRa = 0, apparentDec = 0;
    ReadPair(Control("apparent " + std::to_string(ra) + " " + std::to_string(dec)), &apparentRa, &apparentDec);
    const double sentRa = std::atof(Property("TARGET_EOD_COORD.RA").c_str()) * kHour;
    const double sentDec = std::atof(Property("TARGET_EOD_COORD.DEC").c_str()) * kDegree;
    const double sentError = ArcsecondsBetween(sentRa, sentDec, apparentRa, apparentDec);
    EXPECT_LT(sentError, 2.0);
    // The mount's place twice a second: each reading is a client of the INDI server.
    double mountRa = 0, mountDec = 0;
    ULONGLONG nextReading = 0;
    ASSERT_TRUE(IdleUntil([&] {
      if (GetTickCount64() < nextReading) return false;
      nextReading = GetTickCount64() + 500;
      ReadPair(Control("mount-j2000"), &mountRa, &mountDec);
      return ArcsecondsBetween(mountRa, mountDec, ra, dec) < 60.0;
    }, 60.0));
    ASSERT_TRUE(Settled(&mountRa, &mountDec, 60));
    const double error = ArcsecondsBetween(mountRa, mountDec, ra, dec);
    EXPECT_LT(error, 5.0);
    IdleUntil([] { return false; }, 0.6);
    double hostRa = 0, hostDec = 0;
    Place(&hostRa, &hostDec);
    const double hostError = ArcsecondsBetween(hostRa, hostDec, mountRa, mountDec);
    EXPECT_LT(hostError, 2.0);
    std::printf("%s: sent %.3f\" from the apparent place; the mount ended %.2f\" from the target; the host shows "
                "its place within %.2f\"\n", target.name, sentError, error, hostError);
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

TEST_F(AlpacaPeerTest, StopAbortsASlew) {
  LoadAlpaca();
  ASSERT_TRUE(OpenMount());
  const double farRa = 9 * kHour, farDec = -40 * kDegree;
  double startRa = 0, startDec = 0, movingRa = 0, movingDec = 0;
  ReadPair(Control("mount-j2000"), &startRa, &startDec);
  Move(op_TelescopeSlew, farRa, farDec);
  IdleUntil([] { return false; }, 1.5);
  ReadPair(Control("mount-j2000"), &movingRa, &movingDec);
  EXPECT_GT(ArcsecondsBetween(startRa, startDec, movingRa, movingDec), 3600.0);  // it was slewing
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
  EXPECT_GT(ArcsecondsBetween(ra2, dec2, farRa, farDec), 3600.0);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// The site reaches the simulator. This bridge does not implement UTCDate (HTTP 400,
// "Method not implemented: utcdate", its error 0x401 in the reply): the time is skipped
// with one line in the panel, not a notice.
TEST_F(AlpacaPeerTest, TheSiteReachesTheMountAndTheTimeItLacksIsSkippedInOneLine) {
  LoadAlpaca();
  ASSERT_TRUE(OpenMount());
  PLocation location = {};
  location.fEarthLatitude = 48.5 * kDegree;
  location.fEarthLongitude = -2.25 * kDegree;  // west
  location.fElevation = 120.0 / 149597870700.0;  // AU
  ASSERT_EQ(Control("watch-site"), "ok");
  // Each value sent is looked for among all the simulator's reports (see SiteWatch in
  // the harness). The bridge passes the longitude on as it is; INDI's drivers take -180
  // to 360. Its PUT handlers set their one value in the bridge's copy of the driver's
  // site and send that whole copy, which the driver's report of the PUT before can
  // overwrite in between: on a busy machine a value is now and then lost on the way,
  // and the site is set again, as its user would.
  const auto seen = [](const std::string& all, const char* element, double wanted, double tolerance, double turn) {
    const std::string key = std::string(element) + "=";
    const size_t start = all.find(key);
    if (start == std::string::npos) return false;
    std::stringstream values(all.substr(start + key.size(), all.find(';', start) - start - key.size()));
    std::string value;
    while (std::getline(values, value, ',')) {
      double number = std::atof(value.c_str());
      if (turn > 0) number = std::fmod(number + turn, turn);
      if (std::fabs(number - wanted) < tolerance) return true;
    }
    return false;
  };
  std::string reports;
  const auto site = [&] {
    reports = Control("site-seen");
    return seen(reports, "LAT", 48.5, 1e-6, 0) && seen(reports, "LONG", 357.75, 1e-6, 360.0) &&
           seen(reports, "ELEV", 120.0, 0.01, 0);
  };
  bool reached = false;
  for (int attempt = 0; attempt < 3 && !reached; ++attempt) {
    Op(op_TelescopeLocation, &location);
    reached = IdleUntil(site, 10.0);
  }
  EXPECT_TRUE(reached) << reports;
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
  PTime time = {};
  time.fJulianDate = 2461397.25;
  Op(op_TelescopeTime, &time);
  ExpectSkippedInOneLine("Skipped, the mount does not take it: the date.");
  EXPECT_TRUE(Opened());
}

TEST_F(AlpacaPeerTest, FindInTheDialogDiscoversTheServersTelescope) {
  LoadAlpaca(1);  // the settings name another port: Find replaces it
  std::vector<std::string> found;
  std::string port, error;
  ASSERT_TRUE(Configure([&](HWND dialog) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_ALPACA_FIND, BN_CLICKED), 0);
    found = Listed(dialog);
    port = ItemText(dialog, IDC_ALPACA_PORT);
    error = ItemText(dialog, IDC_INDI_ERROR);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }));
  const std::string expected = std::string(kDevice) + " [127.0.0.1:" + std::to_string(ServerPort()) + " #0]";
  EXPECT_EQ(found, std::vector<std::string>{expected}) << error;
  EXPECT_EQ(port, std::to_string(ServerPort()));
  EXPECT_FALSE(Opened());
  EXPECT_EQ(Property("CONNECTION.CONNECT"), "Off");  // nothing connects a mount that is not chosen
  ASSERT_TRUE(OpenMount());  // with what the dialog saved
}

TEST_F(AlpacaPeerTest, TheServerKilledMidSlewGivesOneNoticeAndOpenWorksAgain) {
  LoadAlpaca();
  ASSERT_TRUE(OpenMount());
  Move(op_TelescopeSlew, 9 * kHour, -40 * kDegree);
  IdleUntil([] { return false; }, 1.0);
  ExpectTheLinkLost();
  const std::string started = Control("start");
  ASSERT_EQ(started.rfind("started " + std::to_string(ServerPort()), 0), 0u) << started;
  ASSERT_TRUE(OpenMount());
  EXPECT_EQ(Property("CONNECTION.CONNECT"), "On");
}

}  // namespace
