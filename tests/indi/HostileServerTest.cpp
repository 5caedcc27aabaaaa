// The INDI telescope against a fake server's hostile streams, and against a server
// that accepts and never answers.
#include <cmath>

#include "IndiTestHost.h"
#include "MountResources.h"

#include <psapi.h>

namespace {

SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  return counters.PrivateUsage;
}

const double kHour = 0.26179938779914941;
const double kDegree = 0.017453292519943295;

// The fake reports no site: the south pole's is kept, and nothing is sent on Open, so
// that the first number vector the fake sees is the move.

class HostileServerTest : public IndiTest {
 protected:
  void OpenFake(const char* mount = kSouthPoleSite) {
    IndiIni ini;
    ini.device = "Fake Mount";
    ini.mount = mount;
    LoadWith(ini);
    Op(op_TelescopeOpen);
    ASSERT_EQ(NoticeTexts(), std::vector<std::string>{});
    ASSERT_TRUE(Opened());
  }
};

TEST_F(HostileServerTest, EachBrokenStreamGivesOneNoticeAndACleanDisconnect) {
  struct Case {
    const char* scenario;
    const char* reason;
  };
  const Case cases[] = {
      {"junk", "malformed XML"},
      {"truncated", "malformed XML"},
      {"huge", "larger than 64 KiB"},
      {"endless-attribute", "larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ASSERT_EQ(Control(std::string("scenario ") + c.scenario), "ok");
    const SIZE_T before = PrivateBytes();
    OpenFake();
    EXPECT_TRUE(IdleUntil([&] { return !Opened(); }, 5.0));
    // Megabytes wait in the socket for the endless attribute; the client holds at
    // most its bounded buffers of them.
    EXPECT_LT(PrivateBytes() - before, 1024u * 1024u);
    const std::vector<std::string> texts = NoticeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(c.reason), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("Fake Mount"), std::string::npos) << texts[0];
    plugin_.Unload();
  }
}

TEST_F(HostileServerTest, UnknownElementsAreSkippedAndSexagesimalNumbersRead) {
  for (const char* scenario : {"unknown", "sexagesimal"}) {
    SCOPED_TRACE(scenario);
    ASSERT_EQ(Control(std::string("scenario ") + scenario), "ok");
    OpenFake();
    PIndicator indicator = {};
    // The fake reports RA 2h15m, Dec -30.5 degrees (apparent); precession moves
    // it less than half a degree from J2000.
    EXPECT_TRUE(IdleUntil([&] {
      Op(op_DrawIndicator, &indicator);
      return ArcsecondsBetween(indicator.fCentreRA, indicator.fCentreDec, 2.25 * kHour, -30.5 * kDegree) < 1800;
    }, 5.0));
    EXPECT_TRUE(Opened());
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
    plugin_.Unload();
  }
}

TEST_F(HostileServerTest, TheDriversAlertsAndAParkedMountGiveNoticesWithItsMessage) {
  ASSERT_EQ(Control("scenario alert-on-connect"), "ok");
  IndiIni ini;
  ini.device = "Fake Mount";
  LoadWith(ini);
  Op(op_TelescopeOpen);
  EXPECT_FALSE(Opened());
  std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  for (const std::string& part : {std::string("Could not open"), std::string("\"Fake Mount\""),
                                  "127.0.0.1:" + std::to_string(ServerPort()), std::string("/dev/ttyUSB0 not found")}) {
    EXPECT_NE(texts[0].find(part), std::string::npos) << texts[0] << " lacks " << part;
  }
  plugin_.Unload();

  struct Case {
    const char* scenario;
    const char* notice;
  };
  for (const Case& c : {Case{"parked", "parked"}, Case{"parking", "The mount is parking; unpark it first."},
                        Case{"alert-on-move", "Target is below the horizon"}}) {
    SCOPED_TRACE(c.scenario);
    ASSERT_EQ(Control(std::string("scenario ") + c.scenario), "ok");
    OpenFake();
    IdleUntil([] { return false; }, 0.2);
    PTelescopeTarget target = {};
    target.fRightAscension = 1.0;
    target.fDeclination = -0.5;
    Op(op_TelescopeSlew, &target);
    EXPECT_TRUE(IdleUntil([] { return TheNoticeWatcher().Count() > 0; }, 3.0));
    texts = NoticeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(c.notice), std::string::npos) << texts[0];
    EXPECT_TRUE(Opened());  // the connection stays
    plugin_.Unload();
  }
}

