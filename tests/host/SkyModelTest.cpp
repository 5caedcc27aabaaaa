// The reference host's sky: windows and their statuses, the places of the instant, the
// conversions, dates and sites.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "Ephemeris.h"
#include "SkyModel.h"

namespace {

using sky::kDegree;
using sky::kPi;

// Length-prefixed texts as the plug-in passes them.
struct Text {
  // The first byte holds the length and the characters follow, so "Moon" becomes 4, 'M', 'o', 'o',
  // 'n'. One byte can count no further than 255 characters.
  explicit Text(const std::string& text) : bytes(std::string(1, static_cast<char>(text.size())) + text) {}
  // The pointer reaches into bytes and is good only while this Text lives. A temporary Text
  // written inside a call lasts until that call's full expression ends, which is long enough for
  // the callback to read it.
  const unsigned char* get() const { return reinterpret_cast<const unsigned char*>(bytes.data()); }
  std::string bytes;
};

// The length comes from the field's first byte, so the text is read without relying on a
// terminator.
std::string Str(const unsigned char* field) { return std::string(reinterpret_cast<const char*>(field + 1), field[0]); }

// 2000 January 1, 12h TT, as UTC.
sky::Instant J2000() {
  // TT was 64.184 s ahead of UTC on that day (32 leap seconds and 32.184 s), and 12:00:00 less
  // 64.184 s is 11:58:55.816. EXPECT is used because an ASSERT cannot stand in a function that
  // returns a value.
  sky::Instant when;
  EXPECT_TRUE(sky::MakeInstant(2000, 1, 1, 11, 58, 55.816, &when));
  return when;
}

// GoogleTest builds a new fixture for each test, so window numbers, screenshots and settings start
// afresh and no test depends on the order in which they run.
class SkyModelTest : public ::testing::Test {
 protected:
  SkyModelTest() {
    sky.SetDate(J2000());
    // With the clock stopped, sky.Now() gives the same instant throughout a test. Places computed
    // by the test and by the model can then be compared to within tiny tolerances.
    sky.advancing = false;
  }
  // Returns 0 if the callback fails to write a number; 0 is no window's number, so later calls
  // with it are refused rather than acting on the host's own window.
  unsigned long NewWindow() {
    unsigned long id = 0;
    EXPECT_EQ(sky.om_NewWindow(&id), kSkyOk);
    return id;
  }
  // The flags default to 0, so a plain Find only fills the record and leaves the window's
  // selection, centre, labels and lock alone.
  long Find(unsigned long window, const std::string& name, const std::string& category, PSelection* out,
            long select = 0, long centre = 0, long label = 0, long lock = 0) {
    return sky.om_FindObject(window, Text(name).get(), Text(category).get(), out, select, centre, label, lock);
  }
  SkyModel sky;
};

TEST_F(SkyModelTest, WindowsAreNumberedAfterTheHostsOwnAndComeToTheFront) {
  EXPECT_EQ(sky.FrontWindow(), SkyModel::kHostWindow);
  // The declarators are initialised from left to right, so the numbers 2, 3 and 4 go to a, b and c
  // in that order.
  const unsigned long a = NewWindow(), b = NewWindow(), c = NewWindow();
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 3u);
  EXPECT_EQ(c, 4u);
  EXPECT_EQ(sky.FrontWindow(), c);
  // The order from back to front was 1, 2, 3, 4 and becomes 1, 3, 4, 2. Closing 2 below must
  // therefore bring forward 4, which is c, and not the host's window or the lowest number.
  EXPECT_EQ(sky.om_BringDocumentWindowToFront(a), kSkyOk);
  EXPECT_EQ(sky.FrontWindow(), a);
  // Closing the front window brings forward the one in front before it.
  EXPECT_EQ(sky.om_CloseWindow(a), kSkyOk);
  EXPECT_EQ(sky.FrontWindow(), c);
  EXPECT_EQ(sky.om_CloseWindow(a), kSkyNoSuchWindow);
  // A closed window's record stays reachable through Window(), marked as not open, while the
  // callbacks treat its number as unknown.
  EXPECT_FALSE(sky.Window(a)->open);
  EXPECT_EQ(sky.Describe(*sky.Window(a)), "closed");
  // The host's own window can be closed like the others. With none left open, FrontWindow answers
  // 0.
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
  // Each entry wraps one callback so that only the window number varies. The other arguments are
  // acceptable ones, which leaves the window as the sole reason to refuse. The lambdas capture by
  // reference, so selection, picture and moon must outlive the table.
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
    // Three kinds of number are tried: one not handed out, the 0 that stands for no window, and
    // one that was open until just now.
    EXPECT_EQ(call(99), kSkyNoSuchWindow);
    EXPECT_EQ(call(0), kSkyNoSuchWindow);
    EXPECT_EQ(call(closed), kSkyNoSuchWindow);
  }
  // A refused GrabScreenshot must not record a picture either, since the list is what later tells
  // whether the caller has freed its bitmaps.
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
      {"new field of view past a turn",
       [&] { return sky.om_CentreWindowAtCoords(w, kEquatorial, {1, 0, 0}, 0, 1, 2 * sky::kPi + 0.01, 0); }},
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
  // A whole turn is still a field of view.
  EXPECT_EQ(sky.om_CentreWindowAtCoords(w, kEquatorial, {1, 0, 0}, 0, 1, 2 * sky::kPi, 0), kSkyOk);
  EXPECT_EQ(sky.Window(w)->fieldOfView, 2 * sky::kPi);
}

