// The reference host's simulated sky: windows and their statuses, the catalogue, the
// conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "SkyModel.h"

namespace {

using sky::kDegree;
using sky::kPi;

// Length-prefixed texts as the plug-in passes them.
struct Text {
  explicit Text(const std::string& text) : bytes(std::string(1, static_cast<char>(text.size())) + text) {}
  const unsigned char* get() const { return reinterpret_cast<const unsigned char*>(bytes.data()); }
  std::string bytes;
};

std::string Str(const unsigned char* field) { return std::string(reinterpret_cast<const char*>(field + 1), field[0]); }

class SkyModelTest : public ::testing::Test {
 protected:
  unsigned long NewWindow() {
    unsigned long id = 0;
    EXPECT_EQ(sky.om_NewWindow(&id), kSkyOk);
    return id;
  }
  long Find(unsigned long window, const std::string& name, const std::string& category, PSelection* out,
            long select = 0, long centre = 0, long label = 0, long lock = 0) {
    return sky.om_FindObject(window, Text(name).get(), Text(category).get(), out, select, centre, label, lock);
  }
  SkyModel sky;
};

TEST_F(SkyModelTest, WindowsAreNumberedAfterTheHostsOwnAndComeToTheFront) {
  EXPECT_EQ(sky.FrontWindow(), SkyModel::kHostWindow);
  const unsigned long a = NewWindow(), b = NewWindow(), c = NewWindow();
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 3u);
  EXPECT_EQ(c, 4u);
  EXPECT_EQ(sky.FrontWindow(), c);
  EXPECT_EQ(sky.om_BringDocumentWindowToFront(a), kSkyOk);
  EXPECT_EQ(sky.FrontWindow(), a);
  // Closing the front window brings forward the one in front before it.
  EXPECT_EQ(sky.om_CloseWindow(a), kSkyOk);
  EXPECT_EQ(sky.FrontWindow(), c);
  EXPECT_EQ(sky.om_CloseWindow(a), kSkyNoSuchWindow);
  EXPECT_FALSE(sky.Window(a)->open);
  EXPECT_EQ(sky.Describe(*sky.Window(a)), "closed");
  for (unsigned long id : {SkyModel::kHostWindow, b, c}) EXPECT_EQ(sky.om_CloseWindow(id), kSkyOk);
  EXPECT_EQ(sky.FrontWindow(), 0u);
  EXPECT_EQ(sky.om_NewWindow(nullptr), kSkyBadArgument);
}