TEST_F(HostileServerTest, AMountThatTakesJ2000GetsAndGivesTheHostsPlaceUnconverted) {
  ASSERT_EQ(Control("scenario j2000-sync"), "ok");
  OpenFake();
  PIndicator indicator = {};
  EXPECT_TRUE(IdleUntil([&] {
    Op(op_DrawIndicator, &indicator);
    return ArcsecondsBetween(indicator.fCentreRA, indicator.fCentreDec, 3 * kHour, 20 * kDegree) < 0.01;
  }, 3.0));
  // The fake echoes the target it is sent as its place.
  PTelescopeTarget target = {};
  target.fRightAscension = 1.25;
  target.fDeclination = -0.5;
  Op(op_TelescopeSlew, &target);
  EXPECT_TRUE(IdleUntil([&] {
    Op(op_DrawIndicator, &indicator);
    return ArcsecondsBetween(indicator.fCentreRA, indicator.fCentreDec, 1.25, -0.5) < 0.01;
  }, 3.0));
  // A synch after it is no slew's target.
  target.fRightAscension = 1.0;
  target.fDeclination = -0.25;
  Op(op_TelescopeSync, &target);
  // The panel: the place in J2000 as the mount gives it, of date as ERFA has it now, and
  // the slew's target; each line to its rounding (0.01 s of time, 0.1").
  const HWND panel = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
  ASSERT_TRUE(panel) << "no panel after Open";
  double apparentRa = 0, apparentDec = 0;
  ReadPair(Control("apparent 1.25 -0.5"), &apparentRa, &apparentDec);
  struct Line {
    int control;
    double ra, dec;
  };
  const Line lines[] = {{IDC_PANEL_J2000, 1.25, -0.5}, {IDC_PANEL_OF_DATE, apparentRa, apparentDec},
                        {IDC_PANEL_TARGET, 1.25, -0.5}};
  for (const Line& line : lines) {
    double ra = 0, dec = 0;
    EXPECT_TRUE(IdleUntil([&] {
      return ReadPanelPlace(ItemText(panel, line.control), &ra, &dec) &&
             ArcsecondsBetween(ra, dec, line.ra, line.dec) < 0.3;
    }, 3.0)) << line.control << ": " << ItemText(panel, line.control);
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// What the layer cannot check or the mount cannot take is refused with one notice and
// never reaches the mount: a slew when neither the host nor the mount has given a site
// (the horizon cannot be checked), a synch to a mount that offers no SYNC. The fake
// would echo any place it is sent as its own.
TEST_F(HostileServerTest, ASlewWithNoSiteKnownOrASynchTheMountCannotTakeIsRefusedAndNeverSent) {
  struct Case {
    const char* name;
    const char* site;
    OperationT command;
    const char* notice;
  };
  const Case cases[] = {
      {"slew, no site", "", op_TelescopeSlew, "no site is known"},
      {"synch, no SYNC", kSouthPoleSite, op_TelescopeSync,
       "The synch was not sent to the telescope \"Fake Mount\" on the INDI server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Control("scenario j2000"), "ok");
    OpenFake(c.site);
    PTelescopeTarget target = {};
    target.fRightAscension = 1.25;
    target.fDeclination = 0.5;
    Op(c.command, &target);
    const std::vector<std::string> texts = NoticeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(c.notice), std::string::npos) << texts[0];
    PIndicator indicator = {};
    IdleUntil([] { return false; }, 1.0);
    Op(op_DrawIndicator, &indicator);
    EXPECT_LT(ArcsecondsBetween(indicator.fCentreRA, indicator.fCentreDec, 3 * kHour, 20 * kDegree), 0.01);
    EXPECT_TRUE(Opened());
    plugin_.Unload();
  }
}

TEST_F(HostileServerTest, UnloadingWhileConnectedClosesTheConnection) {
  ASSERT_EQ(Control("scenario unknown"), "ok");
  OpenFake();
  IdleUntil([] { return false; }, 0.2);
  plugin_.Unload();
  EXPECT_EQ(Control("client-gone"), "yes");
}

// Presses Cancel in the progress window once it shows. No device set: the window
// names the server's first telescope in words, in the dialogs' font, in the middle;
// in night mode, dim red on black.
TEST_F(HostileServerTest, ASilentServerTimesOutAndTheWaitCanBeCancelled) {
  ASSERT_EQ(Control("scenario silent"), "ok");
  IndiIni ini;
  ini.device = "";
  ini.mount = "NightMode=1\n";
  LoadWith(ini);
  gProgressLook.night = true;
  ExpectOpenToTimeOutAndItsWaitToCancel("sent nothing");
  EXPECT_GE(gProgressLook.greenOrBlue, 0) << "not looked at";
  EXPECT_LE(gProgressLook.greenOrBlue, 16);
  EXPECT_EQ(gProgressLook.text.find("Connecting to the first telescope on the INDI server 127.0.0.1:"), 0u)
      << gProgressLook.text;
  EXPECT_EQ(gProgressLook.font, "MS Shell Dlg");
  EXPECT_LE(gProgressLook.offCentre, 2);
}

}  // namespace