TEST_F(SkyModelTest, WindowSettingsAreKeptAndDescribed) {
  const unsigned long w = NewWindow();
  // The rectangle's order is top, left, bottom, right, as the description below spells out: 400
  // high and 600 wide.
  EXPECT_EQ(sky.om_SetWindowContentRect(w, {50, 50, 450, 650}), kSkyOk);
  EXPECT_EQ(sky.om_ScrollbarsOnOff(w, 0), kSkyOk);
  EXPECT_EQ(sky.om_SetFieldOfView(w, kPi / 2), kSkyOk);
  // Both guide numbers go into one set. Switching off 503 further down, with 0 as the second
  // number, must take out that one alone and leave 604.
  EXPECT_EQ(sky.om_TurnGuidesOnOff(w, 503, 604, 1), kSkyOk);
  EXPECT_EQ(sky.om_TurnFeetOnOff(w, 0), kSkyOk);
  EXPECT_EQ(sky.om_TurnHorizonOnOff(w, 0, 300), kSkyOk);
  // This comes before SetViewerLocation because the same three numbers mean different things on a
  // body and away from one. Free of a body, they are a latitude, a longitude and a distance in AU.
  EXPECT_EQ(sky.om_GotoFixedLocation(w), kSkyOk);
  // The longitude is past a full turn on purpose. The description must give 598.5 as passed and
  // not the equal direction 238.5, so a tour that winds round more than once keeps its count.
  EXPECT_EQ(sky.om_SetViewerLocation(w, 5 * kDegree, 598.5 * kDegree, 3.1e8, 0), kSkyOk);
  EXPECT_EQ(sky.om_ImmediateUpdateWindow(w), kSkyOk);
  // The whole text is compared, so adding or rewording a part of Describe means changing this
  // string too. The bytes C2 B0 are the degree sign in UTF-8. No centring call was made, so the
  // centre is still the one a new window starts with.
  EXPECT_EQ(sky.Describe(*sky.Window(w)),
            "open, in front; viewer at a fixed location, latitude 5\xC2\xB0, longitude 598.5\xC2\xB0, 3.1e+08 AU; "
            "field of view 90\xC2\xB0; content {top 50, left 50, bottom 450, right 650}; scroll bars off; horizon off "
            "(style 300); guides 503, 604; feet off; centred on RA 0h00m00s, Dec 0\xC2\xB0; 1 redraws");
  // ASSERT guards the index on the next line. The count of 1 also shows that GotoFixedLocation
  // adds no frame of its own; only the SetViewerLocation after it does.
  ASSERT_EQ(sky.Window(w)->fixedFrames.size(), 1u);
  EXPECT_EQ(sky.Window(w)->fixedFrames[0].distanceAU, 3.1e8);
  EXPECT_EQ(sky.om_TurnGuidesOnOff(w, 503, 0, 0), kSkyOk);
  EXPECT_EQ(sky.Window(w)->guides, std::set<long>{604});
}

TEST_F(SkyModelTest, LeavingABodyKeepsTheViewerWhereItWas) {
  const unsigned long w = NewWindow();
  // The name is in lower case here, so this also checks that names of bodies are matched without
  // regard to case.
  EXPECT_EQ(sky.om_GotoPlanet(w, Text("moon").get()), kSkyOk);
  EXPECT_EQ(sky.om_SetViewerLocation(w, 0.3, 1.0, 0.001, 0), kSkyOk);
  // One Sky serves for both positions. The Moon moves, so two different instants would put the
  // viewer in two places even if the conversion were exact.
  const sky::Sky now(sky.Now());
  const sky::Vec3 on = now.ViewerPosition(sky.Window(w)->viewer);
  EXPECT_EQ(sky.om_GotoFixedLocation(w), kSkyOk);
  const SkyWindow& window = *sky.Window(w);
  // With no body to stand on, the viewer's place has to be held by its own coordinates, so
  // GotoFixedLocation must turn the place on the Moon into a free one rather than just drop the
  // body.
  EXPECT_EQ(window.viewer.body, nullptr);
  const sky::Vec3 fixed = now.ViewerPosition(window.viewer);
  // 1e-12 AU is about 15 centimetres, so the position must survive the change of coordinates
  // almost to the last digit.
  EXPECT_NEAR(fixed.x, on.x, 1e-12);
  EXPECT_NEAR(fixed.y, on.y, 1e-12);
  EXPECT_NEAR(fixed.z, on.z, 1e-12);
  // Only bodies of the solar system can be stood on.
  EXPECT_EQ(sky.om_GotoPlanet(w, Text("Sirius").get()), kSkyUnknownObject);
  EXPECT_EQ(sky.om_GotoPlanet(w, Text("Pluto").get()), kSkyUnknownObject);
}