// Every callback that takes a window, on a window never opened and on a closed one.
TEST_F(SkyModelTest, EveryWindowCallbackAnswersNoSuchWindowForAWindowNotOpen) {
  const unsigned long closed = NewWindow();
  ASSERT_EQ(sky.om_CloseWindow(closed), kSkyOk);
  PSelection selection;
  HBITMAP picture = nullptr;
  const Text moon("Moon");
  const std::vector<std::pair<const char*, std::function<long(unsigned long)>>> calls = {
      {"BringDocumentWindowToFront", [&](unsigned long w) { return sky.om_BringDocumentWindowToFront(w); }},
      {"CentreWindowAtCoords",
       [&](unsigned long w) { return sky.om_CentreWindowAtCoords(w, kEquatorial, {1, 0, 0}, 0, 0, 0, 0); }},
      {"CloseWindow", [&](unsigned long w) { return sky.om_CloseWindow(w); }},
      {"FindObject", [&](unsigned long w) { return Find(w, "Moon", "Planets", &selection); }},
      {"GotoFixedLocation", [&](unsigned long w) { return sky.om_GotoFixedLocation(w); }},
      {"GotoPlanet", [&](unsigned long w) { return sky.om_GotoPlanet(w, moon.get()); }},
      {"GrabScreenshot", [&](unsigned long w) { return sky.om_GrabScreenshot(w, &picture); }},
      {"ImmediateUpdateWindow", [&](unsigned long w) { return sky.om_ImmediateUpdateWindow(w); }},
      {"ScrollbarsOnOff", [&](unsigned long w) { return sky.om_ScrollbarsOnOff(w, 0); }},
      {"SetFieldOfView", [&](unsigned long w) { return sky.om_SetFieldOfView(w, 1.0); }},
      {"SetViewerLocation", [&](unsigned long w) { return sky.om_SetViewerLocation(w, 0, 0, 1, 0); }},
      {"SetWindowContentRect", [&](unsigned long w) { return sky.om_SetWindowContentRect(w, {0, 0, 10, 10}); }},
      {"TurnFeetOnOff", [&](unsigned long w) { return sky.om_TurnFeetOnOff(w, 0); }},
      {"TurnGuidesOnOff", [&](unsigned long w) { return sky.om_TurnGuidesOnOff(w, 1, 2, 1); }},
      {"TurnHorizonOnOff", [&](unsigned long w) { return sky.om_TurnHorizonOnOff(w, 0, 0); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(99), kSkyNoSuchWindow);
    EXPECT_EQ(call(0), kSkyNoSuchWindow);
    EXPECT_EQ(call(closed), kSkyNoSuchWindow);
  }
  EXPECT_TRUE(sky.screenshots.empty());
}

TEST_F(SkyModelTest, BadArgumentsAnswerThreeAndChangeNothing) {
  const unsigned long w = NewWindow();
  const SkyWindow before = *sky.Window(w);
  PSelection selection;
  double azimuth = 0.0;
  const std::vector<std::pair<const char*, std::function<long()>>> calls = {
      {"flag 2", [&] { return sky.om_ScrollbarsOnOff(w, 2); }},
      {"flag -1", [&] { return sky.om_TurnFeetOnOff(w, -1); }},
      {"horizon flag", [&] { return sky.om_TurnHorizonOnOff(w, 5, 300); }},
      {"guides flag", [&] { return sky.om_TurnGuidesOnOff(w, 1, 2, 3); }},
      {"field of view 0", [&] { return sky.om_SetFieldOfView(w, 0.0); }},
      {"field of view nan", [&] { return sky.om_SetFieldOfView(w, NAN); }},
      {"field of view over a turn", [&] { return sky.om_SetFieldOfView(w, 7.0); }},
      {"empty rectangle", [&] { return sky.om_SetWindowContentRect(w, {50, 50, 50, 650}); }},
      {"inverted rectangle", [&] { return sky.om_SetWindowContentRect(w, {450, 650, 50, 50}); }},
      {"latitude past the pole", [&] { return sky.om_SetViewerLocation(w, 1.6, 0, 1, 0); }},
      {"negative distance", [&] { return sky.om_SetViewerLocation(w, 0, 0, -1, 0); }},
      {"infinite distance", [&] { return sky.om_SetViewerLocation(w, 0, 0, HUGE_VAL, 0); }},
      {"viewer flag", [&] { return sky.om_SetViewerLocation(w, 0, 0, 1, 2); }},
      {"coordinate system 3", [&] { return sky.om_CentreWindowAtCoords(w, 3, {1, 0, 0}, 0, 0, 0, 0); }},
      {"zero vector", [&] { return sky.om_CentreWindowAtCoords(w, kEquatorial, {0, 0, 0}, 0, 0, 0, 0); }},
      {"new field of view 0", [&] { return sky.om_CentreWindowAtCoords(w, kEquatorial, {1, 0, 0}, 0, 1, 0, 0); }},
      {"find flag", [&] { return Find(w, "Moon", "", &selection, 0, 0, 0, 2); }},
      {"find into null", [&] { return Find(w, "Moon", "", nullptr); }},
      {"screenshot into null", [&] { return sky.om_GrabScreenshot(w, nullptr); }},
      {"azimuth into null", [&] { return sky.om_RealWorldAzimuth2Mathematical(1.0, nullptr); }},
      {"azimuth nan", [&] { return sky.om_RealWorldAzimuth2Mathematical(NAN, &azimuth); }},
      {"xyz into null", [&] { return sky.om_SphericalToXYZ({0, 0, 1}, nullptr); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), kSkyBadArgument);
  }
  EXPECT_EQ(sky.Describe(*sky.Window(w)), sky.Describe(before));
}

TEST_F(SkyModelTest, WindowSettingsAreKeptAndDescribed) {
  const unsigned long w = NewWindow();
  EXPECT_EQ(sky.om_SetWindowContentRect(w, {50, 50, 450, 650}), kSkyOk);
  EXPECT_EQ(sky.om_ScrollbarsOnOff(w, 0), kSkyOk);
  EXPECT_EQ(sky.om_SetFieldOfView(w, kPi / 2), kSkyOk);
  EXPECT_EQ(sky.om_TurnGuidesOnOff(w, 503, 604, 1), kSkyOk);
  EXPECT_EQ(sky.om_TurnFeetOnOff(w, 0), kSkyOk);
  EXPECT_EQ(sky.om_TurnHorizonOnOff(w, 0, 300), kSkyOk);
  EXPECT_EQ(sky.om_GotoFixedLocation(w), kSkyOk);
  EXPECT_EQ(sky.om_SetViewerLocation(w, 5 * kDegree, 598.5 * kDegree, 3.1e8, 0), kSkyOk);
  EXPECT_EQ(sky.om_ImmediateUpdateWindow(w), kSkyOk);
  EXPECT_EQ(sky.Describe(*sky.Window(w)),
            "open, in front; viewer at a fixed location, latitude 5\xC2\xB0, longitude 598.5\xC2\xB0, 3.1e+08 AU; "
            "field of view 90\xC2\xB0; content {top 50, left 50, bottom 450, right 650}; scroll bars off; horizon off "
            "(style 300); guides 503, 604; feet off; centred on RA 0h00m00s, Dec 0\xC2\xB0; 1 redraws");
  ASSERT_EQ(sky.Window(w)->fixedFrames.size(), 1u);
  EXPECT_EQ(sky.Window(w)->fixedFrames[0].distanceAU, 3.1e8);
  EXPECT_EQ(sky.om_TurnGuidesOnOff(w, 503, 0, 0), kSkyOk);
  EXPECT_EQ(sky.Window(w)->guides, std::set<long>{604});
}

TEST_F(SkyModelTest, LeavingABodyKeepsTheViewerWhereItWas) {
  const unsigned long w = NewWindow();
  EXPECT_EQ(sky.om_GotoPlanet(w, Text("moon").get()), kSkyOk);
  EXPECT_EQ(sky.om_SetViewerLocation(w, 0.3, 1.0, 0.001, 0), kSkyOk);
  const sky::Vec3 on = sky::ViewerPosition(sky.Window(w)->viewer);
  EXPECT_EQ(sky.om_GotoFixedLocation(w), kSkyOk);
  const SkyWindow& window = *sky.Window(w);
  EXPECT_EQ(window.viewer.body, nullptr);
  const sky::Vec3 fixed = sky::ViewerPosition(window.viewer);
  EXPECT_NEAR(fixed.x, on.x, 1e-12);
  EXPECT_NEAR(fixed.y, on.y, 1e-12);
  EXPECT_NEAR(fixed.z, on.z, 1e-12);
  // Only bodies of the solar system can be stood on.
  EXPECT_EQ(sky.om_GotoPlanet(w, Text("Sirius").get()), kSkyUnknownObject);
  EXPECT_EQ(sky.om_GotoPlanet(w, Text("Pluto").get()), kSkyUnknownObject);
}

TEST_F(SkyModelTest, FindObjectFillsTheSelectionFromTheCatalogue) {
  struct Case {
    const char* name;
    const char* category;
    long status;
    const char* storedName;
    const char* type;
    const char* constellation;
    double ra, dec;  // degrees, from the home site on the Earth at the epoch
    double tolerance;
    double magnitude;
    double size;  // apparent diameter, degrees
  };
  const Case cases[] = {
      {"M42", "Messier", kSkyOk, "M42", "Diffuse nebula", "Orion", 83.8221, -5.3911, 1e-9, 4.0, 1.0833},
      {"m42", "", kSkyOk, "M42", "Diffuse nebula", "Orion", 83.8221, -5.3911, 1e-9, 4.0, 1.0833},
      {"Sirius", "Stars", kSkyOk, "Sirius", "Star", "Canis Major", 101.2872, -16.7161, 1e-9, -1.46, 0.0},
      // The Sun on 2000 January 1: RA 18h45m, Dec -23.0, 0.54 degrees across.
      {"Sun", "Planets", kSkyOk, "Sun", "Star", "Sagittarius", 281.3, -23.03, 0.1, -26.74, 0.542},
      // The Moon's parallax from a site on the Earth is up to a degree.
      {"Moon", "Planets", kSkyOk, "Moon", "Moon", "Libra", 222.5, -10.87, 1.0, -9.9, 0.52},
      {"Mars", "Planets", kSkyOk, "Mars", "Planet", "Aquarius", 330.6, -13.18, 0.1, 0.9, 0.0014},
  };
  const unsigned long w = NewWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" / ") + c.category);
    PSelection selection;
    std::memset(&selection, 0xA5, sizeof selection);
    ASSERT_EQ(Find(w, c.name, c.category, &selection), c.status);
    EXPECT_EQ(Str(selection.fObjectName), c.storedName);
    EXPECT_EQ(Str(selection.fObjectType), c.type);
    EXPECT_EQ(Str(selection.fConstellationName), c.constellation);
    EXPECT_NEAR(selection.fRightAscension / kDegree, c.ra, c.tolerance);
    EXPECT_NEAR(selection.fDeclination / kDegree, c.dec, c.tolerance);
    EXPECT_EQ(selection.fMagnitude, c.magnitude);
    EXPECT_NEAR(selection.fAngularSize / kDegree, c.size, c.size * 0.05 + 1e-4);
    EXPECT_GT(selection.fObjectKey, 0u);
    EXPECT_EQ(selection.fObjectIsSelectable, 1);
    EXPECT_EQ(selection.fObjectName[1 + selection.fObjectName[0]], 0) << "filled afresh, not over old bytes";
    // The site has a horizon: altitude and real-world azimuth agree with the equatorial place.
    double az = 0, alt = 0;
    sky::EquatorialToHorizon(selection.fRightAscension, selection.fDeclination, 51.4769 * kDegree,
                             sky::kSiderealAngleAtEpoch, &az, &alt);
    EXPECT_NEAR(selection.fAz, az, 1e-12);
    EXPECT_NEAR(selection.fAlt, alt, 1e-12);
  }
  // Unknown names, and known ones asked for in the wrong category, leave the record alone.
  const std::pair<const char*, const char*> unknown[] = {{"M42", "Planets"}, {"Andromeda", ""}, {"", ""}};
  for (const auto& [name, category] : unknown) {
    SCOPED_TRACE(name + std::string(" / ") + category);
    PSelection selection;
    std::memset(&selection, 0xA5, sizeof selection);
    EXPECT_EQ(Find(w, name, category, &selection), kSkyUnknownObject);
    EXPECT_EQ(selection.fObjectName[0], 0xA5);
  }
}

