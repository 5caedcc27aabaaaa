// The one crossing of frames, at pinned instants: against ERFA in Python (the
// harness), and there and back.
#include <sstream>

#include "Coordinates.h"
#include "IndiTestHost.h"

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

}  // namespace