// The home site at 2000 January 1, 12h TT. Expected places, horizon coordinates and
// sizes from python3-ephem, whose places are geocentric: the site's parallax (the Sun
// 9 arcseconds, the Moon a degree) is within the tolerance; the independent check
// compares topocentric places in full. The Sun stands at azimuth 178.96 degrees, not
// 179.21 (a sidereal angle reckoned from TT as if it were UT1 turns the sky 16
// arcminutes). Magnitudes: the Moon from Allen's law at phase angle 121 degrees; the
// planets within the spread of the published laws (python3-ephem's and ours).
TEST_F(SkyModelTest, FindObjectFillsTheSelectionFromTheSkyOfTheInstant) {
  struct Case {
    const char* name;
    const char* category;
    const char* storedName;
    const char* type;
    const char* constellation;
    double ra, dec, tolerance;  // degrees
    double azimuth, altitude;   // degrees, real-world azimuth; tolerance 0.01
    double magnitude, magnitudeTolerance;
    double size;                // apparent diameter, degrees
  };
  const Case cases[] = {
      {"M42", "Messier", "M42", "Diffuse nebula", "Orion", 83.8221, -5.3911, 1e-9, -1, -1, 4.0, 0, 1.0833},
      {"m42", "", "M42", "Diffuse nebula", "Orion", 83.8221, -5.3911, 1e-9, -1, -1, 4.0, 0, 1.0833},
      {"M31", "Messier", "M31", "Galaxy", "Andromeda", 10.684575, 41.268903, 1e-6, -1, -1, 3.5, 0, 178.0 / 60},
      {"NGC 7000", "NGC", "NGC 7000", "Deep-sky object", "Cygnus", 314.824995, 44.516667, 1e-6, -1, -1, 5.0, 0, 2.0},
      {"Sirius", "Stars", "Sirius", "Star", "Canis Major", 101.2872, -16.7161, 1e-3, -1, -1, -1.46, 0, 0.0},
      {"Sun", "Planets", "Sun", "Star", "Sagittarius", 281.2882, -23.0333, 0.005, 178.9617, 15.4821, -26.78, 0.05,
       1951.8 / 3600},
      {"Moon", "Planets", "Moon", "Moon", "Libra", 222.45, -10.90, 1.0, 237.5671, 9.3871, -8.6, 0.1, 1788.5 / 3600},
      {"Mars", "Planets", "Mars", "Planet", "Aquarius", 330.5241, -13.1807, 0.005, 129.9786, 12.0465, 1.05, 0.2,
       5.06 / 3600},
      {"Venus", "Planets", "Venus", "Planet", "Libra", 239.9003, -18.4517, 0.005, 218.7982, 11.7121, -3.94, 0.2,
       14.87 / 3600},
  };
  const unsigned long w = NewWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" / ") + c.category);
    PSelection selection;
    std::memset(&selection, 0xA5, sizeof selection);
    ASSERT_EQ(Find(w, c.name, c.category, &selection), kSkyOk);
    EXPECT_EQ(Str(selection.fObjectName), c.storedName);
    EXPECT_EQ(Str(selection.fObjectType), c.type);
    EXPECT_EQ(Str(selection.fConstellationName), c.constellation);
    EXPECT_NEAR(selection.fRightAscension / kDegree, c.ra, c.tolerance);
    EXPECT_NEAR(selection.fDeclination / kDegree, c.dec, c.tolerance);
    if (c.altitude != -1) {
      EXPECT_NEAR(selection.fAz / kDegree, c.azimuth, 0.01);
      EXPECT_NEAR(selection.fAlt / kDegree, c.altitude, 0.01);
    }
    EXPECT_NEAR(selection.fMagnitude, c.magnitude, c.magnitudeTolerance);
    EXPECT_NEAR(selection.fAngularSize / kDegree, c.size, c.size * 0.02 + 1e-6);
    EXPECT_GT(selection.fObjectKey, 0u);
    EXPECT_EQ(selection.fObjectIsSelectable, 1);
    EXPECT_EQ(selection.fObjectName[1 + selection.fObjectName[0]], 0) << "filled afresh, not over old bytes";
  }
  // A deep-sky object of unknown magnitude has none in the record.
  PSelection faint;
  ASSERT_EQ(Find(w, "IC 434", "IC", &faint), kSkyOk);
  EXPECT_TRUE(std::isnan(faint.fMagnitude));
  EXPECT_NEAR(faint.fAngularSize / kDegree, 1.0, 1e-9);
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

