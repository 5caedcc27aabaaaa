// The Alpaca client against a small server of the tests' own that follows the
// Alpaca API (alpaca_harness.py): what goes on the wire, and each way a server
// can fail, which must give one notice in the server's words and leave the client
// able to go on.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "AlpacaTestHost.h"
#include "MountResources.h"

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line, '|')) lines.push_back(line);
  return lines;
}

class AlpacaFakeServerTest : public AlpacaTest {};

// A bad saved value of the Alpaca section is named on Open and its default taken; a
// discovery address is four numbers of 0 to 255.
TEST_F(AlpacaFakeServerTest, BadSavedAlpacaValuesAreNamedOnOpenAndTheirDefaultsTaken) {
  for (const char* address : {"here", "10.0.1", "10.0.1.2.3", "10.0.256.1"}) {
    SCOPED_TRACE(address);
    IndiIni ini;
    ini.port = 7624;
    ini.mount = kSouthPoleSite;
    ini.more = "Protocol=Alpaca\n[Alpaca]\nHost=127.0.0.1\nPort=" + std::to_string(ServerPort()) +
               "\nDeviceNumber=two\nDiscoveryPort=0\nDiscoveryAddress=" + address + "\n";
    LoadWith(ini);
    Op(op_TelescopeOpen);
    EXPECT_TRUE(Opened()) << "device 0, the default, is the server's";
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{
                                 "Some saved settings cannot be used, and their defaults are taken instead: "
                                 "DeviceNumber=\"two\", DiscoveryPort=\"0\", DiscoveryAddress=\"" +
                                 std::string(address) + "\". Configure saves good ones."});
    Op(op_TelescopeClose);
    plugin_.Unload();
  }
}

// A host given by name is looked up while Open waits, not on the host's thread at
// each request: a name that resolves opens, one that does not is said so.
TEST_F(AlpacaFakeServerTest, AHostNameIsLookedUpWhileOpenWaits) {
  IndiIni ini;
  ini.port = 7624;
  ini.mount = kSouthPoleSite;
  // The [Server] host is INDI's: the Alpaca section's is the one used.
  const std::pair<const char*, bool> hosts[] = {{"localhost", true}, {"no-such-mount.invalid", false}};
  for (const auto& host : hosts) {
    ini.more = std::string("Protocol=Alpaca\n[Alpaca]\nHost=") + host.first + "\nPort=" + std::to_string(ServerPort()) +
               "\nDeviceNumber=0\n";
    ExpectOpenByName(ini, host.first, host.second);
  }
}

// Every request carries the one ClientID and an increasing ClientTransactionID; a
// PUT is form-encoded; the mount takes J2000 (EquatorialSystem 2): places go as they are.
// Both places stand above the horizon at any hour at the south pole and at 48.5 S, the
// site set, so that neither the slew nor tracking meets the horizon limit.
TEST_F(AlpacaFakeServerTest, TheRequestsOfOpenSynchSlewTimeSiteAndClose) {
  LoadAlpaca();
  ASSERT_TRUE(OpenMount());
  // The fake's FocalLength, 1.2 (metres), behind a 27 mm field stop.
  PIndicator indicator = {};
  Op(op_DrawIndicator, &indicator);
  EXPECT_NEAR(indicator.fVertical, 2 * std::atan(27.0 / 2400.0), 1e-9);
  const double ra = 5.5 * kHour, dec = -55.25 * kDegree;
  Move(op_TelescopeSync, ra, dec);
  IdleUntil([] { return false; }, 0.6);
  EXPECT_EQ(Control("state"), "True 5.500000 -55.250000 True False");
  PTime time = {};
  time.fJulianDate = 2461397.25 + 0.5 / 86400;  // 2026 December 22, 18:00:00.5 UTC
  Op(op_TelescopeTime, &time);
  PLocation location = {};
  location.fEarthLatitude = -48.5 * kDegree;
  location.fEarthLongitude = -2.25 * kDegree;
  location.fElevation = 120.0 / 149597870700.0;
  Op(op_TelescopeLocation, &location);
  Move(op_TelescopeSlew, 6.25 * kHour, -60.5 * kDegree);
  IdleUntil([] { return false; }, 0.5);
  double hostRa = 0, hostDec = 0;
  Place(&hostRa, &hostDec);
  EXPECT_LT(ArcsecondsBetween(hostRa, hostDec, 6.25 * kHour, -60.5 * kDegree), 0.01);
  Op(op_TelescopeClose);
  IdleUntil([] { return false; }, 0.3);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});

  const std::vector<std::string> log = Split(Control("requests"));
  const std::regex ids(".*ClientID=(\\d+)&ClientTransactionID=(\\d+)$");
  const std::regex idsAtEnd("&?ClientID=\\d+&ClientTransactionID=\\d+$");
  std::string clientId;
  long last = 0;
  std::vector<std::string> commands;  // the PUTs without the ids
  for (const std::string& line : log) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, ids)) << line;
    if (clientId.empty()) clientId = match[1];
    EXPECT_EQ(match[1], clientId) << line;
    EXPECT_GT(std::stol(match[2]), last) << line;
    last = std::stol(match[2]);
    if (line.rfind("PUT", 0) == 0) commands.push_back(std::regex_replace(line, idsAtEnd, ""));
  }
  EXPECT_EQ(log.front().rfind("GET connected ", 0), 0u) << log.front();
  const std::vector<std::string> expected = {
      "PUT connected Connected=True",
      "PUT tracking Tracking=True",
      "PUT synctocoordinates RightAscension=5.500000000&Declination=-55.250000000",
      "PUT utcdate UTCDate=2026-12-22T18%3A00%3A00.500Z",
      "PUT sitelatitude SiteLatitude=-48.50000000",
      "PUT sitelongitude SiteLongitude=-2.25000000",
      "PUT siteelevation SiteElevation=120.00",
      "PUT slewtocoordinatesasync RightAscension=6.250000000&Declination=-60.500000000",
      "PUT connected Connected=False"};
  EXPECT_EQ(commands, expected);
}