TEST_F(SkyModelTest, FindObjectFlagsSelectCentreLabelAndLock) {
  const unsigned long w = NewWindow();
  PSelection selection;
  ASSERT_EQ(Find(w, "Earth", "Planets", &selection, 1, 1, 1, 1), kSkyOk);
  ASSERT_EQ(Find(w, "Sun", "Planets", &selection, 1, 0, 1, 1), kSkyOk);
  const SkyWindow& window = *sky.Window(w);
  EXPECT_EQ(window.selected, "Sun");
  EXPECT_EQ(window.lockedOn, "Sun");
  EXPECT_EQ(window.centredOn, "Earth");
  EXPECT_EQ(window.labels, (std::vector<std::string>{"Earth", "Sun"}));
}

TEST_F(SkyModelTest, TheEarthSeenFromTheMoonIsOppositeTheMoonSeenFromTheEarth) {
  sky::Viewer onEarth, onMoon;
  onEarth.body = sky::FindCatalogueObject("Earth");
  onMoon.body = sky::FindCatalogueObject("Moon");
  const sky::Apparent moon = sky::ApparentPosition(*onMoon.body, onEarth);
  const sky::Apparent earth = sky::ApparentPosition(*onEarth.body, onMoon);
  EXPECT_NEAR(sky::NormaliseAngle(earth.ra - moon.ra), kPi, 0.03);
  EXPECT_NEAR(earth.dec, -moon.dec, 0.03);
  EXPECT_NEAR(moon.distanceAU, 0.00268, 0.0001);
  EXPECT_NEAR(moon.angularSize / kDegree, 0.5, 0.05);
  // The body one stands on fills half the sky.
  EXPECT_EQ(sky::ApparentPosition(*onMoon.body, onMoon).angularSize, kPi);
}