// The body one stands on is below the feet, fills half the sky and has no magnitude.
// Every star the window draws is found by its names, designations and numbers, in any
// case, with or without accents and spaces, Greek letters written or spelt out; the two
// stars of one designation apart; a deep-sky object by any of its Messier, NGC and IC
// numbers and its common name, one object however many numbers it has. om_FindObject
// answers the same for what its 8-bit record can carry (the ANSI code page,
// Windows-1252 here: no Greek letters).
TEST_F(SkyModelTest, StarsAreFoundByNameDesignationAndNumber) {
  struct Case {
    const char* query;
    const char* name;  // null: none
    bool record;       // also through om_FindObject
  };
  const Case cases[] = {
      {"Arcturus", "Arcturus", true}, {"alf Boo", "Arcturus", true}, {"\xCE\xB1 Boo", "Arcturus", false},
      {"Alpha Bootis", nullptr, true}, {"ALPHA BOO", "Arcturus", true}, {"HR 5340", "Arcturus", true},
      {"hr5340", "Arcturus", true}, {"HD 124897", "Arcturus", true}, {"SAO 100944", "Arcturus", true},
      {"16 Boo", "Arcturus", true}, {"\xC3\x81rct\xC3\xBArus", "Arcturus", false},
      {"\xC1rcturus", "Arcturus", true}, {"Rigil Kentaurus", "Rigil Kentaurus", true},
      {"alf Cen", "Rigil Kentaurus", true}, {"\xCE\xB1\xC2\xB9 Cen", "Rigil Kentaurus", false},
      {"Alp2 Cen", "Alp2 Cen", true}, {"alpha2 Cen", "Alp2 Cen", true}, {"61 Cyg", "61 Cyg A", true},
      {"61 Cyg A", "61 Cyg A", true}, {"61 Cyg B", "61 Cyg B", true}, {"HR 8086", "61 Cyg B", true},
      {"\xCE\xB7 Leo", "Eta Leo", false}, {"eta Leo", "Eta Leo", true}, {"Procyon", "Procyon", true},
      {"Altair", "Altair", true}, {"Sirius", "Sirius", true}, {"alf CMa", "Sirius", true},
      {"Orion Nebula", "M42", true}, {"NGC 1976", "M42", true}, {"M31", "M31", true}, {"NGC 224", "M31", true},
      {"andromeda galaxy", "M31", true}, {"NGC 7000", "NGC 7000", true}, {"ngc7000", "NGC 7000", true},
      {"NGC 6", "NGC 6", true}, {"NGC 20", "NGC 6", true}, {"m 45", "M45", true}, {"M111", nullptr, true},
      {"jupiter", "Jupiter", true}, {"Eta", nullptr, true},
      {"Alpha", nullptr, true}, {"HR 99999", nullptr, true}, {"", nullptr, true},
  };
  const unsigned long w = NewWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const sky::CatalogueObject* found = sky::FindCatalogueObject(c.query);
    PSelection selection = {};
    if (!c.name) {
      EXPECT_EQ(found, nullptr) << found->name;
      EXPECT_EQ(Find(w, c.query, "", &selection), kSkyUnknownObject);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, c.name);
    if (!c.record) continue;
    ASSERT_EQ(Find(w, c.query, "", &selection), kSkyOk);
    EXPECT_EQ(Str(selection.fObjectName), c.name);
    EXPECT_EQ(selection.fObjectKey, sky::CatalogueKey(*found));
  }
  // The five stars the catalogue names are the star table's, with its numbers.
  const sky::CatalogueObject* sirius = sky::FindCatalogueObject("Sirius");
  EXPECT_LT(sirius - sky::kCatalogue, sky::kCatalogueCount);
  EXPECT_NEAR(sirius->parallax, 379.21, 1e-9);
  EXPECT_NE(sky::CatalogueKey(*sky::FindCatalogueObject("61 Cyg A")),
            sky::CatalogueKey(*sky::FindCatalogueObject("61 Cyg B")));
}

// The list while typing: names that begin so, a whole match first, each object once.
TEST(SkyCatalogue, MatchesWhileTypingBeginTheNameAndPutTheWholeFirst) {
  struct Case {
    const char* text;
    size_t most;
    std::vector<std::string> first;  // the names the list begins with, in order
    size_t count;
  };
  const Case cases[] = {
      {"arct", 8, {"Arcturus"}, 1},
      {"Sirius", 8, {"Sirius"}, 1},                // the catalogue's, not the star table's again
      {"alf c", 8, {"Sirius", "Canopus"}, 8},  // alf CMa, alf Car, alf Cen...: the catalogue's, then the brightest
      {"61 cyg", 8, {"61 Cyg A", "61 Cyg B"}, 2},  // "61 Cyg" is A's whole name
      {"hr 534", 3, {}, 3},
      {"jup", 8, {"Jupiter"}, 1},
      {"zzz", 8, {}, 0},
      {"", 8, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<const sky::CatalogueObject*> found = sky::MatchCatalogueObjects(c.text, c.most);
    ASSERT_EQ(found.size(), c.count);
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(found[i]->name, c.first[i]);
    for (const sky::CatalogueObject* object : found) {
      EXPECT_EQ(std::count(found.begin(), found.end(), object), 1);
    }
  }
}

// The body one stands on is below the feet, fills half the sky and has no magnitude.
TEST_F(SkyModelTest, TheBodyUnderTheViewersFeetIsStraightDownWithNoMagnitude) {
  const unsigned long w = NewWindow();
  for (const char* body : {"Earth", "Moon"}) {
    SCOPED_TRACE(body);
    // The body comes first, since the latitude, longitude and distance that follow are taken
    // relative to it. The distance of 0 puts the viewer on the body itself.
    ASSERT_EQ(sky.om_GotoPlanet(w, Text(body).get()), kSkyOk);
    ASSERT_EQ(sky.om_SetViewerLocation(w, 0.3, 1.0, 0.0, 0), kSkyOk);
    PSelection selection;
    ASSERT_EQ(Find(w, body, "Planets", &selection), kSkyOk);
    EXPECT_EQ(selection.fAlt, -kPi / 2);
    // NaN compares unequal to itself, so an equality check could not tell that the magnitude is
    // missing.
    EXPECT_TRUE(std::isnan(selection.fMagnitude));
    EXPECT_EQ(selection.fAngularSize, kPi);
    EXPECT_NE(Str(selection.fConstellationName), "") << "the nadir lies in a constellation too";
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
  // Centred elsewhere, the view follows the Sun no more.
  sky.Centre(w, 1.0, 0.5, "elsewhere");
  EXPECT_EQ(sky.Window(w)->lockedOn, "");
}

// A Pascal string of the records: up to 255 characters whole, the rest cut.
TEST(SkyTexts, AStr255HoldsUpTo255Characters) {
  for (const size_t length : {size_t{0}, size_t{255}, size_t{300}}) {
    SCOPED_TRACE(length);
    unsigned char field[256] = {};
    const std::string text(length, 'x');
    AssignStr255(field, text);
    const size_t kept = length < 255 ? length : 255;
    EXPECT_EQ(field[0], kept);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field) + 1, kept), text.substr(0, kept));
  }
}

