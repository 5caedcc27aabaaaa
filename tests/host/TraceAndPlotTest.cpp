// The reference host's writers: JSON Lines for the trace, SVG for the tour plot.
#include <gtest/gtest.h>

#include <cmath>

#include "JsonLines.h"
#include "TourPlot.h"

namespace {

const double kPi = 3.14159265358979323846;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(JsonLines, StringsAreEscapedIntoValidJson) {
  // The strings with control characters are built with a length, since a plain literal would end
  // at the zero byte. B0 C2 is the degree sign with its bytes swapped: neither makes a valid
  // sequence in that order, so each is escaped by itself.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"Moon", "\"Moon\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\plug", "\"C:\\\\plug\""},
      {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"5\xC2\xB0", "\"5\xC2\xB0\""},      // UTF-8 passes through
      {"\xB0\xC2", "\"\\u00B0\\u00C2\""},  // stray bytes are read as Latin-1
      {"\xE2\x82", "\"\\u00E2\\u0082\""},  // a cut-off sequence too
  };
  for (const auto& [text, json] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(JsonString(text), json);
  }
}

TEST(JsonLines, NumbersReadBackExactlyAndNonFiniteOnesAreNull) {
  // JSON has no way to write NaN or an infinity, hence null. 0.05 must come out short and not with
  // the seventeen digits that a fixed precision would give.
  const std::pair<double, const char*> exact[] = {
      {0.0, "0"}, {0.05, "0.05"}, {-0.5, "-0.5"}, {1e-300, "1e-300"}, {NAN, "null"}, {HUGE_VAL, "null"},
      {-HUGE_VAL, "null"},
  };
  for (const auto& [value, json] : exact) {
    SCOPED_TRACE(json);
    EXPECT_EQ(JsonNumber(value), json);
  }
  // Whichever form the C library picks, it is a JSON number that reads back as the value.
  for (double value : {40000.0, 3.1031e8, 0.1 + 0.2, -2.005376137216738e-11, 1.7976931348623157e308}) {
    SCOPED_TRACE(value);
    const std::string json = JsonNumber(value);
    // Checks the characters only; the comparison after it shows that they form the right number.
    // 0.1 + 0.2 is the telling case, as it needs seventeen digits to differ from 0.3.
    EXPECT_EQ(json.find_first_not_of("-0123456789.e+"), std::string::npos) << json;
    EXPECT_EQ(std::strtod(json.c_str(), nullptr), value) << json;
  }
}

TEST(JsonLines, ALineHoldsItsKeysInOrder) {
  JsonLine line;
  // Add returns the line, so calls can be chained, and the keys come out in the order of the
  // calls.
  line.Add("t", 1.5).Add("type", "callback").Add("status", 3L).Add("depth", 1);
  line.Add("numbers", std::vector<double>{1, NAN}).Add("notices", std::vector<std::string>{"a\"b"});
  line.Add("empty", std::vector<std::string>{});
  EXPECT_EQ(line.str(), "{\"t\": 1.5, \"type\": \"callback\", \"status\": 3, \"depth\": 1, \"numbers\": [1, null], "
                        "\"notices\": [\"a\\\"b\"], \"empty\": []}");
  // A line with no keys is still a complete JSON object.
  EXPECT_EQ(JsonLine().str(), "{}");
}

