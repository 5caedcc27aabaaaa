// The INDI client's texts over their edge values: numbers as the stream gives them,
// text escaped for the server, values that arrive in pieces or for properties never
// defined; and the settings file read back value by value.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "IndiModel.h"
#include "LongPath.h"
#include "IndiNumber.h"
#include "MountResources.h"
#include "IndiTestHost.h"
#include "Text.h"

namespace {

TEST(IndiTextTest, NumbersDecimalAndSexagesimal) {
  struct Case {
    const char* text;
    bool parses;
    double value;
  };
  const Case cases[] = {
      {"12.5", true, 12.5},
      {"1e-05", true, 1e-05},
      {" \t-7.25E+2\r\n", true, -725.0},
      {".5", true, 0.5},
      {"12:30", true, 12.5},
      {"12:30:36", true, 12.51},  // seconds: 36/3600
      {"-12:30:36", true, -12.51},  // the sign is the whole number's
      {"-0:00:01", true, -1.0 / 3600.0},
      {"5 36 14.4", true, 5.604},
      {"23:59:59.99", true, 23.0 + 59.0 / 60.0 + 59.99 / 3600.0},
      {"+2:15:00", true, 2.25},
      {"0:0:0.36", true, 0.0001},
      {"", false, 0},
      {"   ", false, 0},
      {"two", false, 0},
      {"12:", false, 0},
      {"12:30:36:10", false, 0},  // three fields at most
      {"1.5.2", false, 0},
      {"1e", false, 0},
      {"1e400", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"--1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    double value = -999.0;
    ASSERT_EQ(ParseNumber(c.text, &value), c.parses) << value;
    if (c.parses) EXPECT_NEAR(value, c.value, 1e-12 * (1.0 + std::fabs(c.value)));
  }
}

TEST(IndiTextTest, TextSentIsEscapedAndNumbersRounded) {
  struct Escaped {
    const char* text;
    const char* sent;
  };
  const Escaped escaped[] = {
      {"Fake Mount", "Fake Mount"},
      {"A&B Mount", "A&amp;B Mount"},
      {"&&", "&amp;&amp;"},
      {"<\"'>", "&lt;&quot;&apos;&gt;"},
      {"&amp;", "&amp;amp;"},  // already a reference: escaped again, as it is the name's text
  };
  for (const Escaped& e : escaped) {
    BoundedText text;
    TextClear(&text);
    TextAppendEscaped(&text, e.text);
    EXPECT_STREQ(text.fText, e.sent) << e.text;
  }
  struct Fixed {
    double value;
    int decimals;
    const char* sent;
  };
  const Fixed fixed[] = {
      {1.0, 2, "1.00"},      {-2.5, 2, "-2.50"},  {0.005, 2, "0.01"},     {59.9999, 2, "60.00"},
      {-0.001, 2, "0.00"},   {12.5, 0, "13"},     {357.75, 8, "357.75000000"}, {-5.5, 1, "-5.5"},
  };
  for (const Fixed& f : fixed) {
    BoundedText text;
    TextClear(&text);
    TextAppendFixed(&text, f.value, f.decimals);
    EXPECT_STREQ(text.fText, f.sent) << f.value << " with " << f.decimals << " decimals";
  }
}

// The stream adapter fed one piece at a time.
class IndiStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelReset(&model_, "Fake Mount");
    model_.fOnEvent = [](const IndiEvent& event, void* context) {
      static_cast<IndiStreamTest*>(context)->events_.push_back(event.fKind);
    };
    model_.fContext = this;
    ASSERT_TRUE(StreamStart(&stream_, &model_));
  }
  void TearDown() override {
    StreamStop(&stream_);
    ModelFree(&model_);
  }
  // Feeds the text in pieces of the size given (0: whole).
  void Feed(const std::string& text, size_t piece = 0) {
    for (size_t at = 0; at < text.size(); at += piece ? piece : text.size()) {
      const size_t count = piece && piece < text.size() - at ? piece : text.size() - at;
      ASSERT_TRUE(StreamFeed(&stream_, text.data() + at, static_cast<long>(count))) << stream_.fFault;
    }
  }
  const IndiElement* Element(const char* property, const char* element) {
    return FindElement(FindProperty(&model_, property), element);
  }