TEST_F(SkyModelTest, TheEarthSeenFromTheMoonIsOppositeTheMoonSeenFromTheEarth) {
  sky::Viewer onEarth, onMoon;
  onEarth.body = sky::FindCatalogueObject("Earth");
  onMoon.body = sky::FindCatalogueObject("Moon");
  const sky::Sky now(sky.Now());
  // Look takes the object first and the viewer second, so the two calls swap the same pair of
  // bodies.
  const sky::Place moon = now.Look(*onMoon.body, onEarth);
  const sky::Place earth = now.Look(*onEarth.body, onMoon);
  // NormaliseAngle folds the difference into one turn: with the Moon at 222.45 degrees and the
  // Earth at 42.45, the raw difference is -180 and folds to 180. The 0.03 radians, about 1.7
  // degrees, leave room for parallax, which for the Moon reaches about a degree.
  EXPECT_NEAR(sky::NormaliseAngle(earth.ra - moon.ra), kPi, 0.03);
  EXPECT_NEAR(earth.dec, -moon.dec, 0.03);
  // 0.00268 AU is about 401,000 km.
  EXPECT_NEAR(moon.distanceAU, 0.00268, 0.0001);
  EXPECT_NEAR(moon.angularSize / kDegree, 0.5, 0.05);
  EXPECT_TRUE(earth.hasMagnitude);
  // A smaller magnitude means a brighter object.
  EXPECT_LT(earth.magnitude, moon.magnitude) << "the Earth, larger and brighter, at the Moon's phase's complement";
}

TEST(SkyConversions, RealWorldAzimuthToMathematical) {
  struct Case {
    double realWorld, mathematical;  // degrees
  };
  // The mathematical azimuth is 90 degrees less the real-world one, folded into one turn: 50 gives
  // 40, 270 gives -180 and so 180, 450 gives -360 and so 0. The last three rows start outside the
  // usual range and must still end inside it.
  const Case cases[] = {{0, 90}, {90, 0}, {180, 270}, {270, 180}, {50, 40}, {-90, 180}, {450, 0}, {360, 90}};
  SkyModel sky;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.realWorld);
    // Lies outside the range of valid results, so an output left unwritten fails the checks.
    double out = -1.0;
    EXPECT_EQ(sky.om_RealWorldAzimuth2Mathematical(c.realWorld * kDegree, &out), kSkyOk);
    EXPECT_NEAR(out / kDegree, c.mathematical, 1e-9);
    EXPECT_GE(out, 0.0);
    // The upper end is excluded: a direction at the seam has to come out as 0 and not as a full
    // turn.
    EXPECT_LT(out, 2 * kPi);
    // Taking an angle from 90 degrees twice gives it back, so one function serves both ways: -90
    // becomes 180 and then 270, which is -90 folded.
    EXPECT_NEAR(sky::MathematicalAzimuth(out), sky::NormaliseAngle(c.realWorld * kDegree), 1e-12) << "its own inverse";
  }
}

TEST(SkyConversions, SphericalToXYZ) {
  struct Case {
    PSphericalCoordinates in;
    PXYZCoordinates out;
  };
  // The sine and the cosine of 45 degrees, for the row with a declination of -45.
  const double s = std::sqrt(0.5);
  // The rule is x = r cos(dec) cos(ra), y = r cos(dec) sin(ra), z = r sin(dec). For a right
  // ascension of 180 and a declination of -45 degrees this gives (-s, 0, -s). At the pole the
  // right ascension stops mattering, and a radius of 0 is accepted and gives the origin.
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
    // None of the expected coordinates is 9, so a coordinate left unwritten is noticed.
    PXYZCoordinates out = {9, 9, 9};
    EXPECT_EQ(sky.om_SphericalToXYZ(c.in, &out), kSkyOk);
    EXPECT_NEAR(out.x, c.out.x, 1e-12);
    EXPECT_NEAR(out.y, c.out.y, 1e-12);
    EXPECT_NEAR(out.z, c.out.z, 1e-12);
  }
}

// Horizon coordinates come from the apparent place of date; turned back, they give
// the astrometric J2000 place again (aberration undone; the Sun's light deflection is
// not, a tenth of an arcsecond at most away from the Sun's disc).
TEST(SkyConversions, HorizonCoordinatesTurnBackIntoTheAstrometricPlace) {
  sky::Instant when;
  ASSERT_TRUE(sky::MakeInstant(2026, 12, 22, 0, 0, 0, &when));
  const sky::Sky now(when);
  sky::Site south;
  south.latitude = -33.9, south.longitude = 18.4, south.elevation = 10;
  for (const sky::Viewer& viewer : {sky::ViewerAt(sky::Site()), sky::ViewerAt(south)}) {
    for (int i = 0; i < sky::kCatalogueCount; ++i) {
      const sky::CatalogueObject& object = sky::kCatalogue[i];
      // The body underfoot is reported as straight down, so its horizon coordinates are no test of
      // the way back. The comparison is by address and works as long as viewer.body points into
      // kCatalogue itself.
      if (&object == viewer.body) continue;
      SCOPED_TRACE(object.name);
      const sky::Place place = now.Look(object, viewer);
      ASSERT_TRUE(place.hasHorizon);
      double ra = 0, dec = 0;
      ASSERT_TRUE(now.HorizonToAstrometric(place.azimuth, place.altitude, viewer, &ra, &dec));
      const double arcsecond = kDegree / 3600;
      EXPECT_NEAR(dec, place.dec, 0.1 * arcsecond);
      // remainder folds the difference into half a turn either way, so 359.9999 against 0.0001
      // degrees counts as a small step. The cosine turns a difference in right ascension into an
      // angle on the sky; without it, objects near a pole would be held to a far stricter limit.
      EXPECT_NEAR(std::remainder(ra - place.ra, 2 * kPi) * std::cos(dec), 0.0, 0.1 * arcsecond);
    }
  }
  sky::Viewer open;
  // A distance and no body make a viewer in open space.
  open.distanceAU = 2.0;
  double ra = 0, dec = 0;
  EXPECT_FALSE(now.HorizonToAstrometric(0.5, 0.5, open, &ra, &dec)) << "open space has no horizon";
}

TEST(SkyConversions, CentringAtHorizonCoordinatesFindsTheEquatorialPlace) {
  // This test stands outside the fixture, so it sets the date and stops the clock itself. Both are
  // needed, because the centre found by the callback is looked at again further down for the same
  // instant.
  SkyModel sky;
  sky.SetDate(J2000());
  sky.advancing = false;
  unsigned long w = 0;
  ASSERT_EQ(sky.om_NewWindow(&w), kSkyOk);
  // Azimuth 50, altitude 20, given as the mathematical azimuth's cartesian point.
  const sky::Vec3 point = sky::SphericalToCartesian(sky::MathematicalAzimuth(50 * kDegree), 20 * kDegree, 1.0);
  // The mathematical azimuth is 40 degrees, so the point is about (0.720, 0.604, 0.342). The flag
  // 1 before the 30 degrees asks for the new field of view; with 0 there, that angle would not be
  // wanted.
  ASSERT_EQ(sky.om_CentreWindowAtCoords(w, kHorizon, {point.x, point.y, point.z}, 0, 1, 30 * kDegree, 0), kSkyOk);
  const SkyWindow& window = *sky.Window(w);
  // The text gives the real-world azimuth, 50, although the point was passed with the mathematical
  // one, 40.
  EXPECT_EQ(window.centredOn, "azimuth 50\xC2\xB0, altitude 20\xC2\xB0");
  EXPECT_NEAR(window.fieldOfView, 30 * kDegree, 1e-15);
  // A star placed at the centre is seen there.
  sky::CatalogueObject star = sky::kCatalogue[sky::kCatalogueCount - 1];
  // star is a copy, so moving it leaves the catalogue as it was.
  star.ra = window.centreRA, star.dec = window.centreDec;
  // Without proper motion the star stays at the centre's J2000 place whatever the date. The
  // catalogue entry's own motion would shift it away from there.
  star.pmRA = star.pmDec = 0;
  const sky::Place seen = sky::Sky(sky.Now()).Look(star, window.viewer);
  // 1e-5 degrees is 0.036 arcseconds. The star passes through the full way from catalogue place to
  // horizon, so this checks the callback's conversion against its opposite.
  EXPECT_NEAR(seen.azimuth / kDegree, 50, 1e-5);
  EXPECT_NEAR(seen.altitude / kDegree, 20, 1e-5);
  // Open space has no horizon.
  ASSERT_EQ(sky.om_GotoFixedLocation(w), kSkyOk);
  // The same point was accepted while the window's viewer stood on a body, so only the change of
  // viewer can explain the refusal.
  EXPECT_EQ(sky.om_CentreWindowAtCoords(w, kHorizon, {point.x, point.y, point.z}, 0, 0, 0, 0), kSkyBadArgument);
}

