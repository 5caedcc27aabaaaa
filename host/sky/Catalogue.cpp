#include "Catalogue.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Decimal.h"

namespace sky {

namespace {

const double kHours = kPi / 12.0;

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

std::string Trimmed(double value, int decimals) { return DecimalTrimmed(value, decimals); }

}  // namespace

// The bright stars of python3-ephem's list (Hipparcos), converted at build time.
struct BrightStar {
  const char* name;
  double raHours, decDegrees;  // J2000
  double pmRA, pmDec;          // milliarcseconds a year, pmRA along the parallel
  double magnitude;
};
#include "BrightStars.inc"

constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
constexpr int BrightStarIndex(const char* name) {
  for (int i = 0; i < static_cast<int>(sizeof kBrightStars / sizeof kBrightStars[0]); ++i) {
    if (SameText(kBrightStars[i].name, name)) return i;
  }
  return -1;
}
#define BRIGHT_STAR(name, formattedName)                                                                      \
  CatalogueObject {                                                                                          \
    name, "Stars", "Star", formattedName, 4, 2, Body::kNone, 0, kBrightStars[BrightStarIndex(name)].raHours * kHours, \
        kBrightStars[BrightStarIndex(name)].decDegrees * kDegree, kBrightStars[BrightStarIndex(name)].pmRA,  \
        kBrightStars[BrightStarIndex(name)].pmDec, 0, kBrightStars[BrightStarIndex(name)].magnitude    \
  }
static_assert(BrightStarIndex("Sirius") >= 0 && BrightStarIndex("Betelgeuse") >= 0 && BrightStarIndex("Rigel") >= 0 &&
                  BrightStarIndex("Vega") >= 0 && BrightStarIndex("Polaris") >= 0,
              "the catalogue's stars are in the bright-star list");

// Bodies: equatorial radii (IAU 2015); M42: a place of the nebula's centre.
const double kArcminute = kDegree / 60.0;
const CatalogueObject kCatalogue[] = {
    {"Sun", "Planets", "Star", "Sun", 1, 1, Body::kSun, 695700.0, 0, 0, 0, 0, 0, -26.74},
    {"Mercury", "Planets", "Planet", "Mercury", 2, 1, Body::kMercury, 2440.53, 0, 0, 0, 0, 0, 0},
    {"Venus", "Planets", "Planet", "Venus", 2, 1, Body::kVenus, 6051.8, 0, 0, 0, 0, 0, 0},
    {"Earth", "Planets", "Planet", "Earth", 2, 1, Body::kEarth, 6378.137, 0, 0, 0, 0, 0, 0},
    {"Moon", "Planets", "Moon", "Moon", 3, 1, Body::kMoon, 1737.4, 0, 0, 0, 0, 0, 0},
    {"Mars", "Planets", "Planet", "Mars", 2, 1, Body::kMars, 3396.19, 0, 0, 0, 0, 0, 0},
    {"Jupiter", "Planets", "Planet", "Jupiter", 2, 1, Body::kJupiter, 71492.0, 0, 0, 0, 0, 0, 0},
    {"Saturn", "Planets", "Planet", "Saturn", 2, 1, Body::kSaturn, 60268.0, 0, 0, 0, 0, 0, 0},
    {"Uranus", "Planets", "Planet", "Uranus", 2, 1, Body::kUranus, 25559.0, 0, 0, 0, 0, 0, 0},
    {"Neptune", "Planets", "Planet", "Neptune", 2, 1, Body::kNeptune, 24764.0, 0, 0, 0, 0, 0, 0},
    {"M42", "Messier", "Diffuse nebula", "M42 (Orion Nebula)", 5, 3, Body::kNone, 0, 83.8221 * kDegree,
     -5.3911 * kDegree, 0, 0, 65.0 * kArcminute, 4.0},
    BRIGHT_STAR("Sirius", "Sirius (Alpha Canis Majoris)"),
    BRIGHT_STAR("Betelgeuse", "Betelgeuse (Alpha Orionis)"),
    BRIGHT_STAR("Rigel", "Rigel (Beta Orionis)"),
    BRIGHT_STAR("Vega", "Vega (Alpha Lyrae)"),
    BRIGHT_STAR("Polaris", "Polaris (Alpha Ursae Minoris)"),
};
#undef BRIGHT_STAR
const int kCatalogueCount = sizeof kCatalogue / sizeof kCatalogue[0];

Vec3 SphericalToCartesian(double longitude, double latitude, double radius) {
  const double c = std::cos(latitude);
  return {radius * c * std::cos(longitude), radius * c * std::sin(longitude), radius * std::sin(latitude)};
}

void CartesianToSpherical(const Vec3& v, double* longitude, double* latitude, double* radius) {
  const double r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  *radius = r;
  *longitude = NormaliseAngle(std::atan2(v.y, v.x));
  *latitude = r > 0.0 ? std::asin(v.z / r) : 0.0;
}

Vec3 EclipticToEquatorial(const Vec3& v) {
  const double c = std::cos(kObliquity), s = std::sin(kObliquity);
  return {v.x, v.y * c - v.z * s, v.y * s + v.z * c};
}

Vec3 EquatorialToEcliptic(const Vec3& v) {
  const double c = std::cos(kObliquity), s = std::sin(kObliquity);
  return {v.x, v.y * c + v.z * s, -v.y * s + v.z * c};
}

double NormaliseAngle(double angle) {
  double a = std::fmod(angle, 2.0 * kPi);
  if (a < 0.0) a += 2.0 * kPi;
  // fmod of a value just below a whole turn can round up to it.
  return a >= 2.0 * kPi ? 0.0 : a;
}

double MathematicalAzimuth(double realWorldAzimuth) { return NormaliseAngle(kPi / 2.0 - realWorldAzimuth); }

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

std::string FormatRA(double ra) {
  long seconds = std::lround(NormaliseAngle(ra) / kHours * 3600.0) % 86400;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%ldh%02ldm%02lds", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buffer;
}

std::string FormatDegrees(double angle) { return Trimmed(angle / kDegree, 4) + "\xC2\xB0"; }

std::string FormatAU(double distance) { return DecimalGeneral(distance, 4) + " AU"; }

}  // namespace sky