// The place a PUT carried, hours and degrees, in radians; false when the log has none.
bool SentPlace(const std::vector<std::string>& log, const std::string& member, double* outRa, double* outDec) {
  const std::regex sent("PUT " + member + " RightAscension=([-0-9.]+)&Declination=([-0-9.]+)&.*");
  for (const std::string& line : log) {
    std::smatch match;
    if (!std::regex_match(line, match, sent)) continue;
    *outRa = std::stod(match[1]) * kHour;
    *outDec = std::stod(match[2]) * kDegree;
    return true;
  }
  return false;
}

// Each EquatorialSystem the API names: the mount is sent the target in its own frame,
// reports it there, and the host sees the J2000 target again (0, "other", is taken
// as of date).
TEST_F(AlpacaFakeServerTest, EachEquatorialSystemIsSentItsFrameAndReadBackInJ2000) {
  struct System {
    const char* number;
    const char* frame;
  };
  const System systems[] = {{"0", "OF-DATE"}, {"1", "OF-DATE"}, {"2", "J2000"}, {"3", "J2050"}, {"4", "B1950"}};
  const double ra = 5.5 * kHour, dec = -40.25 * kDegree;
  for (const System& system : systems) {
    SCOPED_TRACE(std::string("EquatorialSystem ") + system.number);
    ASSERT_EQ(Control(std::string("value equatorialsystem ") + system.number), "ok");
    LoadAlpaca();
    ASSERT_TRUE(OpenMount());
    Control("requests");
    Move(op_TelescopeSlew, ra, dec);
    double sentRa = 0, sentDec = 0, expectedRa = 0, expectedDec = 0;
    ASSERT_TRUE(IdleUntil([&] {
      return SentPlace(Split(Control("requests")), "slewtocoordinatesasync", &sentRa, &sentDec);
    }, 5.0));
    std::ostringstream request;
    request.precision(17);
    request << "frame " << system.frame << " " << ra << " " << dec;
    ReadPair(Control(request.str()), &expectedRa, &expectedDec);
    EXPECT_LT(ArcsecondsBetween(sentRa, sentDec, expectedRa, expectedDec), 0.01);
    double hostRa = 0, hostDec = 0;
    EXPECT_TRUE(IdleUntil([&] {
      Place(&hostRa, &hostDec);
      return ArcsecondsBetween(hostRa, hostDec, ra, dec) < 0.01;
    }, 5.0)) << ArcsecondsBetween(hostRa, hostDec, ra, dec) << "\"";
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
    Op(op_TelescopeClose);
    plugin_.Unload();
  }
}

// Each nudge of the panel, by its button and by its arrow key: MoveAxis on its own
// axis (0 the primary, east and west; 1 the secondary), signed by its direction, at
// the rate chosen (of the steps of the fake's AxisRates, 0 to 0.5 and 2 degrees a second), and the
// axis stopped on release. A release made while its press is still in flight is sent
// at once and again after the press's answer, so a stop may come twice, and the last
// one late.
TEST_F(AlpacaFakeServerTest, EachNudgeMovesItsOwnAxisItsWayAtTheChosenRateAndStopsOnRelease) {
  struct Move {
    const char* axis;
    const char* rate;  // as the list names it
    const char* sent;  // Rate=...
  };
  const char kSlow[] = "1x (0.0042\xC2\xB0/s)", kFast[] = "479x (2.0\xC2\xB0/s)";
  const Move moves[4] = {{"Axis=1", kSlow, "Rate=0.00417807"},
                         {"Axis=1", kFast, "Rate=-2.00000000"},
                         {"Axis=0", kFast, "Rate=2.00000000"},
                         {"Axis=0", kSlow, "Rate=-0.00417807"}};
  // In the southern sky, 20 degrees up at the south pole, where no nudge goes below the horizon.
  ASSERT_EQ(Control("value declination -20"), "ok");
  LoadAlpaca();
  ASSERT_TRUE(OpenMount());
  const HWND panel = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
  ASSERT_TRUE(panel) << "no panel after Open";
  ASSERT_TRUE(IdleUntil([&] { return IsWindowEnabled(GetDlgItem(panel, IDC_PANEL_NORTH)) != FALSE; }, 5.0));
  // The slowest step is chosen at first: a first press must not throw the mount.
  EXPECT_EQ(SendDlgItemMessageA(panel, IDC_PANEL_RATE, CB_GETCURSEL, 0, 0), 0);
  const std::regex ids("&ClientID=\\d+&ClientTransactionID=\\d+$");
  for (int i = 0; i < 4; ++i) {
    const Move& move = moves[i];
    for (bool byKey : {false, true}) {
      SCOPED_TRACE(std::string(kPanelNudges[i].word) + (byKey ? " by its key" : " by its button"));
      ASSERT_TRUE(ChoosePanelRate(panel, move.rate)) << move.rate;
      Control("requests");
      const std::string axis = std::string("PUT moveaxis ") + move.axis + "&";
      const std::string start = axis + move.sent, stop = axis + "Rate=0.00000000";
      // The moveaxis PUTs without the ids, from this row's start on (the row before may
      // still repeat its stop).
      std::vector<std::string> moved;
      const auto seen = [&](const std::string& wanted) {
        for (const std::string& line : Split(Control("requests"))) {
          const std::string put = std::regex_replace(line, ids, "");
          if (put.rfind("PUT moveaxis ", 0) == 0 && (!moved.empty() || put.find("Rate=0.00000000") == std::string::npos)) {
            moved.push_back(put);
          }
        }
        return std::find(moved.begin(), moved.end(), wanted) != moved.end();
      };
      HoldNudge(panel, kPanelNudges[i], byKey, true);
      EXPECT_TRUE(IdleUntil([&] { return seen(start); }, 5.0));
      const std::string moving = std::string("State: moving ") + kPanelNudges[i].word;
      EXPECT_TRUE(IdleUntil([&] { return ItemText(panel, IDC_PANEL_STATE) == moving; }, 5.0))
          << ItemText(panel, IDC_PANEL_STATE);
      HoldNudge(panel, kPanelNudges[i], byKey, false);
      EXPECT_TRUE(IdleUntil([&] { return seen(stop); }, 5.0));
      ASSERT_GE(moved.size(), 2u);
      EXPECT_EQ(moved[0], start);
      for (size_t k = 1; k < moved.size(); ++k) EXPECT_EQ(moved[k], stop) << k;
    }
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// Open's extras, the date and the site: one that the server does not implement (0x400)
// is skipped with one line of the panel and no notice; a real refusal is a notice.
TEST_F(AlpacaFakeServerTest, OpenSkipsTheDateOrSiteTheMountLacksInOneLineAndAnErrorIsStillANotice) {
  struct Case {
    const char* name;
    const char* scenario;  // SCENARIO MEMBER
    const char* line;      // the panel's
    const char* notice;    // the one notice; null for none
  };
  const Case cases[] = {
      {"the date not implemented", "not-implemented utcdate", "Skipped, the mount does not take it: the date.", nullptr},
      {"the site not implemented", "not-implemented sitelongitude", "Skipped, the mount does not take it: the site.",
       nullptr},
      {"the date refused", "error utcdate", "",
       "The mount refused the date: utcdate: Declination is out of range (Alpaca error 0x401)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Control(std::string("scenario ") + c.scenario), "ok");
    LoadAlpaca(0, "", "SiteLatitudeDegrees=-90\nSiteLongitudeDegrees=0\nSendClockAndSiteOnOpen=1\n");
    Op(op_TelescopeOpen);
    ASSERT_TRUE(Opened());
    const HWND panel = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
    ASSERT_TRUE(panel) << "no panel after Open";
    IdleUntil([] { return false; }, 1.0);
    EXPECT_EQ(ItemText(panel, IDC_PANEL_NOTE), c.line);
    EXPECT_EQ(NoticeTexts(), c.notice ? std::vector<std::string>{c.notice} : std::vector<std::string>{});
    ASSERT_EQ(Control("scenario normal"), "ok");
    Op(op_TelescopeClose);
    plugin_.Unload();
  }
}

// Below the horizon limit what would take the mount lower is held back, on either side
// of the meridian: a nudge that goes down is refused with its notice and never sent, one
// that climbs is sent; tracking that carries the mount down is switched off with one
// notice, tracking that lifts it goes on. At the equator, three hours from the meridian,
// the fake synched on RA 3h Dec +20 stands 41.6 degrees up, under a limit of 60. With
// both axes reversed (in the dialog while open: in force at once) each nudge is sent,
// and judged, the other way. A nudge judged to climb that the mount is seen to take
// lower (the fake's Dec turned up while north is sent south) is stopped all the same.
TEST_F(AlpacaFakeServerTest, BelowTheHorizonLimitWhatGoesLowerIsHeldBackAndWhatClimbsGoesOn) {
  struct Side {
    const char* name;
    double hours;   // west of the meridian
    bool setting;
    bool reversed;  // both of the dialog's Reverse boxes checked once open
    bool lower[4];  // north, south, east, west: the nudge goes lower
  };
  const Side sides[] = {{"west of the meridian, setting", 3, true, false, {true, false, false, true}},
                        {"east of it, rising", -3, false, false, {true, false, true, false}},
                        {"east of it, reversed", -3, false, true, {false, true, false, true}}};
  const double ra = 3 * kHour, dec = 20 * kDegree;
  const std::string refusal = "The nudge was not sent: the mount stands at altitude ";
  const std::string why = ", below the horizon limit of 60.0\xC2\xB0, and this way goes lower.";
  for (const Side& side : sides) {
    SCOPED_TRACE(side.name);
    const double longitude = (LongitudeFacing(ra) + (side.hours + 3) * kHour) / kDegree;
    LoadAlpaca(0, "", "SiteLatitudeDegrees=0\nSiteLongitudeDegrees=" + std::to_string(longitude) +
                          "\nSendClockAndSiteOnOpen=0\nHorizonLimitDegrees=60\n");
    ASSERT_TRUE(OpenMount());
    const HWND panel = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
    ASSERT_TRUE(panel) << "no panel after Open";
    if (side.reversed) {
      ASSERT_TRUE(Configure([](HWND dialog) {
        CheckDlgButton(dialog, IDC_MOUNT_REVERSE_EW, BST_CHECKED);
        CheckDlgButton(dialog, IDC_MOUNT_REVERSE_NS, BST_CHECKED);
      }));
    }
    ASSERT_TRUE(IdleUntil([&] { return IsWindowEnabled(GetDlgItem(panel, IDC_PANEL_NORTH)) != FALSE; }, 5.0));
    Control("requests");
    Move(op_TelescopeSync, ra, dec);  // the mount tracks from then on
    IdleUntil([] { return false; }, 1.0);
    std::string log = Control("requests");
    EXPECT_NE(log.find("PUT synctocoordinates"), std::string::npos) << log;
    EXPECT_EQ(log.find("PUT tracking Tracking=False") != std::string::npos, side.setting) << log;
    EXPECT_EQ(NoticeTexts(), side.setting ? std::vector<std::string>{"Tracking stopped: the mount reached the horizon "
                                                                     "limit of 60.0\xC2\xB0."}
                                          : std::vector<std::string>{});
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(kPanelNudges[i].word);
      HoldNudge(panel, kPanelNudges[i], false, true);
      IdleUntil([] { return false; }, 0.3);
      HoldNudge(panel, kPanelNudges[i], false, false);
      IdleUntil([] { return false; }, 0.5);
      log = Control("requests");
      EXPECT_EQ(log.find("PUT moveaxis") == std::string::npos, side.lower[i]) << log;
      const std::vector<std::string> texts = NoticeTexts();
      ASSERT_EQ(texts.size(), side.lower[i] ? 1u : 0u);
      if (side.lower[i]) {
        EXPECT_EQ(texts[0].rfind(refusal, 0), 0u) << texts[0];
        EXPECT_EQ(texts[0].substr(texts[0].size() - std::min(texts[0].size(), why.size())), why) << texts[0];
      }
    }
    if (side.reversed) {
      SCOPED_TRACE("north, sent south, seen to go north");
      HoldNudge(panel, kPanelNudges[0], false, true);
      ASSERT_TRUE(IdleUntil([] { return Control("requests").find("PUT moveaxis Axis=1&Rate=-") != std::string::npos; },
                            5.0));
      EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
      ASSERT_EQ(Control("value declination 25"), "ok");  // 39.8 degrees up
      EXPECT_TRUE(IdleUntil([] { return Control("requests").find("PUT moveaxis Axis=1&Rate=0.00000000") != std::string::npos; },
                            5.0));
      EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"The nudge was stopped: the mount reached the horizon limit of "
                                                        "60.0\xC2\xB0."});
      HoldNudge(panel, kPanelNudges[0], false, false);
    }
    Op(op_TelescopeClose);
    plugin_.Unload();
  }
}