TEST(SkyConversions, RealWorldAzimuthToMathematical) {
  struct Case {
    double realWorld, mathematical;  // degrees
  };
  const Case cases[] = {{0, 90}, {90, 0}, {180, 270}, {270, 180}, {50, 40}, {-90, 180}, {450, 0}, {360, 90}};
  SkyModel sky;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.realWorld);
    double out = -1.0;
    EXPECT_EQ(sky.om_RealWorldAzimuth2Mathematical(c.realWorld * kDegree, &out), kSkyOk);
    EXPECT_NEAR(out / kDegree, c.mathematical, 1e-9);
    EXPECT_GE(out, 0.0);
    EXPECT_LT(out, 2 * kPi);
    EXPECT_NEAR(sky::MathematicalAzimuth(out), sky::NormaliseAngle(c.realWorld * kDegree), 1e-12) << "its own inverse";
  }
}

TEST(SkyConversions, SphericalToXYZ) {
  struct Case {
    PSphericalCoordinates in;
    PXYZCoordinates out;
  };
  const double s = std::sqrt(0.5);
  const Case cases[] = {
      {{0, 0, 1}, {1, 0, 0}},
      {{kPi / 2, 0, 2}, {0, 2, 0}},
      {{1.0, kPi / 2, 3}, {0, 0, 3}},
      {{kPi, -kPi / 4, 1}, {-s, 0, -s}},
      {{40 * kDegree, 20 * kDegree, 1},
       {std::cos(20 * kDegree) * std::cos(40 * kDegree), std::cos(20 * kDegree) * std::sin(40 * kDegree),
        std::sin(20 * kDegree)}},
      {{0.3, 0.2, 0}, {0, 0, 0}},
  };
  SkyModel sky;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in.ra << ", " << c.in.dec << ", " << c.in.radius);
    PXYZCoordinates out = {9, 9, 9};
    EXPECT_EQ(sky.om_SphericalToXYZ(c.in, &out), kSkyOk);
    EXPECT_NEAR(out.x, c.out.x, 1e-12);
    EXPECT_NEAR(out.y, c.out.y, 1e-12);
    EXPECT_NEAR(out.z, c.out.z, 1e-12);
  }
}

