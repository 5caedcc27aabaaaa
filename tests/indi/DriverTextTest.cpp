// What real servers send besides the mount: other devices' bytes and numbers, several
// telescopes, a busy bus, a camera named as the mount, a mount of many properties,
// names that are not ASCII; a link that goes silent; a third-party driver.
#include "IndiTestHost.h"

#include <windows.h>

namespace {

const double kHour = 0.26179938779914941;
const double kDegree = 0.017453292519943295;

class DriverTextTest : public IndiTest {
 protected:
  // Opens the scenario's server with the device named (empty: the server's choice).
  void OpenScenario(const char* scenario, const std::string& device) {
    ASSERT_EQ(Control(std::string("scenario ") + scenario), "ok");
    IndiIni ini;
    ini.device = device;
    LoadWith(ini);
    Op(op_TelescopeOpen);
  }

  // A slew to a place of the northern sky, and the notices it gives.
  std::vector<std::string> SlewNotices() {
    PTelescopeTarget target = {};
    target.fRightAscension = 1.0;
    target.fDeclination = 0.5;
    Op(op_TelescopeSlew, &target);
    return NoticeTexts();
  }

  bool IndicatorNear(double ra, double dec, double arcseconds, double seconds) {
    PIndicator indicator = {};
    return IdleUntil([&] {
      Op(op_DrawIndicator, &indicator);
      return ArcsecondsBetween(indicator.fCentreRA, indicator.fCentreDec, ra, dec) < arcseconds;
    }, seconds);
  }
};

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Label(const PIndicator& indicator) {
  return std::string(reinterpret_cast<const char*>(indicator.fString) + 1, indicator.fString[0]);
}

TEST_F(DriverTextTest, OtherDevicesBadBytesAndNumbersNeverCostTheMount) {
  OpenScenario("foreign-bytes", "Fake Mount");
  ASSERT_TRUE(Opened());
  // The fake's last report, after a Latin-1 byte, control characters, a cut UTF-8
  // sequence and a non-character in messages, and "nan" and "" in a focuser's number.
  EXPECT_TRUE(IndicatorNear(2.25 * kHour, -30.5 * kDegree, 1800, 5.0));
  IdleUntil([] { return false; }, 0.3);
  EXPECT_TRUE(Opened());
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

TEST_F(DriverTextTest, TheMountsOwnUnreadableNumberIsToldOnceAndItsLastGoodValueKept) {
  // RA "nan" then "", or "nan" over three updates: RA stays 1.5 h, Dec follows to 12
  // degrees, and one notice tells of it.
  for (const char* scenario : {"mount-nan", "mount-stays-nan"}) {
    SCOPED_TRACE(scenario);
    OpenScenario(scenario, "Fake Mount");
    ASSERT_TRUE(Opened());
    EXPECT_TRUE(IndicatorNear(1.5 * kHour, 12 * kDegree, 1800, 5.0));
    IdleUntil([] { return false; }, 0.3);
    EXPECT_TRUE(Opened());
    const std::vector<std::string> texts = NoticeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(Holds(texts[0], "EQUATORIAL_EOD_COORD.RA = \"nan\"")) << texts[0];
    EXPECT_TRUE(Holds(texts[0], "last good value")) << texts[0];
    Op(op_TelescopeClose);
    plugin_.Unload();
  }
}

TEST_F(DriverTextTest, WithNoDeviceSetTheFirstTelescopeThatConnectsIsUsedAndTheOthersNamed) {
  OpenScenario("two-telescopes", "");
  EXPECT_TRUE(Opened());
  IdleUntil([] { return false; }, 0.2);
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(Holds(texts[0], "\"Fake Mount\" is used")) << texts[0];
  EXPECT_TRUE(Holds(texts[0], "\"Serial Mount\"")) << texts[0];
  PIndicator indicator = {};
  Op(op_DrawIndicator, &indicator);
  EXPECT_EQ(Label(indicator), "Fake Mount");
}

TEST_F(DriverTextTest, ADeviceThatIsNotThereOrNotATelescopeIsSaidSoAtOnce) {
  struct Case {
    const char* scenario;
    const char* device;
    const char* reason;
  };
  const Case cases[] = {
      // Another device streams all the time: the server's list decides, not a quiet moment.
      {"streaming", "Fake Mont", "the server has no such device."},
      {"camera", "Fake Camera", "\"Fake Camera\" is not a telescope."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const ULONGLONG start = GetTickCount64();
    OpenScenario(c.scenario, c.device);
    EXPECT_LT(GetTickCount64() - start, 3000u);
    EXPECT_FALSE(Opened());
    const std::vector<std::string> texts = NoticeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(Holds(texts[0], c.reason)) << texts[0];
    EXPECT_FALSE(Holds(texts[0], "..")) << texts[0];
    plugin_.Unload();
  }
}

// A protocol that is neither is named too, and INDI, the one of files without it, taken.
TEST_F(DriverTextTest, ASavedValueReplacedByItsDefaultIsNamedOnOpen) {
  ASSERT_EQ(Control("scenario unknown"), "ok");
  IndiIni ini;
  ini.device = "Fake Mount";
  ini.field = "wide";
  ini.more = "Protocol=INDY\n";
  LoadWith(ini);
  Op(op_TelescopeOpen);
  EXPECT_TRUE(Opened());
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(Holds(texts[0], "FieldOfViewDegrees=\"wide\"")) << texts[0];
  EXPECT_TRUE(Holds(texts[0], "Protocol=\"INDY\"")) << texts[0];
}

// A driver that answers the date or the site with an Alert gives a notice each; one
// that has neither TIME_UTC nor GEOGRAPHIC_COORD is sent neither on Open, and the panel
// says so in one line, without a notice.
TEST_F(DriverTextTest, TheMountsRefusalOfTheDateOrTheSiteIsSaidAndWhatItLacksIsSkipped) {
  OpenScenario("refusing", "Fake Mount");
  ASSERT_TRUE(Opened());
  PTime time = {};
  time.fJulianDate = 2461398.5;
  Op(op_TelescopeTime, &time);
  EXPECT_TRUE(IdleUntil([] { return TheNoticeWatcher().Count() > 0; }, 3.0));
  PLocation site = {};
  site.fEarthLatitude = 0.9;
  Op(op_TelescopeLocation, &site);
  EXPECT_TRUE(IdleUntil([] { return TheNoticeWatcher().Count() > 1; }, 3.0));
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "The mount refused the date: Date is out of range");
  EXPECT_EQ(texts[1], "The mount refused the site: Site not accepted");
  EXPECT_TRUE(Opened());
  Op(op_TelescopeClose);
  plugin_.Unload();

  ASSERT_EQ(Control("scenario quiet"), "ok");
  IndiIni ini;
  ini.device = "Fake Mount";
  ini.mount = "SiteLatitudeDegrees=48.5\nSiteLongitudeDegrees=-2.25\nSendClockAndSiteOnOpen=1\n";
  LoadWith(ini);
  Op(op_TelescopeOpen);
  ASSERT_TRUE(Opened());
  ExpectSkippedInOneLine("Skipped, the mount does not take them: the date and the site.");
}

TEST_F(DriverTextTest, AMountOfManyPropertiesIsReadWhole) {
  // Its place is defined after 200 other properties.
  OpenScenario("many-properties", "Fake Mount");
  ASSERT_TRUE(Opened());
  EXPECT_TRUE(IndicatorNear(2.25 * kHour, -30.5 * kDegree, 1800, 5.0));
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

TEST_F(DriverTextTest, NamesAndWordsThatAreNotAsciiShowAsSent) {
  const std::string name = "Montierung S\xc3\xbc" "d";  // UTF-8, as the server sends it
  OpenScenario("non-ascii", name);
  ASSERT_TRUE(Opened());
  PIndicator indicator = {};
  Op(op_DrawIndicator, &indicator);
  char expected[64] = {};
  WideCharToMultiByte(CP_ACP, 0, L"Montierung S\u00fcd", -1, expected, sizeof expected, "?", nullptr);
  EXPECT_EQ(Label(indicator), expected);
  const std::vector<std::string> texts = SlewNotices();
  ASSERT_EQ(texts.size(), 1u);
  // The park state's own words, a Latin-1 degree sign among them; no other message.
  EXPECT_TRUE(Holds(texts[0], "parked")) << texts[0];
  EXPECT_TRUE(Holds(texts[0], "Geparkt bei 45\xc2\xb0")) << texts[0];
}

// The park message comes in three reads that cut "\u00b0" and "\u00fc" in two, with bytes
// XML forbids: 0x1F becomes a space, U+FFFE U+FFFD, and the overlong E0 80 80 and
// F4 90 80 80 (past U+10FFFF) are taken as Latin-1; the stream goes on, and the mount
// with it.
TEST_F(DriverTextTest, RawBytesAndCharactersCutAcrossReadsAreMendedAndTheMountKept) {
  OpenScenario("raw-bytes", "Fake Mount");
  ASSERT_TRUE(Opened());
  EXPECT_TRUE(IndicatorNear(2.25 * kHour, -30.5 * kDegree, 1800, 5.0));
  EXPECT_TRUE(Opened());
  const std::vector<std::string> texts = SlewNotices();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(Holds(texts[0], "Geparkt bei 45\xc2\xb0 S\xc3\xbc" "d  \xef\xbf\xbd\xc3\xa0\xc2\x80\xc2\x80"
                                "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80.")) << texts[0];
}

// A live server with nothing to say for longer than the 10 s a silent link is given,
// which answers when the client asks after its connection: it is kept.
TEST_F(DriverTextTest, AQuietServerThatAnswersWhenAskedIsKept) {
  OpenScenario("quiet", "Fake Mount");
  ASSERT_TRUE(Opened());
  IdleUntil([] { return false; }, 12.5);
  EXPECT_TRUE(Opened());
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// The relay between the plug-in and the simulator stops passing anything on, the
// connection left open.
class SilentLinkTest : public IndiTest {};

TEST_F(SilentLinkTest, ALinkThatGoesSilentIsNoticedWithinTenSecondsAndOpenWorksOnceItIsBack) {
  LoadWith(IndiIni());
  Op(op_TelescopeOpen);
  ASSERT_TRUE(Opened());
  ASSERT_EQ(Control("stall"), "ok");
  const ULONGLONG stalled = GetTickCount64();
  EXPECT_TRUE(IdleUntil([this] { return !Opened(); }, 13.0));
  const double seconds = (GetTickCount64() - stalled) / 1000.0;
  EXPECT_GT(seconds, 9.0);
  EXPECT_LT(seconds, 11.5);
  std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(Holds(texts[0], "The connection was lost")) << texts[0];
  EXPECT_TRUE(Holds(texts[0], "the server stopped answering.")) << texts[0];
  ASSERT_EQ(Control("unstall"), "ok");
  Op(op_TelescopeOpen);
  EXPECT_TRUE(Opened());
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// A third-party driver from the distribution, in its own simulation mode, beside the
// simulator on one server.
class ThirdPartyDriverTest : public IndiTest {};

TEST_F(ThirdPartyDriverTest, AThirdPartyDriverConnectsSlewsSynchsAndStopsWithNoConnectionLost) {
  IndiIni ini;
  ini.device = "LX200 OnStep";
  ini.mount = kSouthPoleSite;  // the slew's target above the horizon at any hour
  LoadWith(ini);
  Op(op_TelescopeOpen);
  ASSERT_TRUE(Opened());
  EXPECT_EQ(Control("getprop LX200 OnStep.CONNECTION.CONNECT"), "On");
  PTelescopeTarget target = {};
  target.fRightAscension = 1.4;  // a place the mount synchs to, then a slew away from it
  target.fDeclination = 0.3;
  Op(op_TelescopeSync, &target);
  IdleUntil([] { return false; }, 1.0);
  const std::string before = Control("getprop LX200 OnStep.EQUATORIAL_EOD_COORD.RA");
  target.fRightAscension = 1.6;
  target.fDeclination = -0.1;
  Op(op_TelescopeSlew, &target);
  EXPECT_TRUE(IdleUntil([&] { return Control("getprop LX200 OnStep.EQUATORIAL_EOD_COORD.RA") != before; }, 5.0));
  PDoContext stop = {};
  stop.fMenuCommand = 20002;
  Op(op_DoContextualPopup, &stop);
  IdleUntil([] { return false; }, 1.0);
  EXPECT_TRUE(Opened());
  for (const std::string& text : NoticeTexts()) {
    EXPECT_FALSE(Holds(text, "connection was lost")) << text;
    EXPECT_FALSE(Holds(text, "disconnected")) << text;
  }
  Op(op_TelescopeClose);
  EXPECT_FALSE(Opened());
}

}  // namespace
