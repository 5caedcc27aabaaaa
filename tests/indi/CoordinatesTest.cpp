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
      request.precision(17);
      request << "apparent-at " << instant << " " << place.ra << " " << place.dec;
      std::istringstream reply(Control(request.str()));
      double expectedRa = 0, expectedDec = 0;
      reply >> expectedRa >> expectedDec;
      ASSERT_FALSE(reply.fail());
      EXPECT_LT(ArcsecondsBetween(ra, dec, expectedRa, expectedDec), 0.001);
      double backRa = 0, backDec = 0;
      J2000FromApparent(instant, ra, dec, &backRa, &backDec);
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

}  // namespace