struct Failure {
  const char* scenario;
  const char* member;
  bool slew;           // the failure answers a slew; else a poll
  const char* words;   // in the one notice
  bool staysOpen;
};

// The server's error number and message, HTTP errors, replies that are broken in
// each way: one notice each (however often the poll meets it), and the client goes
// on or, when the device is gone, is closed.
TEST_F(AlpacaFakeServerTest, EachFailureGivesOneNoticeWithTheServersWords) {
  const Failure failures[] = {
      {"parked", "slewtocoordinatesasync", true, "slewtocoordinatesasync: The telescope is parked (Alpaca error 0x408)",
       true},
      {"driver-error", "slewtocoordinatesasync", true, "The mount's controller reports a fault (Alpaca error 0x501)",
       true},
      {"error", "slewtocoordinatesasync", true, "Declination is out of range (Alpaca error 0x401)", true},
      {"http400", "slewtocoordinatesasync", true,
       "HTTP 400: Invalid ClientTransactionID or value: Declination=-10.000000000", true},
      {"http500", "slewtocoordinatesasync", true, "HTTP 500: Internal server error: the driver threw an exception", true},
      {"cut-short", "rightascension", false, "rightascension: the server's reply was cut short", true},
      {"empty", "rightascension", false, "rightascension: the server's reply is not a JSON object", true},
      {"malformed", "rightascension", false, "rightascension: the server's reply is not a JSON object", true},
      {"oversize", "declination", false, "declination: the server's reply is larger than 64 KiB", true},
      {"nan", "declination", false, "declination: the server's reply is not a JSON object", true},
      {"out-of-range", "declination", false, "declination: the server's Value is missing, of the wrong type or out of range",
       true},
      {"wrong-transaction", "rightascension", false, "rightascension: the server's reply is for another request", true},
      {"huge-error", "declination", false, "declination: the server's reply has a bad ErrorNumber", true},
      {"not-connected", "slewtocoordinatesasync", true,
       "slewtocoordinatesasync: The mount's cable is unplugged (Alpaca error 0x407)", false},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.scenario);
    LoadAlpaca();
    ASSERT_TRUE(OpenMount());
    ASSERT_EQ(Control(std::string("scenario ") + failure.scenario + " " + failure.member), "ok");
    if (failure.slew) Move(op_TelescopeSlew, 4 * kHour, -10 * kDegree);
    IdleUntil([] { return false; }, 1.5);  // several polls
    const std::vector<std::string> texts = NoticeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(failure.words), std::string::npos) << texts[0];
    EXPECT_EQ(Opened(), failure.staysOpen);
    ASSERT_EQ(Control("scenario normal"), "ok");
    if (failure.staysOpen) {
      Move(op_TelescopeSlew, 4 * kHour, -10 * kDegree);
      IdleUntil([] { return false; }, 0.6);
      double ra = 0, dec = 0;
      Place(&ra, &dec);
      EXPECT_LT(ArcsecondsBetween(ra, dec, 4 * kHour, -10 * kDegree), 0.01);
    }
    Op(op_TelescopeClose);
    plugin_.Unload();
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
    Control("requests");
  }
}

