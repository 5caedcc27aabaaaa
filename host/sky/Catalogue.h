// The host's catalogue: the Sun, the Moon and the planets, a nebula, five bright stars
// by name, every star of the star table (StarTable.h, the same stars in the same
// order: their Hipparcos places and motions where the data has them) and the deep
// sky (the Messier, NGC and IC objects), converted at build time; and the geometry
// and texts that the sky model shares. No Windows calls and no time: where each object
// is at an instant is Sky.h's business.
#pragma once

#include <string>
#include <vector>

namespace sky {

const double kPi = 3.14159265358979323846;
const double kDegree = kPi / 180.0;
const double kObliquity = 23.4392911 * kDegree;  // mean obliquity of the J2000 ecliptic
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

// The bodies of the solar system, in the catalogue's order.
enum class Body : signed char {
  kNone = -1, kSun, kMercury, kVenus, kEarth, kMoon, kMars, kJupiter, kSaturn, kUranus, kNeptune,
};

struct CatalogueObject {
  const char* name;
  const char* category;      // "Planets", "Messier" or "Stars", as the host files them
  const char* type;          // "Planet", "Star", "Moon", "Diffuse nebula"
  const char* formattedName;
  short iconId;
  long layerId;
  Body body;                 // kNone for distant objects
  double radiusKm;           // solar system: equatorial radius, for the angular size
  // Distant objects: ICRS place at epoch J2000.0 and its motion.
  double ra, dec;            // radians
  double pmRA, pmDec;        // proper motion, milliarcseconds a year; pmRA along the parallel (times cos dec)
  double angularSize;        // radians
  double magnitude;          // visual; NAN where unknown (deep-sky objects)
  double parallax = 0.0;        // milliarcseconds; 0: far away
  double radialVelocity = 0.0;  // km/s, receding positive
  const char* keys = nullptr;   // the names it is found by, as NormalisedName makes them, '|' between; null: its name
  bool solarSystem() const { return body != Body::kNone; }
};

extern const CatalogueObject kCatalogue[];
extern const int kCatalogueCount;
// Every star of the star table, in its order (stars::kStars[i] is kStarObjects[i]).
extern const CatalogueObject kStarObjects[];
extern const int kStarObjectCount;
// The Messier, NGC and IC objects, brightest first (those of unknown magnitude last);
// angularSize is the largest diameter, 0 where unknown. M42 is the host catalogue's too.
extern const CatalogueObject kDeepSkyObjects[];
extern const int kDeepSkyObjectCount;

// A name as the catalogue's keys hold it: lower case, without spaces, accents or
// punctuation; Greek letters, their names and abbreviations before a constellation as
// the IAU abbreviates them ("α¹ Cen", "Alpha1 Cen", "Alp1 Cen" are all "alf1cen");
// UTF-8, or else Windows-1252 (what the host's 8-bit records carry).
std::string NormalisedName(const std::string& name);
// The objects whose names begin as text does (NormalisedName's way), for a list while
// typing: at most `most`, the host's catalogue first, then the stars brightest first, then
// the deep sky brightest first; an
// object whose name matches whole comes before the rest.
std::vector<const CatalogueObject*> MatchCatalogueObjects(const std::string& text, size_t most);
// An object's number from 1: the host's catalogue's, then the stars', then the deep sky's
// (0: none of them).
unsigned long CatalogueKey(const CatalogueObject& object);
// By any of its names, case- and accent-insensitive: the host's catalogue first, then
// the stars, then the deep sky; null when there is no such object.
const CatalogueObject* FindCatalogueObject(const std::string& name);
// "Sun, Mercury, ..." for messages.
std::string CatalogueNames();

// Where a window's viewer is: standing on a body (site latitude and longitude on it,
// elevation above its surface in AU), or at a fixed place in space (heliocentric
// latitude, longitude and distance in AU, on the J2000 ecliptic).
struct Viewer {
  const CatalogueObject* body = nullptr;  // null: a fixed location
  double latitude = 0.0;
  double longitude = 0.0;
  double distanceAU = 0.0;                // elevation on a body, distance from the Sun when fixed
};

// Texts for the transcript.
std::string FormatRA(double ra);          // "5h35m17s"
std::string FormatDegrees(double angle);  // "-5.391°", shortest form
std::string FormatAU(double distance);    // "0.0569 AU", "3.103e+08 AU"

}  // namespace sky