TEST(SkyConversions, HorizonAndEquatorialAreInverses) {
  struct Case {
    double ra, dec, latitude, sidereal;  // degrees
    double azimuth, altitude;            // degrees, when known
  };
  const Case cases[] = {
      {0, 90, 51.4769, 0, 0, 51.4769},   // the pole stands due north at the site's latitude
      {100, 0, 0, 100, 0, 90},           // on the meridian at the equator: the zenith (azimuth 0 by convention)
      {10, 0, 0, 100, 270, 0},           // six hours past the meridian: setting due west
      {190, 0, 0, 100, 90, 0},           // six hours before it: rising due east
      {83.8, -5.4, 51.4769, 83.8, 180, 33.1231},  // M42 on the meridian: due south
      {222.5, -10.9, 40, 300, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ra << ", " << c.dec);
    double az = 0, alt = 0, ra = 0, dec = 0;
    sky::EquatorialToHorizon(c.ra * kDegree, c.dec * kDegree, c.latitude * kDegree, c.sidereal * kDegree, &az, &alt);
    if (c.altitude != -1) {
      EXPECT_NEAR(alt / kDegree, c.altitude, 1e-6);
      if (c.altitude < 89.9) {
        EXPECT_NEAR(az / kDegree, c.azimuth, 1e-6);
      }
    }
    sky::HorizonToEquatorial(az, alt, c.latitude * kDegree, c.sidereal * kDegree, &ra, &dec);
    EXPECT_NEAR(dec / kDegree, c.dec, 1e-9);
    if (std::fabs(c.dec) < 89.9) {
      EXPECT_NEAR(std::sin(ra - c.ra * kDegree), 0.0, 1e-9);
      EXPECT_GT(std::cos(ra - c.ra * kDegree), 0.0);
    }
  }
}

