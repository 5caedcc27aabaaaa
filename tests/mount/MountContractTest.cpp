// The mount contract: what the host sees of a mount, the same through every client of
// the mount layer. One row per client, each against a real server in front of the same
// telescope simulator (its harness answers the same control requests: the simulator's
// properties on its INDI side, the apparent place in ERFA, the server stopped and
// started), and the whole contract in one case, so that each row costs one server's
// start. What a row's server cannot do is the row's; the rest is one text for all.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "IndiTestHost.h"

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
  // The server does not implement the date: no notice, the panel's one line says it was skipped.
  bool timeSkipped;
  // The server makes a synch a goto: the mount is seen to be sent the place, not to take it.
  bool synchIsAGoto;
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

// INDI's Alpaca bridge answers UTCDate with "Method not implemented" (HTTP 400), and its
// SyncToCoordinates switches on the second element of ON_COORD_SET, which on the
// simulator (TRACK, SLEW, SYNC) is SLEW.
const ContractRow kRows[] = {
    {.name = "Indi", .settings = IndiSettings, .timeSkipped = false, .synchIsAGoto = false},
    {.name = "Alpaca", .settings = AlpacaSettings, .timeSkipped = true, .synchIsAGoto = true},
    {.name = "Ascom", .settings = AscomSettings, .timeSkipped = false, .synchIsAGoto = false},
};

class MountContract : public IndiTest, public ::testing::WithParamInterface<ContractRow> {
 protected:
  // The settings of the row, the site kept at the south pole (see kSouthPoleSite), a
  // horizon limit of 0.
  void Load() {
    IndiIni ini;
    ini.mount = kSouthPoleSite;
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
    SCOPED_TRACE("close");
    Op(op_TelescopeClose);
    EXPECT_FALSE(Opened());
    EXPECT_TRUE(IdleUntil([] { return Property("CONNECTION.CONNECT") == "Off"; }, 5.0));
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Clients, MountContract, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ContractRow>& info) { return std::string(info.param.name); });

}  // namespace