// Chunked replies, a server that closes each kept-alive connection after one reply
// without saying so, one that sends an interim reply first, a long header and a line
// end after each, and bodies of no stated length that run to the close: all ordinary
// HTTP, and nothing is noticed. Close tells the device however the connection stands.
TEST_F(AlpacaFakeServerTest, ChunkedRepliesAndClosedKeptAliveConnectionsAreRead) {
  for (const char* scenario : {"chunked", "closes", "interim", "to-close"}) {
    SCOPED_TRACE(scenario);
    ASSERT_EQ(Control(std::string("scenario ") + scenario), "ok");
    const long before = std::stol(Control("connections"));
    LoadAlpaca();
    ASSERT_TRUE(OpenMount());
    Move(op_TelescopeSlew, 7 * kHour, -30 * kDegree);
    IdleUntil([] { return false; }, 1.0);
    double ra = 0, dec = 0;
    Place(&ra, &dec);
    EXPECT_LT(ArcsecondsBetween(ra, dec, 7 * kHour, -30 * kDegree), 0.01);
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
    EXPECT_TRUE(Opened());
    const long connections = std::stol(Control("connections")) - before;
    if (std::string(scenario) == "closes" || std::string(scenario) == "to-close") {
      EXPECT_GT(connections, 20);  // one per request
    } else {
      EXPECT_EQ(connections, 1);  // kept alive throughout
    }
    IdleUntil([] { return false; }, 0.3);  // the server has closed the last one
    Op(op_TelescopeClose);
    EXPECT_EQ(Control("state").rfind("False ", 0), 0u) << Control("state");
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
    plugin_.Unload();
    Control("requests");
  }
}

// A device that another client connected is used as it is and left connected: Open
// and Close send no Connected.
TEST_F(AlpacaFakeServerTest, ADeviceConnectedBeforeOpenStaysConnectedAfterClose) {
  ASSERT_EQ(Control("connected True"), "ok");
  LoadAlpaca();
  ASSERT_TRUE(OpenMount());
  Move(op_TelescopeSlew, 4 * kHour, -10 * kDegree);
  IdleUntil([] { return false; }, 0.5);
  Op(op_TelescopeClose);
  IdleUntil([] { return false; }, 0.3);
  EXPECT_EQ(Control("state").rfind("True ", 0), 0u) << Control("state");
  for (const std::string& line : Split(Control("requests"))) {
    EXPECT_EQ(line.find("PUT connected"), std::string::npos) << line;
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// A device that disconnects some requests after it answered Connected=False (as a
// bridge that passes the switch on does) still reads connected at an Open straight
// after the Close: Open reads again until it reads disconnected and connects it,
// rather than take a device that drops under the open mount.
TEST_F(AlpacaFakeServerTest, AnOpenStraightAfterACloseConnectsADeviceThatDisconnectsLate) {
  ASSERT_EQ(Control("late-disconnect 3"), "ok");
  LoadAlpaca();
  ASSERT_TRUE(OpenMount());
  Op(op_TelescopeClose);
  ASSERT_TRUE(OpenMount());
  IdleUntil([] { return false; }, 0.5);  // polls, which a dropped device would refuse
  EXPECT_TRUE(Opened());
  EXPECT_EQ(Control("state").rfind("True ", 0), 0u) << Control("state");
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

bool Has(const std::vector<std::string>& inLog, const std::string& inStart) {
  for (const std::string& line : inLog) {
    if (line.rfind(inStart, 0) == 0) return true;
  }
  return false;
}

// A server answering each request late: Open still opens (many requests, each within
// its own limit); Stop goes past ten queued Set Locations at once, and the last site
// of each part reaches the mount after it; nothing is dropped or noticed.
TEST_F(AlpacaFakeServerTest, AgainstASlowServerStopGoesFirstAndNoCommandIsLost) {
  ASSERT_EQ(Control("delay 0.2"), "ok");  // Open makes some thirty requests: more than 5 s in all
  LoadAlpaca();
  ASSERT_TRUE(OpenMount());
  Control("requests");
  for (int i = 0; i < 10; ++i) {
    PLocation location = {};
    location.fEarthLatitude = (40 + i) * kDegree;
    location.fEarthLongitude = (1 + i) * kDegree;
    Op(op_TelescopeLocation, &location);
  }
  PDoContext stop = {};
  stop.fMenuCommand = 20002;
  Op(op_DoContextualPopup, &stop);
  std::vector<std::string> log;
  // Sent one after another the thirty site PUTs would take six seconds.
  ASSERT_TRUE(IdleUntil([&] { return Has(log = Split(Control("requests")), "PUT abortslew"); }, 1.0));
  std::vector<std::string> after;
  IdleUntil([&] {
    for (const std::string& line : Split(Control("requests"))) after.push_back(line);
    return Has(after, "PUT siteelevation") && Has(after, "GET");
  }, 4.0);
  std::vector<std::string> sites;
  for (const std::string& line : after) {
    if (line.rfind("PUT site", 0) == 0) sites.push_back(line.substr(0, line.find("&ClientID")));
  }
  const std::vector<std::string> last = {"PUT sitelatitude SiteLatitude=49.00000000",
                                         "PUT sitelongitude SiteLongitude=10.00000000",
                                         "PUT siteelevation SiteElevation=0.00"};
  ASSERT_GE(sites.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(sites.end() - 3, sites.end()), last);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
  EXPECT_TRUE(Opened());
  Op(op_TelescopeClose);
}

// A mount without the asynchronous slew answers its slew when the slew has ended:
// the slew has a limit of its own, no poll is made while it runs, and Stop goes on a
// connection of its own at once (and again once the slew has answered).
TEST_F(AlpacaFakeServerTest, ASynchronousSlewOutlastsTheRequestLimitAndStopGoesPastIt) {
  ASSERT_EQ(Control("value canslewasync false"), "ok");
  ASSERT_EQ(Control("delay 4.5 slewtocoordinates"), "ok");  // beyond a request's 4 s
  LoadAlpaca();
  ASSERT_TRUE(OpenMount());
  Control("requests");
  Move(op_TelescopeSlew, 4 * kHour, -10 * kDegree);
  IdleUntil([] { return false; }, 0.5);
  PDoContext stop = {};
  stop.fMenuCommand = 20002;
  Op(op_DoContextualPopup, &stop);
  std::vector<std::string> log;
  IdleUntil([&] {
    for (const std::string& line : Split(Control("requests"))) {
      // A poll that fell due before the slew goes first, its reads ahead of the slew's PUTs.
      if (log.empty() && line.rfind("GET ", 0) == 0) continue;
      log.push_back(line.substr(0, line.find(' ', 4)));
    }
    return log.size() > 6;
  }, 6.0);
  ASSERT_GE(log.size(), 4u);
  const std::vector<std::string> first = {"PUT tracking", "PUT slewtocoordinates", "PUT abortslew", "PUT abortslew"};
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), first);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
  EXPECT_TRUE(Opened());
  Op(op_TelescopeClose);
}

struct UnreadCase {
  const char* name;
  const char* control;  // what the server does at Open
  bool synch;           // the move is a synch; else a slew
  const char* words;    // in the move's one notice; null: the move goes, in J2000
};

// A capability or frame that cannot be read at Open is read again; if it still
// cannot, a move that needs it is refused aloud (not as one the mount cannot make)
// and nothing is sent in a guessed frame.
TEST_F(AlpacaFakeServerTest, AFrameOrCapabilityThatCannotBeReadIsReadAgainAndThenRefusesTheSlew) {
  const UnreadCase cases[] = {
      {"fails once", "scenario http500 equatorialsystem 1", false, nullptr},
      {"fails twice", "scenario http500 equatorialsystem", false,
       "The slew was not sent: the mount's equatorial system (equatorialsystem) could not be read when the mount was "
       "opened (equatorialsystem: HTTP 500: Internal server error: the driver threw an exception)."},
      {"a string", "value equatorialsystem \"2\"", false,
       "equatorialsystem: the server's Value is missing, of the wrong type or out of range"},
      {"its slew method", "scenario http500 canslewasync", false, "whether it slews asynchronously (canslewasync)"},
      {"whether it synchs", "scenario http500 cansync", true,
       "The synch was not sent: whether it can synch (cansync) could not be read"},
  };
  for (const UnreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Control(c.control), "ok");
    LoadAlpaca();
    ASSERT_TRUE(OpenMount());
    ASSERT_EQ(Control("scenario normal"), "ok");
    Control("requests");
    Move(c.synch ? op_TelescopeSync : op_TelescopeSlew, 4 * kHour, -10 * kDegree);
    IdleUntil([] { return false; }, 0.4);
    const std::vector<std::string> texts = NoticeTexts();
    const std::vector<std::string> log = Split(Control("requests"));
    if (c.words) {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_NE(texts[0].find(c.words), std::string::npos) << texts[0];
      EXPECT_FALSE(Has(log, "PUT slewtocoordinates") || Has(log, "PUT synctocoordinates"));
    } else {
      EXPECT_EQ(texts, std::vector<std::string>{});
      EXPECT_EQ(Control("state").substr(0, 25), "True 4.000000 -10.000000 ");
    }
    Op(op_TelescopeClose);
    plugin_.Unload();
    Control("value equatorialsystem 2");
  }
}

// A parked mount has nothing to stop: Stop sends nothing and says nothing.
TEST_F(AlpacaFakeServerTest, StopWhileParkedSendsNothing) {
  LoadAlpaca();
  ASSERT_TRUE(OpenMount());
  ASSERT_EQ(Control("park"), "ok");
  IdleUntil([] { return false; }, 0.6);  // a poll reads it parked
  Control("requests");
  PDoContext stop = {};
  stop.fMenuCommand = 20002;
  Op(op_DoContextualPopup, &stop);
  IdleUntil([] { return false; }, 0.3);
  EXPECT_FALSE(Has(Split(Control("requests")), "PUT abortslew"));
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
  Op(op_TelescopeClose);
}

// The discovery answers name first a server that accepts and never answers and eight
// where nothing listens: neither holds back the two that answer.
TEST_F(AlpacaFakeServerTest, FindListsTheTelescopesOfBothServersAndSkipsTheBogusReplies) {
  LoadAlpaca();
  const std::string first = std::to_string(ServerPort()), second = std::getenv("ALPACA_TEST_SECOND");
  std::vector<std::string> found;
  std::string host, port, device;
  ASSERT_TRUE(Configure([&](HWND dialog) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_ALPACA_FIND, BN_CLICKED), 0);
    found = Listed(dialog);
    // The list is in the order the servers answered: the second server's entry is chosen
    // by its port.
    const std::string entry = "Fake Mount [EQ] " + second + " [";
    HWND list = DialogItem(dialog, IDC_ALPACA_LIST);
    const LRESULT chosen =
        SendMessageA(list, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(entry.c_str()));
    SendMessageA(list, CB_SETCURSEL, chosen, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_ALPACA_LIST, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(DialogItem(dialog, IDC_ALPACA_LIST)));
    port = ItemText(dialog, IDC_ALPACA_PORT);
    // Each entry shows whole in the dropped list and in the closed list's face, in the
    // list's font.
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    RECT face = {};
    GetClientRect(list, &face);
    const LRESULT room = std::min<LRESULT>(SendMessageW(list, CB_GETDROPPEDWIDTH, 0, 0), face.right) -
                         GetSystemMetrics(SM_CXVSCROLL) - 4;
    for (int i = 0; i < SendMessageW(list, CB_GETCOUNT, 0, 0); ++i) {
      wchar_t text[256] = {};
      SIZE extent = {};
      if (SendMessageW(list, CB_GETLBTEXTLEN, i, 0) < 256) SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
      GetTextExtentPoint32W(dc, text, lstrlenW(text), &extent);
      EXPECT_LE(extent.cx, room) << "entry " << i << " is cut";
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }));
  std::vector<std::string> expected = {"Fake Mount [EQ] " + first + " [127.0.0.1:" + first + " #0]",
                                       "Fake Mount [EQ] " + second + " [127.0.0.1:" + second + " #0]"};
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  EXPECT_EQ(port, second);
  // Find asked the first server for its devices, and its telescope nothing.
  const std::vector<std::string> asked = Split(Control("requests"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rfind("GET configureddevices ", 0), 0u) << asked[0];
}

TEST_F(AlpacaFakeServerTest, ASilentServerTimesOutOpenAfter5SecondsAndTheWaitCanBeCancelled) {
  ASSERT_EQ(Control("scenario silent"), "ok");
  LoadAlpaca();
  ExpectOpenToTimeOutAndItsWaitToCancel("connected: the server did not answer this request within 5 seconds");
}

}  // namespace

namespace {

std::string FileText(const std::string& path) {
  std::ifstream file(path.c_str());
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

struct DialogCase {
  const char* name;
  const char* host;
  const char* port;
  const char* device;
  const char* discovery;
  const char* message;  // null: saved
};

// The dialog chooses the protocol, shows its page, and keeps the Alpaca section; a bad
// Alpaca value is refused with its message and nothing is saved.
TEST_F(AlpacaFakeServerTest, TheDialogSavesTheProtocolAndTheAlpacaSectionAndRefusesBadValues) {
  const DialogCase cases[] = {
      {"good", "mount.local", "11112", "2", "32228", nullptr},
      {"empty host", "", "11112", "2", "32228", "The server host is empty."},
      {"port out of range", "mount.local", "70000", "2", "32228", "The Alpaca port must be a whole number from 1 to 65535."},
      {"device not a number", "mount.local", "11112", "two", "32228",
       "The device number must be a whole number from 0 to 99999."},
      {"discovery port zero", "mount.local", "11112", "2", "0",
       "The discovery port must be a whole number from 1 to 65535."},
  };
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.name);
    IndiIni ini;
    ini.port = 7624;
    LoadWith(ini);
    // The dialog writes the user's file, and only what was changed in it.
    const std::string before = ReadText(UserIniPath());
    std::string message;
    // Which page shows, INDI's and Alpaca's, once INDI and then Alpaca is chosen.
    bool shown[2][2] = {};
    ASSERT_TRUE(Configure([&](HWND dialog) {
      HWND protocol = DialogItem(dialog, IDC_PROTOCOL);
      for (int choice = 0; choice < 2; ++choice) {
        SendMessageA(protocol, CB_SETCURSEL, choice, 0);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_PROTOCOL, CBN_SELCHANGE), reinterpret_cast<LPARAM>(protocol));
        shown[choice][0] = IsWindowVisible(DialogItem(dialog, IDC_INDI_HOST));
        shown[choice][1] = IsWindowVisible(DialogItem(dialog, IDC_ALPACA_HOST));
      }
      SetWindowTextA(DialogItem(dialog, IDC_ALPACA_HOST), c.host);
      SetWindowTextA(DialogItem(dialog, IDC_ALPACA_PORT), c.port);
      SetWindowTextA(DialogItem(dialog, IDC_ALPACA_DEVICE), c.device);
      SetWindowTextA(DialogItem(dialog, IDC_ALPACA_DISCOVERY), c.discovery);
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      message = ItemText(dialog, IDC_INDI_ERROR);
      if (c.message) PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }));
    EXPECT_TRUE(shown[0][0] && !shown[0][1]) << "INDI chosen";
    EXPECT_TRUE(!shown[1][0] && shown[1][1]) << "Alpaca chosen";
    const std::string after = ReadText(UserIniPath());
    if (c.message) {
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(after, before);
    } else {
      for (const char* line : {"Protocol=Alpaca", "[Alpaca]", "Host=mount.local", "Port=11112", "DeviceNumber=2",
                               "DiscoveryPort=32228"})
        EXPECT_NE(after.find(line), std::string::npos) << after << " lacks " << line;
      EXPECT_EQ(after.find("Port=7624"), std::string::npos) << after;  // unchanged: the defaults' still
      EXPECT_NE(FileText(IniPath()).find("Port=7624"), std::string::npos);
    }
    Op(op_TelescopeClose);
    plugin_.Unload();
  }
}

}  // namespace