  IndiModel model_ = {};  // its memory grows from nothing
  IndiStream stream_ = {};
  std::vector<IndiEventKind> events_;
};

std::string TextVector(const char* verb, const std::string& value) {
  const std::string kind = std::string(verb) == "def" ? "defText" : "oneText";
  return std::string("<") + verb + "TextVector device=\"Fake Mount\" name=\"SITE\" state=\"Ok\"><" + kind +
         " name=\"NAME\">" + value + "</" + kind + "></" + verb + "TextVector>\n";
}

TEST_F(IndiStreamTest, ATextArrivingInPiecesIsKeptWhole) {
  std::string value;
  for (int i = 0; value.size() < static_cast<size_t>(kIndiTextBytes - 1); ++i) value += static_cast<char>('a' + i % 26);
  struct Case {
    std::string text;
    size_t piece;
    std::string kept;
  };
  const Case cases[] = {
      {value, 0, value},
      {value, 1, value},
      {value, 7, value},
      {"x &amp; y", 1, "x & y"},                    // a reference split across pieces
      {value + "overflow", 3, value},               // cut at the field's size
      {"  padded  ", 2, "padded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pieces of " + std::to_string(c.piece) + ": " + c.text);
    Feed(TextVector("def", c.text), c.piece);
    const IndiElement* name = Element("SITE", "NAME");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name->fText), c.kept);
  }
}

TEST_F(IndiStreamTest, ASetForAPropertyNeverDefinedIsDropped) {
  Feed("<setNumberVector device=\"Fake Mount\" name=\"EQUATORIAL_EOD_COORD\" state=\"Ok\">"
       "<oneNumber name=\"RA\">2:15:30</oneNumber></setNumberVector>\n");
  EXPECT_EQ(FindProperty(&model_, "EQUATORIAL_EOD_COORD"), nullptr);
  EXPECT_TRUE(events_.empty());
  // Defined, the same set is taken, with its seconds.
  Feed("<defNumberVector device=\"Fake Mount\" name=\"EQUATORIAL_EOD_COORD\" state=\"Idle\">"
       "<defNumber name=\"RA\">0</defNumber></defNumberVector>\n"
       "<setNumberVector device=\"Fake Mount\" name=\"EQUATORIAL_EOD_COORD\" state=\"Ok\">"
       "<oneNumber name=\"RA\">2:15:30</oneNumber></setNumberVector>\n");
  ASSERT_NE(Element("EQUATORIAL_EOD_COORD", "RA"), nullptr);
  EXPECT_NEAR(Element("EQUATORIAL_EOD_COORD", "RA")->fNumber, 2.2583333333333333, 1e-12);
  EXPECT_EQ(events_, (std::vector<IndiEventKind>{kEventDefined, kEventSet}));
}

// A server cannot bring entities of its own: no document type can be declared inside
// the stream, so no entity either, and a reference to one is refused with the stream.
TEST_F(IndiStreamTest, AStreamThatDeclaresOrUsesAnEntityIsRefused) {
  const char* const attempts[] = {
      "<!DOCTYPE indi [<!ENTITY big \"xxxxxxxx\">]>",
      "<!DOCTYPE indi SYSTEM \"file:///etc/passwd\">",
      "<!ENTITY big \"xxxxxxxx\">",
      "<!DOCTYPE indi [<!ENTITY % remote SYSTEM \"http://127.0.0.1/x\"> %remote;]>",
  };
  for (const char* attempt : attempts) {
    SCOPED_TRACE(attempt);
    StreamStop(&stream_);
    ASSERT_TRUE(StreamStart(&stream_, &model_));
    const std::string text = std::string(attempt) + TextVector("def", "&big;");
    EXPECT_FALSE(StreamFeed(&stream_, text.data(), static_cast<long>(text.size())));
    EXPECT_NE(stream_.fFault[0], '\0');
    EXPECT_EQ(Element("SITE", "NAME"), nullptr);
  }
  // Alone, the reference to an entity never declared is refused too.
  StreamStop(&stream_);
  ASSERT_TRUE(StreamStart(&stream_, &model_));
  const std::string text = TextVector("def", "x &big; y");
  EXPECT_FALSE(StreamFeed(&stream_, text.data(), static_cast<long>(text.size())));
  EXPECT_NE(stream_.fFault[0], '\0');
}