// Directions on the J2000 axes and the constellation of the 1930 boundaries; the
// independent check compares many more with python3-ephem's.
TEST(SkyConstellations, OfKnownDirections) {
  struct Case {
    double ra, dec;  // degrees, J2000
    const char* abbreviation;
    const char* name;
  };
  // The directions of M42 and Venus are those of the FindObject cases above. At a declination of
  // -90 the right ascension has no meaning, yet the lookup must still find a constellation there.
  const Case cases[] = {
      {279.2347, 38.7837, "Lyr", "Lyra"},         {37.9546, 89.2641, "UMi", "Ursa Minor"},
      {0, 0, "Psc", "Pisces"},                    {0, -90, "Oct", "Octans"},
      {213.9, 19.2, "Boo", "Bootes"},             {239.9003, -18.4517, "Lib", "Libra"},
      {83.8221, -5.3911, "Ori", "Orion"},         {266.4, -29.0, "Sgr", "Sagittarius"},
      {249.29, -10.567, "Oph", "Ophiuchus"},         {247.35, -26.43, "Sco", "Scorpius"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sky::Constellation found = sky::ConstellationAt(c.ra * kDegree, c.dec * kDegree);
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(found.abbreviation, c.abbreviation);
    EXPECT_STREQ(found.name, c.name);
  }
}

TEST(SkyScreenshot, IsARealBitmapOfTheContentSizeThatTheCallerMayFree) {
  SkyModel sky;
  unsigned long w = 0;
  ASSERT_EQ(sky.om_NewWindow(&w), kSkyOk);
  // The picture's size follows from this: 650 - 50 = 600 wide and 450 - 50 = 400 high.
  ASSERT_EQ(sky.om_SetWindowContentRect(w, {50, 50, 450, 650}), kSkyOk);
  HBITMAP picture = nullptr;
  ASSERT_EQ(sky.om_GrabScreenshot(w, &picture), kSkyOk);
  ASSERT_NE(picture, nullptr);
  BITMAP info = {};
  // GetObjectA returns the number of bytes it stored, and for a bitmap handle that is the size of
  // BITMAP. A made-up handle would give 0.
  ASSERT_EQ(GetObjectA(picture, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 600);
  EXPECT_EQ(info.bmHeight, 400);
  ASSERT_EQ(sky.screenshots.size(), 1u);
  // The model keeps the handle in its list after giving it away, but the caller owns the bitmap.
  // Asking before and after DeleteObject shows that Freed follows the real state of the handle.
  EXPECT_FALSE(SkyModel::Freed(sky.screenshots[0]));
  EXPECT_TRUE(DeleteObject(picture));
  EXPECT_TRUE(SkyModel::Freed(sky.screenshots[0]));
}

}  // namespace

namespace {

TEST(SkyInstants, DatesAndJulianDatesAreReadAsUtc) {
  struct Case {
    const char* text;
    const char* formatted;  // empty: refused
  };
  const Case cases[] = {
      {"2026-12-22", "2026-12-22 00:00:00 UTC"},
      {"2026-12-22T18:30", "2026-12-22 18:30:00 UTC"},
      {"2026-12-22 18:30:05.4Z", "2026-12-22 18:30:05 UTC"},
      {"  2000-01-01T11:58:55.816  ", "2000-01-01 11:58:56 UTC"},
      {"2016-12-31T23:59:60Z", "2016-12-31 23:59:60 UTC"},  // a leap second
      {"JD2461396.5", "2026-12-22 00:00:00 UTC"},
      {"jd 2451545", "2000-01-01 12:00:00 UTC"},
      {"1959-12-31T23:59:59", "1959-12-31 23:59:59 UT1"},  // before UTC: read as UT1, and said so
      {"1960-01-01", "1960-01-01 00:00:00 UTC"},
      {"2026-13-45", ""},
      {"2026-02-29", ""},
      {"2026-12-22T24:00", ""},
      {"2026-12-22T12:60", ""},
      {"2026-12-31T23:59:60Z", ""},  // no leap second that day
      {"0999-12-31", ""},
      {"3001-01-01", ""},
      {"tomorrow", ""},
      {"2026-12-22T18", ""},
      {"2026-12-22T18:30+01:00", ""},
      {"26-12-22", ""},
      {"JD", ""},
      {"JD2461396.5x", ""},
      {"JD1e9", ""},
      {"JDnan", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sky::Instant when;
    std::string error;
    const bool read = sky::ParseInstant(c.text, &when, &error);
    EXPECT_EQ(read, *c.formatted != '\0');
    if (read) {
      EXPECT_EQ(sky::FormatInstant(when), c.formatted);
    } else {
      EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
    }
  }
}

TEST(SkyInstants, TimeScalesFollowTheLeapSeconds) {
  // TT - UTC is 32.184 s plus TAI - UTC in whole seconds: 32 in 2000, 36 until the end of 2016 and
  // 37 from 2017.
  const std::pair<const char*, double> cases[] = {
      {"2000-01-01T11:58:55.816", 64.184}, {"2016-12-30T12:00:00", 68.184}, {"2017-01-01T12:00:00", 69.184},
      {"2050-06-21T12:00:00", 69.184},  // no leap second known after 2017
  };
  for (const auto& [text, ttMinusUtc] : cases) {
    SCOPED_TRACE(text);
    sky::Instant when;
    std::string error;
    ASSERT_TRUE(sky::ParseInstant(text, &when, &error));
    // The difference is in days, hence the 86400. A Julian date near 2.45 million held in one
    // double has steps of about 4.7e-10 days, or 40 microseconds, so the tolerance cannot be much
    // tighter than 1e-4 s.
    EXPECT_NEAR((sky::Sky(when).TerrestrialTime() - sky::UtcJulianDate(when)) * 86400, ttMinusUtc, 1e-4);
  }
}

// The table's bodies across its segments' seams (every 16 days from its first day
// holds one for each body): no step in place, and a velocity that is the place's rate.
TEST(SkyEphemeris, PlacesJoinAtSegmentSeamsAndVelocitiesAreTheirRates) {
  // 1024 is 64 times 16, so each of these days is a seam; the first is JD 2425232.5. The last lies
  // 1024 days before the table's end, which leaves room for the steps beyond it.
  const double firstDay = 2414992.5, seams[] = {firstDay + 1024 * 10, firstDay + 1024 * 40, firstDay + 1024 * 71};
  // Stepping through the bodies as integers relies on the enumerators from kSun to kNeptune being
  // consecutive.
  for (int b = static_cast<int>(sky::Body::kSun); b <= static_cast<int>(sky::Body::kNeptune); ++b) {
    for (double seam : seams) {
      SCOPED_TRACE(testing::Message() << "body " << b << " at JD " << seam);
      const sky::Body body = static_cast<sky::Body>(b);
      const double h = 1e-3;  // days, within the segment after the seam
      double before[3], after[3], v[3], ahead[3], unused[3];
      // The time is passed as a day and an offset. Added into one double, an offset of 1e-9 days
      // would be only about two of its steps at this size and would come out badly rounded.
      ASSERT_TRUE(sky::EphemerisState(body, seam, -1e-9, before, unused));
      ASSERT_TRUE(sky::EphemerisState(body, seam, 1e-9, after, unused));
      // The velocity is taken at h, midway between the positions near 0 and at 2h, so that the
      // difference of those positions can be compared with it. Taken at either end, it would
      // differ by the acceleration over h.
      ASSERT_TRUE(sky::EphemerisState(body, seam, h, unused, v));
      ASSERT_TRUE(sky::EphemerisState(body, seam, 2 * h, ahead, unused));
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(before[k], after[k], 2e-8);  // AU: 3 km, the fit's own error at most
        EXPECT_NEAR((ahead[k] - after[k]) / (2 * h), v[k], 2e-8);  // AU a day: 0.03 m/s
      }
    }
  }
  double p[3], v[3];
  // The table takes its first day but nothing before it, and its end, 73728 days (4608 times 16)
  // later, is already outside. Both must be refused rather than extrapolated.
  EXPECT_FALSE(sky::EphemerisState(sky::Body::kMars, firstDay, -1e-6, p, v));
  EXPECT_FALSE(sky::EphemerisState(sky::Body::kMars, firstDay + 73728, 0.0, p, v));
}

// TT - UTC and UT1 - UTC across the seams of the time scales: Delta T's polynomials
// before 1960, the leap seconds, the IERS series from 1962 (its values at 0h UTC), its
// prediction after the series' last day (2022-11-29). No jump at a seam is more than
// the 0.9 s by which UTC may stray from UT1, and none at the series' end.
TEST(SkyInstants, TimeScalesJoinAtTheirSeams) {
  struct Case {
    const char* text;
    double ttMinusUtc, ut1MinusUtc;  // seconds
    double within;
  };
  const Case cases[] = {
      {"1000-01-01", 1574.2, 0.0, 0.2},         // Espenak and Meeus: 1574.2 s in 1000
      {"1900-01-01", -2.79, 0.0, 0.01},
      {"1959-12-31T23:59:59", 33.13, 0.0, 0.05},  // and 1.4178180 s + 32.184 s - the drift, after
      {"1960-01-01T00:00:01", 33.13, 0.0, 0.05},
      {"1961-12-31T23:59:59", 34.030, 0.0, 1e-3},  // UTC until the series begins
      {"1962-01-01T00:00:00", 34.030, 0.0326338, 1e-3},
      {"2016-12-30T23:59:59", 68.184, -0.4077492, 1e-4},  // (not the leap second's day, 86401 s long)
      {"2017-01-01T00:00:01", 69.184, 0.5912977, 1e-4},
      {"2022-11-29T00:00:00", 69.184, -0.0192085, 1e-4},  // the series' last day
      {"2022-11-29T00:00:01", 69.184, -0.0192085, 1e-4},  // predicted: no jump
      {"2023-11-29", 69.184, 0.056, 1e-3},  // the last year's 0.087 s a year, fading over 5 years
      {"2117-01-01", 69.184, -27.915, 0.05},  // then the tides: 32 s a century squared
      {"3000-12-31", 69.184, -3060.8, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sky::Instant when;
    std::string error;
    ASSERT_TRUE(sky::ParseInstant(c.text, &when, &error));
    const sky::Sky now(when);
    EXPECT_NEAR(((now.TerrestrialTime() - when.utc1) - when.utc2) * 86400, c.ttMinusUtc, c.within);
    EXPECT_NEAR(((now.UniversalTime() - when.utc1) - when.utc2) * 86400, c.ut1MinusUtc, c.within);
  }
}

TEST(SkySites, LatitudeLongitudeElevationAndName) {
  struct Case {
    std::vector<std::string> words;
    bool ok;
    const char* formatted;  // or a part of the error
  };
  // A third word that is not a number begins the name, so "Boulder" leaves the elevation at 0, and
  // the words of a name are joined with spaces. The sign becomes a letter, with 0 counted as north
  // and east. The limits themselves, -90 and 180, are accepted.
  const Case cases[] = {
      {{"51.4769", "0", "46", "Greenwich"}, true, "Greenwich, 51.4769\xC2\xB0 N, 0\xC2\xB0 E, 46 m"},
      {{"-33.9", "18.4"}, true, "33.9\xC2\xB0 S, 18.4\xC2\xB0 E, 0 m"},
      {{"40", "-105", "Boulder", "Colorado"}, true, "Boulder Colorado, 40\xC2\xB0 N, 105\xC2\xB0 W, 0 m"},
      {{"-90", "180", "-430"}, true, "90\xC2\xB0 S, 180\xC2\xB0 E, -430 m"},
      {{"91", "0"}, false, "LATITUDE must be a number of degrees from -90 to 90, not '91'"},
      {{"0", "181"}, false, "LONGITUDE must be a number of degrees from -180 to 180, not '181'"},
      {{"nan", "0"}, false, "not 'nan'"},
      {{"0", "0", "20000"}, false, "ELEVATION must be from -500 to 10000 metres, not '20000'"},
      {{"north", "0"}, false, "not 'north'"},
      {{"10"}, false, "a latitude and a longitude are needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formatted);
    sky::Site site;
    std::string error;
    ASSERT_EQ(sky::ParseSite(c.words, &site, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(sky::FormatSite(site), c.formatted);
    } else {
      // Only a part of the message is looked for, so the rows name what matters and leave the
      // wording around it free.
      EXPECT_NE(error.find(c.formatted), std::string::npos) << error;
    }
  }
}

}  // namespace