TEST(TourPlot, PointsLieOnALogarithmicScaleSeenFromAboveTheEcliptic) {
  struct Case {
    TourFrame frame;
    double inner;
    PlotPoint point;
  };
  // The distance from the centre is log10 of the in-plane distance over the inner one, and the
  // longitude gives the direction. 1 AU over 0.01 gives 2; 200 AU at a latitude of 60 degrees has
  // 100 in the plane, and over 1 that gives 2 again.
  const Case cases[] = {
      {{0, 0, 1}, 0.01, {2, 0}},
      {{0, kPi / 2, 1000}, 0.01, {0, 5}},
      {{0, kPi, 0.1}, 0.01, {-1, 0}},
      {{0, 3 * kPi / 2 + 2 * kPi, 10}, 1, {0, -1}},  // longitudes past a turn wrap round
      {{kPi / 3, 0, 200}, 1, {2, 0}},                // only the part in the ecliptic plane counts
      {{0, 0, 0.01}, 0.01, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frame.latitude << ", " << c.frame.longitude << ", " << c.frame.distanceAU);
    const PlotPoint p = TourPlotPoint(c.frame, c.inner);
    EXPECT_NEAR(p.x, c.point.x, 1e-12);
    EXPECT_NEAR(p.y, c.point.y, 1e-12);
  }
}

TEST(TourPlot, TheCentreIsTheDecadeBelowTheClosestFrame) {
  const double k5 = 5 * kPi / 180;
  // The smallest in-plane distance is rounded down to a power of ten: 0.05687 times cos 5 degrees
  // is 0.0567, so 0.01. A distance that is itself a power of ten stays, and an empty tour falls
  // back to 1.
  EXPECT_DOUBLE_EQ(TourInnerDistance({{k5, 0, 0.05687}, {k5, 1, 3.1e8}}), 0.01);
  EXPECT_DOUBLE_EQ(TourInnerDistance({{0, 0, 3.0}, {0, 0, 0.5}}), 0.1);
  EXPECT_DOUBLE_EQ(TourInnerDistance({{0, 0, 1.0}}), 1.0);
  EXPECT_DOUBLE_EQ(TourInnerDistance({}), 1.0);
}

TEST(TourPlot, ThePictureMarksEveryFrameAndLabelsEveryDecade) {
  std::vector<TourFrame> frames;
  for (int i = 0; i < 120; ++i) frames.push_back({0.1, i * 0.05, 0.05 * std::pow(1.1, i)});
  // 0.05 AU to 0.05 * 1.1^119 = 4.3e3 AU, from a centre of 0.01 AU: 5.6 decades, so 6 rings.
  const std::string svg = TourSvg(frames, "a <test> & more");
  // rfind with a start of 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_EQ(Occurrences(svg, "<svg "), 1u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  // The closing quote belongs to the search text; without it the frame labels would be counted as
  // frames.
  EXPECT_EQ(Occurrences(svg, "class=\"frame\""), 120u);
  // The rings stand at 0.1, 1, 10, 100, 1000 and 10000 AU. The centre at 0.01 has none.
  EXPECT_EQ(Occurrences(svg, "class=\"ring\""), 6u);
  EXPECT_EQ(Occurrences(svg, "class=\"axis\""), 2u);
  EXPECT_EQ(Occurrences(svg, "class=\"frame-label\""), 4u) << "the first, the 50th, the 100th, the last";
  EXPECT_NE(svg.find(">0.1 AU<"), std::string::npos);
  EXPECT_NE(svg.find(">1000 AU<"), std::string::npos);
  // The outermost ring's label is written as a power, with the exponent raised in a smaller type.
  EXPECT_NE(svg.find("10<tspan dy=\"-5\" font-size=\"8\">4</tspan>"), std::string::npos);
  EXPECT_NE(svg.find("Neptune's orbit"), std::string::npos);
  EXPECT_EQ(svg.find("1 light year"), std::string::npos) << "beyond the tour's reach";
  // The title must be escaped, or its angle brackets and ampersand would break the XML.
  EXPECT_NE(svg.find("a &lt;test&gt; &amp; more"), std::string::npos);
  EXPECT_EQ(svg.find("<test>"), std::string::npos);
}

TEST(TourPlot, AnEmptyTourSaysSo) {
  // With no frames there is no distance to scale by, yet the result must still be a complete SVG
  // that carries a message.
  const std::string svg = TourSvg({}, "nothing");
  EXPECT_NE(svg.find("no tour was flown"), std::string::npos);
  EXPECT_EQ(Occurrences(svg, "class=\"frame\""), 0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace
