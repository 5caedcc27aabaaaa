/*
 * Turns a fixed table of sky objects into what a viewer sees of them: direction, distance, angular
 * size, constellation and, from a body, the place relative to the horizon. ApparentPosition ties
 * the parts together: for a solar-system object it subtracts ViewerPosition from the object's
 * position, rotates the difference into the equatorial frame and from there to the horizon. Angles
 * are in radians and distances in AU, except for body radii in kilometres and the zodiac table in
 * degrees. No function changes shared state, so they can be called in any order, and lookups hand
 * out pointers into the static table.
 */
#include "Catalogue.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace sky {

namespace {

// Radians in one hour of right ascension, 24 hours being a whole turn.
const double kHours = kPi / 12.0;

// Where the ecliptic enters each zodiacal constellation, in increasing longitude.
struct ZodiacBoundary {
  double longitude;  // degrees
  const char* name;
};
// Must stay sorted by longitude: EclipticConstellation keeps the last entry it has passed.
const ZodiacBoundary kZodiac[] = {
    {29.1, "Aries"},      {53.5, "Taurus"},      {90.4, "Gemini"},       {118.3, "Cancer"},
    {138.2, "Leo"},       {174.2, "Virgo"},      {217.8, "Libra"},       {241.0, "Scorpius"},
    {248.0, "Ophiuchus"}, {266.3, "Sagittarius"}, {299.7, "Capricornus"}, {327.9, "Aquarius"},
    {351.6, "Pisces"},
};

// Folds only A to Z, whatever the locale. The length test comes first so that a[i] stays inside
// the C string.
bool SameName(const char* a, const std::string& b) {
  if (std::strlen(a) != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Vec3 Minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Plus(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Fixed decimals without trailing zeros: 7.4000 becomes "7.4" and 12.0000 becomes "12".
std::string Trimmed(double value, int decimals) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  // Without a decimal point the zeros are significant, so "100" must not be cut to "1".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A tiny negative value rounds to "-0.0000", which is trimmed to "-0"; the sign is dropped.
  return text == "-0" ? "0" : text;
}

}  // namespace

// Solar-system positions from mean orbital elements at the epoch (the Moon from the
// main terms of its theory); magnitudes are typical values seen from the Earth.
const CatalogueObject kCatalogue[] = {
    {"Sun", "Planets", "Star", "Sun", 1, 1, true, {0.0, 0.0, 0.0}, 0, 0, 695700.0, 0, -26.74, ""},
    {"Mercury", "Planets", "Planet", "Mercury", 2, 1, true, {-0.130089, -0.447292, -0.024599}, 0, 0, 2439.7, 0,
     -0.9, ""},
    {"Venus", "Planets", "Planet", "Venus", 2, 1, true, {-0.718316, -0.032707, 0.041016}, 0, 0, 6051.8, 0, -3.9,
     ""},
    {"Earth", "Planets", "Planet", "Earth", 2, 1, true, {-0.177171, 0.967214, 0.0}, 0, 0, 6371.0, 0, -3.9, ""},
    {"Moon", "Planets", "Moon", "Moon", 3, 1, true, {-0.179120, 0.965379, 0.000243}, 0, 0, 1737.4, 0, -9.9, ""},
    {"Mars", "Planets", "Planet", "Mars", 2, 1, true, {1.390668, -0.013391, -0.034461}, 0, 0, 3389.5, 0, 0.9, ""},
    {"Jupiter", "Planets", "Planet", "Jupiter", 2, 1, true, {3.998321, 2.945711, -0.101718}, 0, 0, 69911.0, 0,
     -2.6, ""},
    {"Saturn", "Planets", "Planet", "Saturn", 2, 1, true, {6.414784, 6.545667, -0.369147}, 0, 0, 58232.0, 0, -0.4,
     ""},
    {"Uranus", "Planets", "Planet", "Uranus", 2, 1, true, {14.425466, -13.737646, -0.238033}, 0, 0, 25362.0, 0,
     5.9, ""},
    {"Neptune", "Planets", "Planet", "Neptune", 2, 1, true, {16.804763, -24.992710, 0.127403}, 0, 0, 24622.0, 0,
     8.0, ""},
    {"M42", "Messier", "Diffuse nebula", "M42 (Orion Nebula)", 5, 3, false, {0, 0, 0}, 83.8221 * kDegree,
     -5.3911 * kDegree, 0, 65.0 / 60.0 * kDegree, 4.0, "Orion"},
    {"Sirius", "Stars", "Star", "Sirius (Alpha Canis Majoris)", 4, 2, false, {0, 0, 0}, 101.2872 * kDegree,
     -16.7161 * kDegree, 0, 0, -1.46, "Canis Major"},
    {"Betelgeuse", "Stars", "Star", "Betelgeuse (Alpha Orionis)", 4, 2, false, {0, 0, 0}, 88.7929 * kDegree,
     7.4071 * kDegree, 0, 0, 0.50, "Orion"},
    {"Rigel", "Stars", "Star", "Rigel (Beta Orionis)", 4, 2, false, {0, 0, 0}, 78.6345 * kDegree,
     -8.2016 * kDegree, 0, 0, 0.13, "Orion"},
    {"Vega", "Stars", "Star", "Vega (Alpha Lyrae)", 4, 2, false, {0, 0, 0}, 279.2347 * kDegree, 38.7837 * kDegree,
     0, 0, 0.03, "Lyra"},
    {"Polaris", "Stars", "Star", "Polaris (Alpha Ursae Minoris)", 4, 2, false, {0, 0, 0}, 37.9546 * kDegree,
     89.2641 * kDegree, 0, 0, 1.98, "Ursa Minor"},
};
// Counted here because the header declares the array without a size, so sizeof cannot be used on
// it elsewhere.
const int kCatalogueCount = sizeof kCatalogue / sizeof kCatalogue[0];

Vec3 SphericalToCartesian(double longitude, double latitude, double radius) {
  const double c = std::cos(latitude);
  return {radius * c * std::cos(longitude), radius * c * std::sin(longitude), radius * std::sin(latitude)};
}

// The zero vector has no direction: the test on r avoids dividing by zero and gives latitude 0.
void CartesianToSpherical(const Vec3& v, double* longitude, double* latitude, double* radius) {
  const double r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  *radius = r;
  *longitude = NormaliseAngle(std::atan2(v.y, v.x));
  *latitude = r > 0.0 ? std::asin(v.z / r) : 0.0;
}

// A rotation about the x axis, which both frames share because it points to the equinox. The
// ecliptic direction (0, 1, 0) becomes about (0, 0.917, 0.398), a declination of 23.44 degrees.
Vec3 EclipticToEquatorial(const Vec3& v) {
  const double c = std::cos(kObliquity), s = std::sin(kObliquity);
  return {v.x, v.y * c - v.z * s, v.y * s + v.z * c};
}

// The same rotation with the sign of the sine reversed, so it undoes EclipticToEquatorial.
Vec3 EquatorialToEcliptic(const Vec3& v) {
  const double c = std::cos(kObliquity), s = std::sin(kObliquity);
  return {v.x, v.y * c + v.z * s, -v.y * s + v.z * c};
}

double NormaliseAngle(double angle) {
  double a = std::fmod(angle, 2.0 * kPi);
  // fmod keeps the sign of its argument: -90 degrees stays -90 and needs a turn added to become
  // 270.
  if (a < 0.0) a += 2.0 * kPi;
  // fmod of a value just below a whole turn can round up to it.
  return a >= 2.0 * kPi ? 0.0 : a;
}

// East, 90 degrees in the real world, becomes 0; north, 0, becomes 90; west, 270, gives -180 and
// is normalised to 180.
double MathematicalAzimuth(double realWorldAzimuth) { return NormaliseAngle(kPi / 2.0 - realWorldAzimuth); }

void EquatorialToHorizon(double ra, double dec, double latitude, double localSidereal, double* azimuth,
                         double* altitude) {
  // Positive once the object has passed the meridian, which makes the first atan2 argument below
  // negative and so puts the azimuth in the west. On the equator, declination 0 at an hour angle
  // of 90 degrees gives altitude 0 and azimuth 270.
  const double hourAngle = localSidereal - ra;
  *altitude = std::asin(std::sin(latitude) * std::sin(dec) + std::cos(latitude) * std::cos(dec) * std::cos(hourAngle));
  *azimuth = NormaliseAngle(std::atan2(-std::cos(dec) * std::sin(hourAngle),
                                       std::sin(dec) * std::cos(latitude) -
                                           std::cos(dec) * std::sin(latitude) * std::cos(hourAngle)));
}

// The same spherical triangle read the other way round: with the azimuth in place of
// the hour angle and no sidereal angle, the first formula yields the point's
// declination and the negative of its hour angle.
void HorizonToEquatorial(double azimuth, double altitude, double latitude, double localSidereal, double* ra,
                         double* dec) {
  double minusHourAngle = 0.0;
  EquatorialToHorizon(azimuth, altitude, latitude, 0.0, &minusHourAngle, dec);
  *ra = NormaliseAngle(localSidereal + minusHourAngle);
}

const char* EclipticConstellation(double eclipticLongitude) {
  // The table is in degrees, and normalising first lets callers pass negative angles or more than
  // one turn.
  const double degrees = NormaliseAngle(eclipticLongitude) / kDegree;
  const char* name = "Pisces";  // from 351.6 through 0 to 29.1
  // There is no early exit, so the last boundary not above the longitude wins: 280.4 degrees
  // passes 266.3 but not 299.7 and gives Sagittarius.
  for (const ZodiacBoundary& boundary : kZodiac) {
    if (degrees >= boundary.longitude) name = boundary.name;
  }
  return name;
}

// The result points into kCatalogue, so it is never freed, and ApparentPosition can recognise the
// viewer's own body by address. A copied entry would not be recognised.
const CatalogueObject* FindCatalogueObject(const std::string& name) {
  for (const CatalogueObject& object : kCatalogue) {
    if (SameName(object.name, name)) return &object;
  }
  return nullptr;
}

std::string CatalogueNames() {
  std::string names;
  for (const CatalogueObject& object : kCatalogue) {
    if (!names.empty()) names += ", ";
    names += object.name;
  }
  return names;
}

Vec3 ViewerPosition(const Viewer& viewer) {
  // A fixed viewer's coordinates are already heliocentric ecliptic and need no rotation.
  if (!viewer.body) return SphericalToCartesian(viewer.longitude, viewer.latitude, viewer.distanceAU);
  // Distance from the body's centre: the Earth's 6371 km are about 0.0000426 AU, to which the
  // elevation is added.
  const double radius = viewer.body->radiusKm / kKilometresPerAU + viewer.distanceAU;
  // Adding the sidereal angle turns a longitude fixed to the body into a right ascension. The site
  // is therefore equatorial and must be rotated before it is added to the ecliptic position of the
  // body.
  const Vec3 site = SphericalToCartesian(kSiderealAngleAtEpoch + viewer.longitude, viewer.latitude, radius);
  return Plus(viewer.body->position, EquatorialToEcliptic(site));
}

Apparent ApparentPosition(const CatalogueObject& object, const Viewer& viewer) {
  Apparent seen;
  // Distant objects are taken to look the same from everywhere, so the viewer's position is not
  // used and distanceAU stays 0.
  if (!object.solarSystem) {
    seen.ra = object.ra;
    seen.dec = object.dec;
    seen.angularSize = object.angularSize;
    seen.constellation = object.constellation;
  } else if (&object == viewer.body) {
    seen.angularSize = kPi;
    seen.constellation = "";
  } else {
    const Vec3 towards = Minus(object.position, ViewerPosition(viewer));
    double longitude = 0.0, latitude = 0.0;
    // The ecliptic longitude is needed only for the constellation. The second call writes the same
    // distance again, apart from rounding, since a rotation keeps lengths.
    CartesianToSpherical(towards, &longitude, &latitude, &seen.distanceAU);
    CartesianToSpherical(EclipticToEquatorial(towards), &seen.ra, &seen.dec, &seen.distanceAU);
    const double ratio = object.radiusKm / kKilometresPerAU / seen.distanceAU;
    // The ratio reaches 1 at the object's surface and would exceed it inside, where asin has no
    // value; it is capped so the size is at most pi. The Sun from 1 AU gives 0.00465, hence 0.0093
    // radians or 0.53 degrees.
    seen.angularSize = 2.0 * std::asin(ratio < 1.0 ? ratio : 1.0);
    seen.constellation = EclipticConstellation(longitude);
  }
  if (viewer.body) {
    seen.hasHorizon = true;
    // This sidereal angle must match the one in ViewerPosition, or the horizon would belong to
    // another site.
    EquatorialToHorizon(seen.ra, seen.dec, viewer.latitude, kSiderealAngleAtEpoch + viewer.longitude,
                        &seen.azimuth, &seen.altitude);
  }
  return seen;
}

std::string FormatRA(double ra) {
  // Rounds to whole seconds before splitting, so no field can show 60. The remainder turns 86400,
  // from an angle just below a full turn, into 0h00m00s. For example, 83.8221 degrees is 20117
  // seconds, or 5h35m17s.
  long seconds = std::lround(NormaliseAngle(ra) / kHours * 3600.0) % 86400;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%ldh%02ldm%02lds", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buffer;
}

// The two bytes are the degree sign in UTF-8.
std::string FormatDegrees(double angle) { return Trimmed(angle / kDegree, 4) + "\xC2\xB0"; }

std::string FormatAU(double distance) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4g AU", distance);
  return buffer;
}

}  // namespace sky
