// The simulated sky: a small catalogue fixed at one epoch and the geometry that
// turns it into what a viewer sees. No Windows calls, so it is testable alone.
//
// Frames: solar-system bodies carry heliocentric ecliptic positions (AU) for
// 2000 January 1, 12h TT; distant objects carry J2000 right ascension and
// declination. Every body is given the Earth's axis and the Earth's sidereal angle
// at the epoch, so that a site on any body has a horizon.
#pragma once

#include <string>

namespace sky {

const double kPi = 3.14159265358979323846;
const double kDegree = kPi / 180.0;
const double kObliquity = 23.4392911 * kDegree;          // mean obliquity of the ecliptic, J2000
const double kSiderealAngleAtEpoch = 280.46061837 * kDegree;  // Greenwich mean sidereal angle
const double kKilometresPerAU = 149597870.7;

struct Vec3 {
  double x, y, z;
};

// (longitude, latitude, radius) to cartesian: x toward longitude 0, z toward the pole.
Vec3 SphericalToCartesian(double longitude, double latitude, double radius);
void CartesianToSpherical(const Vec3& v, double* longitude, double* latitude, double* radius);
Vec3 EclipticToEquatorial(const Vec3& v);
Vec3 EquatorialToEcliptic(const Vec3& v);

// An angle brought into [0, 2 pi).
double NormaliseAngle(double angle);
// Real-world azimuth is measured from north through east; mathematical azimuth from
// east counter-clockwise (toward north): mathematical = pi/2 - real-world, in [0, 2 pi).
// The conversion is its own inverse.
double MathematicalAzimuth(double realWorldAzimuth);

// Horizon coordinates (real-world azimuth, altitude) of an equatorial direction for a
// site at a latitude with a local sidereal angle, and back.
void EquatorialToHorizon(double ra, double dec, double latitude, double localSidereal, double* azimuth,
                         double* altitude);
void HorizonToEquatorial(double azimuth, double altitude, double latitude, double localSidereal, double* ra,
                         double* dec);

// The zodiacal constellation at an ecliptic longitude (boundaries where the ecliptic
// crosses them, J2000), for bodies of the solar system, which stay near it.
const char* EclipticConstellation(double eclipticLongitude);

struct CatalogueObject {
  const char* name;
  const char* category;      // "Planets", "Messier" or "Stars", as the host files them
  const char* type;          // "Planet", "Star", "Moon", "Diffuse nebula"
  const char* formattedName;
  short iconId;
  long layerId;
  bool solarSystem;
  Vec3 position;             // solar system: heliocentric ecliptic, AU
  double ra, dec;            // distant objects: radians, J2000
  double radiusKm;           // solar system: for the angular size
  double angularSize;        // distant objects: radians
  double magnitude;          // as seen from the Earth
  const char* constellation; // distant objects
};

extern const CatalogueObject kCatalogue[];
extern const int kCatalogueCount;

// Case-insensitive; null when the catalogue has no such name.
const CatalogueObject* FindCatalogueObject(const std::string& name);
// "Sun, Mercury, ..." for messages.
std::string CatalogueNames();

// Where a window's viewer is: standing on a body (site latitude and longitude on it,
// elevation above its surface in AU), or at a fixed place in space (heliocentric
// ecliptic latitude, longitude and distance in AU).
struct Viewer {
  const CatalogueObject* body = nullptr;  // null: a fixed location
  double latitude = 0.0;
  double longitude = 0.0;
  double distanceAU = 0.0;                // elevation on a body, distance from the Sun when fixed
};

// The viewer's heliocentric ecliptic position, AU.
Vec3 ViewerPosition(const Viewer& viewer);

struct Apparent {
  double ra = 0.0, dec = 0.0;       // radians
  double distanceAU = 0.0;          // 0 for distant objects
  double angularSize = 0.0;         // radians, the apparent diameter
  bool hasHorizon = false;          // only a viewer on a body has one
  double azimuth = 0.0, altitude = 0.0;
  const char* constellation = "";
};

// The object as the viewer sees it. The body the viewer stands on fills the half of
// the sky below the feet: it is reported at RA 0, Dec 0 with an angular size of pi.
Apparent ApparentPosition(const CatalogueObject& object, const Viewer& viewer);

// Texts for the transcript.
std::string FormatRA(double ra);          // "5h35m17s"
std::string FormatDegrees(double angle);  // "-5.391°", shortest form
std::string FormatAU(double distance);    // "0.0569 AU", "3.103e+08 AU"

}  // namespace sky