TEST(SkyConversions, CentringAtHorizonCoordinatesFindsTheEquatorialPlace) {
  SkyModel sky;
  unsigned long w = 0;
  ASSERT_EQ(sky.om_NewWindow(&w), kSkyOk);
  // Azimuth 50, altitude 20, given as the mathematical azimuth's cartesian point.
  const sky::Vec3 point = sky::SphericalToCartesian(sky::MathematicalAzimuth(50 * kDegree), 20 * kDegree, 1.0);
  ASSERT_EQ(sky.om_CentreWindowAtCoords(w, kHorizon, {point.x, point.y, point.z}, 0, 1, 30 * kDegree, 0), kSkyOk);
  const SkyWindow& window = *sky.Window(w);
  EXPECT_EQ(window.centredOn, "azimuth 50\xC2\xB0, altitude 20\xC2\xB0");
  EXPECT_NEAR(window.fieldOfView, 30 * kDegree, 1e-15);
  double az = 0, alt = 0;
  sky::EquatorialToHorizon(window.centreRA, window.centreDec, window.viewer.latitude, sky::kSiderealAngleAtEpoch, &az,
                           &alt);
  EXPECT_NEAR(az / kDegree, 50, 1e-9);
  EXPECT_NEAR(alt / kDegree, 20, 1e-9);
  // Open space has no horizon.
  ASSERT_EQ(sky.om_GotoFixedLocation(w), kSkyOk);
  EXPECT_EQ(sky.om_CentreWindowAtCoords(w, kHorizon, {point.x, point.y, point.z}, 0, 0, 0, 0), kSkyBadArgument);
}

TEST(SkyConversions, ZodiacAlongTheEcliptic) {
  const std::pair<double, const char*> cases[] = {
      {0, "Pisces"},  {29.0, "Pisces"},   {29.2, "Aries"},        {280.4, "Sagittarius"}, {245, "Scorpius"},
      {250, "Ophiuchus"}, {359.9, "Pisces"}, {-5, "Pisces"}, {350, "Aquarius"}, {223.3, "Libra"},
  };
  for (const auto& [longitude, name] : cases) {
    SCOPED_TRACE(longitude);
    EXPECT_STREQ(sky::EclipticConstellation(longitude * kDegree), name);
  }
}

TEST(SkyScreenshot, IsARealBitmapOfTheContentSizeThatTheCallerMayFree) {
  SkyModel sky;
  unsigned long w = 0;
  ASSERT_EQ(sky.om_NewWindow(&w), kSkyOk);
  ASSERT_EQ(sky.om_SetWindowContentRect(w, {50, 50, 450, 650}), kSkyOk);
  HBITMAP picture = nullptr;
  ASSERT_EQ(sky.om_GrabScreenshot(w, &picture), kSkyOk);
  ASSERT_NE(picture, nullptr);
  BITMAP info = {};
  ASSERT_EQ(GetObjectA(picture, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 600);
  EXPECT_EQ(info.bmHeight, 400);
  ASSERT_EQ(sky.screenshots.size(), 1u);
  EXPECT_FALSE(SkyModel::Freed(sky.screenshots[0]));
  EXPECT_TRUE(DeleteObject(picture));
  EXPECT_TRUE(SkyModel::Freed(sky.screenshots[0]));
}

}  // namespace
