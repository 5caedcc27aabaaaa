// The one crossing of frames, at pinned instants: against ERFA in Python (the
// harness), and there and back.
#include <sstream>

#include "Coordinates.h"
#include "IndiTestHost.h"
#include "erfa.h"

namespace {

const double kHour = 0.26179938779914941;
const double kDegree = 0.017453292519943295;

struct Place {
  const char* name;
  double ra, dec;  // J2000, radians
};
// Two places lie close to a pole, where a tiny shift on the sky is a large change of right
// ascension, and two lie on either side of the 0h/24h wrap. Hence the checks below measure an
// angle and never compare coordinates.
const Place kPlaces[] = {
    {"M42", (5 + 35 / 60.0 + 17.3 / 3600.0) * kHour, -(5 + 23 / 60.0 + 28.0 / 3600.0) * kDegree},
    {"Polaris", (2 + 31 / 60.0 + 49.1 / 3600.0) * kHour, (89 + 15 / 60.0 + 51.0 / 3600.0) * kDegree},
    {"near the south pole", 20.0 * kHour, -89.9 * kDegree},
    {"RA 0", 0.0, 10.0 * kDegree},
    {"RA just below 24h", 23.9999 * kHour, -30.0 * kDegree},
};
const double kInstants[] = {2451545.0, 2461397.25, 2470000.5};  // 2000, 2026, 2049

TEST(CoordinatesTest, ApparentPlaceAgreesWithErfaInPythonAndComesBackWithin10Milliarcseconds) {
  for (const Place& place : kPlaces) {
    for (double instant : kInstants) {
      SCOPED_TRACE(std::string(place.name) + " at JD " + std::to_string(instant));
      double ra = 0, dec = 0;
      ApparentFromJ2000(instant, place.ra, place.dec, &ra, &dec);
      std::ostringstream request;
      // Seventeen significant digits carry a double through text unchanged. The default six would
      // send 2461397.25 as 2.4614e+06, almost three days off.
      request.precision(17);
      request << "apparent-at " << instant << " " << place.ra << " " << place.dec;
      std::istringstream reply(Control(request.str()));
      double expectedRa = 0, expectedDec = 0;
      reply >> expectedRa >> expectedDec;
      ASSERT_FALSE(reply.fail());
      EXPECT_LT(ArcsecondsBetween(ra, dec, expectedRa, expectedDec), 0.001);
      double backRa = 0, backDec = 0;
      J2000FromApparent(instant, ra, dec, &backRa, &backDec);
      // The way back starts from the plug-in's own result, not from ERFA's, so this tests the two
      // functions as inverses.
      EXPECT_LT(ArcsecondsBetween(backRa, backDec, place.ra, place.dec), 0.01);
    }
  }
}

// The mean places of J2050 and FK4's B1950, each way on its own: a mount's place taken
// back to J2000 is checked against ERFA's inverse, not against the place sent.
TEST(CoordinatesTest, J2050AndB1950PlacesAgreeWithErfaInPythonEachWay) {
  struct Frame {
    MountFrame frame;
    const char* name;
  };
  const Frame frames[] = {{kFrameJ2000, "J2000"}, {kFrameJ2050, "J2050"}, {kFrameB1950, "B1950"}};
  for (const Frame& frame : frames) {
    for (const Place& place : kPlaces) {
      SCOPED_TRACE(std::string(frame.name) + " " + place.name);
      const double instant = kInstants[1];
      double ra = 0, dec = 0, expectedRa = 0, expectedDec = 0;
      std::ostringstream request;
      request.precision(17);
      request << frame.name << " " << instant << " " << place.ra << " " << place.dec;
      FrameFromJ2000(frame.frame, instant, place.ra, place.dec, &ra, &dec);
      ReadPair(Control("frame-at " + request.str()), &expectedRa, &expectedDec);
      EXPECT_LT(ArcsecondsBetween(ra, dec, expectedRa, expectedDec), 0.001);
      EXPECT_GE(ra, 0.0);
      J2000FromFrame(frame.frame, instant, place.ra, place.dec, &ra, &dec);
      ReadPair(Control("j2000-at " + request.str()), &expectedRa, &expectedDec);
      EXPECT_LT(ArcsecondsBetween(ra, dec, expectedRa, expectedDec), 0.001);
      EXPECT_GE(ra, 0.0);
    }
  }
}

// The conversions keep an instant's astrometry for a while and take only the Earth's
// rotation anew: at instants seconds to a day apart, forward and back, a minute ahead
// and now in turn (as the horizon limit looks), on the equator where a site's own motion
// is fastest, and sites that change between them, each agrees with ERFA's whole conversion at that instant.
TEST(CoordinatesTest, ConversionsAtNearbyInstantsAndAnotherSiteAgreeWithErfasWholeConversion) {
  struct Step {
    double seconds;  // from the first instant
    double latitude, longitude;  // degrees
  };
  const Step kSteps[] = {{0, 0, 0},      {0.25, 0, 0},     {9.5, 0, 0},     {69, 0, 0},      {-0.4, 0, 0},
                         {68, 0, 0},     {69.5, -33.9, 18.4}, {70, 0, 0},   {115, 0, 0},     {-5, 0, 0},
                         {86400, 51.5, 0}, {86400.5, 51.5, -0.1}};
  const Place& place = kPlaces[0];
  for (const Step& step : kSteps) {
    SCOPED_TRACE("at " + std::to_string(step.seconds) + " s, site " + std::to_string(step.latitude) + " " +
                 std::to_string(step.longitude));
    const double instant = kInstants[1] + step.seconds / 86400.0;
    const double latitude = step.latitude * kDegree, longitude = step.longitude * kDegree;
    double azimuth = 0, altitude = 0, expectedAzimuth = 0, zenith = 0, unused[4] = {};
    HorizonFromJ2000(instant, place.ra, place.dec, latitude, longitude, 20.0, &azimuth, &altitude);
    ASSERT_EQ(eraAtco13(place.ra, place.dec, 0, 0, 0, 0, instant, 0, 0, longitude, latitude, 20.0, 0, 0, 0, 0, 0, 0,
                        &expectedAzimuth, &zenith, &unused[0], &unused[1], &unused[2], &unused[3]),
              0);
    EXPECT_LT(ArcsecondsBetween(azimuth, altitude, expectedAzimuth, 1.5707963267948966 - zenith), 0.001);

    double tai1 = 0, tai2 = 0, tt1 = 0, tt2 = 0, ra = 0, dec = 0, cirsRa = 0, cirsDec = 0, origins = 0;
    eraUtctai(instant, 0, &tai1, &tai2);
    eraTaitt(tai1, tai2, &tt1, &tt2);
    ApparentFromJ2000(instant, place.ra, place.dec, &ra, &dec);
    eraAtci13(place.ra, place.dec, 0, 0, 0, 0, tt1, tt2, &cirsRa, &cirsDec, &origins);
    EXPECT_LT(ArcsecondsBetween(ra, dec, eraAnp(cirsRa - origins), cirsDec), 0.001);
    double backRa = 0, backDec = 0, expectedRa = 0, expectedDec = 0;
    J2000FromApparent(instant, ra, dec, &backRa, &backDec);
    eraAtic13(eraAnp(ra + eraEo06a(tt1, tt2)), dec, tt1, tt2, &expectedRa, &expectedDec, &origins);
    EXPECT_LT(ArcsecondsBetween(backRa, backDec, expectedRa, expectedDec), 0.001);
  }
}

}  // namespace
