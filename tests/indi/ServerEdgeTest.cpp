// The INDI telescope against a fake server at the edges of what it chooses and sends:
// a device named with "&", a first device that is not a telescope, a driver's alert
// after a move has ended, and a server that reads slowly.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "IndiTestHost.h"

namespace {

const double kHour = 0.26179938779914941;
const double kDegree = 0.017453292519943295;

class ServerEdgeTest : public IndiTest {
 protected:
  // Opens with the device the settings name ("" for the server's first telescope).
  void OpenFake(const char* scenario, const char* device) {
    ASSERT_EQ(Control(std::string("scenario ") + scenario), "ok");
    IndiIni ini;
    ini.device = device;
    ini.mount = kSouthPoleSite;  // the fake reports no site
    LoadWith(ini);
    Op(op_TelescopeOpen);
    ASSERT_EQ(NoticeTexts(), std::vector<std::string>{});
    ASSERT_TRUE(Opened());
  }
  // The indicator's label and, once it is there, true when it sits on the place.
  bool IndicatorAt(double ra, double dec, std::string* label) {
    PIndicator indicator = {};
    const bool there = IdleUntil([&] {
      Op(op_DrawIndicator, &indicator);
      return ArcsecondsBetween(indicator.fCentreRA, indicator.fCentreDec, ra, dec) < 1800;
    }, 5.0);
    *label = std::string(reinterpret_cast<const char*>(indicator.fString) + 1, indicator.fString[0]);
    return there;
  }
};

// The fake answers only a CONNECT whose device attribute is well-formed XML.
TEST_F(ServerEdgeTest, ADeviceNamedWithAnAmpersandIsSentEscaped) {
  OpenFake("ampersand", "Fake & Mount");
  std::string label;
  EXPECT_TRUE(IndicatorAt(1.5 * kHour, 10 * kDegree, &label));
  EXPECT_EQ(label, "Fake & Mount");
}

// The server's first device is a focuser (DRIVER_INTERFACE 8): the first telescope is the mount.
TEST_F(ServerEdgeTest, TheFirstTelescopeIsChosenNotTheFirstDevice) {
  OpenFake("focuser-first", "");
  std::string label;
  EXPECT_TRUE(IndicatorAt(1.5 * kHour, 10 * kDegree, &label));
  EXPECT_EQ(label, "Fake Mount");
}

// Busy, then arrived (Ok), then an alert of the driver's: the move went well, and the
// alert is no notice about it. The place sent after the alert shows it was read.
TEST_F(ServerEdgeTest, AnAlertAfterAMoveHasEndedGivesNoNotice) {
  OpenFake("alert-after-move", "Fake Mount");
  PTelescopeTarget target = {};
  target.fRightAscension = 1.0;
  target.fDeclination = -0.5;  // above the south pole's horizon
  Op(op_TelescopeSlew, &target);
  std::string label;
  EXPECT_TRUE(IndicatorAt(4.5 * kHour, 10 * kDegree, &label));
  IdleUntil([] { return false; }, 0.2);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
  EXPECT_TRUE(Opened());
}

// A host given by name is looked up while Open waits: a name that resolves opens, one
// that does not is said so.
TEST_F(ServerEdgeTest, AHostNameIsLookedUpWhileOpenWaits) {
  ASSERT_EQ(Control("scenario parked"), "ok");
  IndiIni ini;
  ini.device = "Fake Mount";
  ini.mount = kSouthPoleSite;
  ExpectOpenByName(ini, "localhost", true);
  ExpectOpenByName(ini, "no-such-mount.invalid", false);
}

// A driver that takes 6 s to connect, busy and saying so each second: slow, not gone,
// and Open waits for it.
TEST_F(ServerEdgeTest, ADeviceThatConnectsSlowlyButKeepsTalkingIsOpened) { OpenFake("slow-connect", "Fake Mount"); }

// A server that reads slowly: what the client sends backs up in its socket. Nothing
// is dropped: Stop goes before what waits, and the last time set reaches the mount.
TEST_F(ServerEdgeTest, AServerThatReadsSlowlyLosesNoCommandAndStopGoesFirst) {
  OpenFake("slow-reader", "Fake Mount");
  PTime time = {};
  const int kTimes = 20000;  // some 4.6 MB of TIME_UTC: more than the sockets hold
  for (int i = 0; i < kTimes; ++i) {
    time.fJulianDate = 2461397.25 + (i + 0.25) / 86400.0;  // 2026 December 22, from 18:00:00 UTC
    Op(op_TelescopeTime, &time);
  }
  PDoContext stop = {};
  stop.fMenuCommand = 20002;
  Op(op_DoContextualPopup, &stop);
  ASSERT_EQ(Control("release"), "ok");
  // The last vectors read: Stop, and the last time; at most one message, the one the
  // socket had begun to take, may go between the flood and Stop.
  const std::string last = "TIME_UTC=2026-12-22T23:33:19";
  std::vector<std::string> tail;
  auto has = [&](const std::string& name) { return std::find(tail.begin(), tail.end(), name) != tail.end(); };
  IdleUntil([&] {
    tail.clear();
    std::stringstream in(Control("sent-after"));
    std::string name;
    while (std::getline(in, name, '|')) tail.push_back(name);
    return has("TELESCOPE_ABORT_MOTION") && has(last);
  }, 10.0);
  ASSERT_GE(tail.size(), 2u);
  const std::vector<std::string> stopAndLast = {"TELESCOPE_ABORT_MOTION", last};
  const std::vector<std::string> lastAndStop = {last, "TELESCOPE_ABORT_MOTION"};
  const std::vector<std::string> end(tail.end() - 2, tail.end());
  EXPECT_TRUE(end == stopAndLast || end == lastAndStop) << ::testing::PrintToString(tail);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
  EXPECT_TRUE(Opened());
}

}  // namespace
