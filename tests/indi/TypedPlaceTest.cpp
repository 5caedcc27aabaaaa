// A place typed into the telescope panel, in the forms people type, and the refusals
// that say what is wrong.
#include <gtest/gtest.h>

#include <string>

#include "TypedPlace.h"

namespace {

// One hour of right ascension is 15 degrees, so this is 15 times kDegree, and 24 of them make the
// full circle.
const double kHour = 0.26179938779914941;  // radians
const double kDegree = 0.017453292519943295;

TEST(TypedPlaceTest, EachFormIsReadAndEachMistakeSaid) {
  struct Case {
    const char* text;
    TypedAxes axes;
    // The table keeps the units people type; the loop turns them into radians before comparing. A
    // refused row leaves both at 0, and they are not compared.
    double first, second;  // RA in hours or degrees, the rest in degrees
    const char* problem;   // part of the message; null when it reads
  };
  // The minus stands outside the parentheses so that the minutes share the sign: -(5 + 23/60) is
  // -5.3833, where -5 + 23/60 would be -4.6167.
  const double ra = 5 + 35 / 60.0 + 17 / 3600.0, dec = -(5 + 23 / 60.0);
  // Some literals are split after a hex escape because C++ takes every hex digit that follows into
  // it: "\xB0" run together with "23" would be one escape too large for a char.
  const Case cases[] = {
      {"5h35m17s -5\xC2\xB0" "23'", kTypedRaDec, ra, dec, nullptr},
      {"5 35 17 -5 23", kTypedRaDec, ra, dec, nullptr},
      {"5h 35m 17s  \xE2\x88\x92" "5\xC2\xBA 23\xE2\x80\xB2", kTypedRaDec, ra, dec, nullptr},  // Unicode minus, prime
      {"5:35:17.2, -05:23:28", kTypedRaDec, 5 + 35 / 60.0 + 17.2 / 3600, -(5 + 23 / 60.0 + 28 / 3600.0), nullptr},
      {"5:35:17 05:23:28", kTypedRaDec, ra, 5 + 23 / 60.0 + 28 / 3600.0, nullptr},
      {"5h35m17.5s 5d23m28''", kTypedRaDec, 5 + 35 / 60.0 + 17.5 / 3600, 5 + 23 / 60.0 + 28 / 3600.0, nullptr},
      {"5.588 -5.39", kTypedRaDec, 5.588, -5.39, nullptr},
      {"5.588 5.39", kTypedRaDec, 5.588, 5.39, nullptr},  // a decimal ends the first angle
      {"83.82d -5.39", kTypedRaDec, 83.82 / 15, -5.39, nullptr},
      {"5 35 5 23", kTypedRaDec, 5 + 35 / 60.0, 5 + 23 / 60.0, nullptr},  // plain numbers, half each
      {"0 +90", kTypedRaDec, 0, 90, nullptr},
      {"23:59:59.99;-90", kTypedRaDec, 23 + 59 / 60.0 + 59.99 / 3600, -90, nullptr},
      {"45 180", kTypedAltAz, 45, 180, nullptr},
      {"-10.5, 359.9", kTypedAltAz, -10.5, 359.9, nullptr},
      {"45\xC2\xB0" "30' 180\xC2\xB0", kTypedAltAz, 45.5, 180, nullptr},
      // Refused, saying why.
      {"24 0", kTypedRaDec, 0, 0, "RA must be from 0h to below 24h"},
      {"83.82 -5.39", kTypedRaDec, 0, 0, "for degrees, add d"},
      {"-1h +5", kTypedRaDec, 0, 0, "RA must be from 0h"},
      {"5h35m +90.5", kTypedRaDec, 0, 0, "Dec must be between -90\xC2\xB0 and +90\xC2\xB0"},
      {"5 61 -5", kTypedRaDec, 0, 0, "below 60"},
      {"5h -5h", kTypedRaDec, 0, 0, "Dec is in degrees, not hours"},
      {"5m -5", kTypedRaDec, 0, 0, "out of order"},
      {"Rigel", kTypedRaDec, 0, 0, "\"R\" cannot be read"},
      {"5h35m x -5", kTypedRaDec, 0, 0, "\"x\" cannot be read"},
      {"1.5.2 3", kTypedRaDec, 0, 0, "\".\" cannot be read"},
      {"", kTypedRaDec, 0, 0, "nothing typed"},
      {"5 35 17", kTypedRaDec, 0, 0, "unclear where the first angle ends"},
      {"5h35m17s", kTypedRaDec, 0, 0, "only one angle"},
      {"5 -35 17 -5", kTypedRaDec, 0, 0, "more than two angles"},
      {"5,5 -5,3", kTypedRaDec, 0, 0, "more than one comma"},
      {"5 35 17 1 -5", kTypedRaDec, 0, 0, "more than three parts"},
      {"5 -", kTypedRaDec, 0, 0, "ends the text"},
      {"95 10", kTypedAltAz, 0, 0, "Alt must be between"},
      {"45 360", kTypedAltAz, 0, 0, "Az must be from 0\xC2\xB0 to below 360\xC2\xB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // No row expects -99, so a parser that returns true without writing a result fails the
    // comparison below.
    double first = -99, second = -99;
    // None of the expected parts occurs in "unset", so a refusal that writes no message fails too.
    char problem[256] = "unset";
    const bool read = ParseTypedPlace(c.text, c.axes, &first, &second, problem, sizeof problem);
    if (!c.problem) {
      // A failed ASSERT leaves the whole test, so the rows after it are not tried; a failed EXPECT
      // lets the loop go on.
      ASSERT_TRUE(read) << problem;
      // The first angle's unit depends on the axes: 5.588 as RA is 5.588 * kHour, about 1.4629
      // radians, while an altitude of 45 is 45 * kDegree, about 0.7854.
      EXPECT_NEAR(first, c.first * (c.axes == kTypedRaDec ? kHour : kDegree), 1e-12);
      EXPECT_NEAR(second, c.second * kDegree, 1e-12);
      continue;
    }
    ASSERT_FALSE(read) << first << " " << second;
    EXPECT_NE(std::string(problem).find(c.problem), std::string::npos) << problem;
  }
}

}  // namespace