// ---- Text that reaches the simulator ------------------------------------------------------

// The time as the mount holds it, to the second: whole minutes would not show seconds
// dropped, nor a carry.
TEST_F(IndiTest, TheTimeSentCarriesItsSeconds) {
  struct Case {
    double julianDate;
    const char* utc;
  };
  const double k18h = 2461397.25, kSecond = 1.0 / 86400.0;  // 2026 December 22, 18h UTC
  const Case cases[] = {
      {k18h + 45 * kSecond, "2026-12-22T18:00:45"},
      {k18h + (7 * 60 + 9.4) * kSecond, "2026-12-22T18:07:09"},
      {k18h + (59 * 60 + 59.6) * kSecond, "2026-12-22T19:00:00"},  // rounded, and carried
      {2461396.5 + 1 * kSecond, "2026-12-22T00:00:01"},
  };
  LoadWith(IndiIni());
  Op(op_TelescopeOpen);
  ASSERT_TRUE(Opened());
  const auto utc = [] { return Control("getprop Telescope Simulator.TIME_UTC.UTC"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc);
    PTime time = {};
    time.fJulianDate = c.julianDate;
    Op(op_TelescopeTime, &time);
    EXPECT_TRUE(IdleUntil([&] { return utc() == c.utc; }, 5.0)) << utc();
  }
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// "YYYY-MM-DDTHH:MM:SS" less the system's UTC now, in seconds; a large number when the
// text is no such time.
double SecondsFromNow(const std::string& inUtc) {
  SYSTEMTIME sent = {};
  if (std::sscanf(inUtc.c_str(), "%hu-%hu-%huT%hu:%hu:%hu", &sent.wYear, &sent.wMonth, &sent.wDay, &sent.wHour,
                  &sent.wMinute, &sent.wSecond) != 6) {
    return 1e9;
  }
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME a, b;
  if (!SystemTimeToFileTime(&sent, &a) || !SystemTimeToFileTime(&now, &b)) return 1e9;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return (ticks(a) - ticks(b)) / 1e7;
}

// The computer's zone goes with the clock sent on Open and with each time after it, its
// daylight saving that of the time's own instant, until Set Location names the site's
// own; the time sent is UTC whatever the zone. Run in a zone east of Greenwich without
// daylight saving and one west with it (TZ, which Wine follows).
TEST_F(IndiTest, TheClockSentCarriesTheComputersZoneUntilSetLocationNamesOne) {
  struct Zone {
    const char* tz;
    const char* winter;
    const char* summer;
  };
  const Zone zones[] = {{"Asia/Kolkata", "5.50", "5.50"}, {"America/New_York", "-5.00", "-4.00"}};
  const char* tz = std::getenv("TZ");
  const Zone* zone = nullptr;
  for (const Zone& z : zones) {
    if (tz && std::string(tz) == z.tz) zone = &z;
  }
  ASSERT_TRUE(zone) << "TZ must name a zone of the table, not " << (tz ? tz : "none");
  const auto sent = [](const char* element) {
    return Control(std::string("getprop Telescope Simulator.TIME_UTC.") + element);
  };
  LoadWith(IndiIni());
  Op(op_TelescopeOpen);
  ASSERT_TRUE(Opened());
  // Now is in either season.
  const auto nowsOffset = [&] { return sent("OFFSET") == zone->winter || sent("OFFSET") == zone->summer; };
  EXPECT_TRUE(IdleUntil(nowsOffset, 5.0)) << sent("OFFSET");
  EXPECT_LT(std::fabs(SecondsFromNow(sent("UTC"))), 120.0) << sent("UTC");

  struct Instant {
    double julianDate;
    const char* utc;
    const char* Zone::*offset;
  };
  const Instant instants[] = {
      {2461397.25 + 45 / 86400.0, "2026-12-22T18:00:45", &Zone::winter},
      {2461214.25 + 45 / 86400.0, "2026-06-22T18:00:45", &Zone::summer},
      {2461397.25 + 105 / 86400.0, "2026-12-22T18:01:45", &Zone::winter},
  };
  PTime time = {};
  for (const Instant& instant : instants) {
    SCOPED_TRACE(instant.utc);
    time.fJulianDate = instant.julianDate;
    Op(op_TelescopeTime, &time);
    EXPECT_TRUE(IdleUntil([&] { return sent("UTC") == instant.utc; }, 5.0)) << sent("UTC");
    EXPECT_EQ(sent("OFFSET"), zone->*instant.offset);
  }

  PLocation location = {};
  location.fEarthLatitude = 51.5 * 0.017453292519943295;
  location.fTimeZoneSeconds = -(3 * 3600 + 30 * 60);
  Op(op_TelescopeLocation, &location);
  time.fJulianDate = 2461214.25 + 105 / 86400.0;
  Op(op_TelescopeTime, &time);
  EXPECT_TRUE(IdleUntil([&] { return sent("UTC") == "2026-06-22T18:01:45"; }, 5.0)) << sent("UTC");
  EXPECT_EQ(sent("OFFSET"), "-3.50");
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

// The form of the settings files' paths: Wine takes a long path in any form, Windows
// only as \\?\ (or \\?\UNC\ for a share) once it reaches MAX_PATH.
TEST(LongPathTest, APathFromMaxPathOnIsInTheExtendedForm) {
  const std::wstring folder = L"C:\\Users\\Ana\\" + std::wstring(MAX_PATH, L'a');
  struct Case {
    const char* name;
    std::wstring path, expected;
  };
  const Case cases[] = {
      {"short", L"C:\\Users\\Ana\\x.ini", L"C:\\Users\\Ana\\x.ini"},
      {"one short of MAX_PATH", folder.substr(0, MAX_PATH - 1), folder.substr(0, MAX_PATH - 1)},
      {"MAX_PATH", folder.substr(0, MAX_PATH), L"\\\\?\\" + folder.substr(0, MAX_PATH)},
      {"long", folder + L"\\x.ini", L"\\\\?\\" + folder + L"\\x.ini"},
      {"a long share", L"\\\\server\\share\\" + folder.substr(3), L"\\\\?\\UNC\\server\\share\\" + folder.substr(3)},
      {"already extended", L"\\\\?\\" + folder, L"\\\\?\\" + folder},
      {"a device path", L"\\\\.\\" + folder, L"\\\\.\\" + folder},
  };
  static wchar_t extended[kPathCapacity];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtendedPath(c.path.c_str(), extended);
    EXPECT_TRUE(extended == c.expected);
  }
}

// ---- The settings file, read back through the dialog --------------------------------------

const int kFields[] = {IDC_INDI_HOST, IDC_INDI_PORT, IDC_INDI_DEVICE, IDC_INDI_FIELD};

class IndiSavedSettingsTest : public IndiTest {
 protected:
  // What the dialog shows for the file given: host, port, device, field of view.
  std::array<std::string, 4> Shown(const IndiIni& ini) {
    LoadWith(ini);
    return ShownNow();
  }
  // The same for the defaults file of the text given.
  std::array<std::string, 4> Shown(const std::string& file) {
    EXPECT_TRUE(Copy());
    EXPECT_TRUE(WriteText(IniPath(), file));
    LoadCopy();
    return ShownNow();
  }
  std::array<std::string, 4> ShownNow() {
    std::array<std::string, 4> shown;
    EXPECT_TRUE(Configure([&shown](HWND dialog) {
      for (int i = 0; i < 4; ++i) shown[i] = ItemText(dialog, kFields[i]);
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }));
    plugin_.Unload();
    return shown;
  }
};

// Each value bad or at its edge alone, the others good and not their defaults: a bad
// one is read as its default and takes no other with it.
TEST_F(IndiSavedSettingsTest, EachSavedValueIsReadOnItsOwn) {
  struct Case {
    const char* name;
    const char* host;
    long port;
    const char* field;
    std::array<const char*, 4> shown;
  };
  const char* const kDefaultField = "3.00";  // 0.0524 rad, rounded: not a saved value
  const Case cases[] = {
      {"all good", "mount.example", 7625, "1.5", {"mount.example", "7625", "LX200 Mount", "1.500000"}},
      {"host with a space", "mount example", 7625, "1.5", {"localhost", "7625", "LX200 Mount", "1.500000"}},
      {"host with a slash", "mount/example", 7625, "1.5", {"localhost", "7625", "LX200 Mount", "1.500000"}},
      {"port 65536", "mount.example", 65536, "1.5", {"mount.example", "7624", "LX200 Mount", "1.500000"}},
      {"port -1", "mount.example", -1, "1.5", {"mount.example", "7624", "LX200 Mount", "1.500000"}},
      {"port 1", "mount.example", 1, "1.5", {"mount.example", "1", "LX200 Mount", "1.500000"}},
      {"port 65535", "mount.example", 65535, "1.5", {"mount.example", "65535", "LX200 Mount", "1.500000"}},
      {"field wide", "mount.example", 7625, "wide", {"mount.example", "7625", "LX200 Mount", kDefaultField}},
      {"field 180", "mount.example", 7625, "180", {"mount.example", "7625", "LX200 Mount", kDefaultField}},
      {"field 0", "mount.example", 7625, "0", {"mount.example", "7625", "LX200 Mount", kDefaultField}},
      {"field 179.5", "mount.example", 7625, "179.5", {"mount.example", "7625", "LX200 Mount", "179.500000"}},
      {"field empty", "mount.example", 7625, "", {"mount.example", "7625", "LX200 Mount", kDefaultField}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndiIni ini;
    ini.host = c.host;
    ini.port = c.port;
    ini.device = "LX200 Mount";
    ini.field = c.field;
    const std::array<std::string, 4> shown = Shown(ini);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(shown[i], c.shown[i]) << "field " << i;
  }
}

// Each key is its own section's: the Alpaca section's Host and Port, before or after
// [Server], are not the INDI server's; a value in quotes is read without them, and a
// name holding brackets is a name.
TEST_F(IndiSavedSettingsTest, EachKeyIsItsSectionsAndQuotesAndBracketsAreReadAsWritten) {
  struct Case {
    const char* name;
    const char* file;
    std::array<const char*, 4> shown;
  };
  const char* const kDefaultField = "3.00";
  const Case cases[] = {
      {"a later section",
       "[Server]\nHost=mount.example\nDevice=LX200 Mount\n[Alpaca]\nHost=alpaca.example\nPort=11112\n"
       "[Mount]\nFieldOfViewDegrees=2\n",
       {"mount.example", "7624", "LX200 Mount", kDefaultField}},
      {"an earlier section", "[Alpaca]\nHost=alpaca.example\nPort=11112\n[Server]\nDevice=LX200 Mount\n",
       {"localhost", "7624", "LX200 Mount", kDefaultField}},
      {"quoted", "[Server]\nHost=\"mount.example\"\nPort=\"7625\"\nDevice=\"LX200 Mount\"\n",
       {"mount.example", "7625", "LX200 Mount", kDefaultField}},
      {"brackets", "[Server]\nDevice=Mount [east] #2]\nFieldOfViewDegrees=1.5\n",
       {"localhost", "7624", "Mount [east] #2]", "1.500000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<std::string, 4> shown = Shown(std::string(c.file));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(shown[i], c.shown[i]) << "field " << i;
  }
}

}  // namespace
