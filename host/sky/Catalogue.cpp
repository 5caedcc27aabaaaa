#include "Catalogue.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <vector>

#include "Decimal.h"

namespace sky {

namespace {

const double kHours = kPi / 12.0;

// Greek letters as the IAU abbreviates them, in the order of the alphabet from alpha
// (U+03B1; final sigma, U+03C2, is sigma), with the other spellings that name them.
struct GreekLetter {
  const char* key;
  const char* spellings[3];
};
const GreekLetter kGreek[] = {
    {"alf", {"alpha", "alp"}}, {"bet", {"beta"}}, {"gam", {"gamma"}}, {"del", {"delta"}},
    {"eps", {"epsilon"}}, {"zet", {"zeta"}}, {"eta", {}}, {"tet", {"theta", "the"}},
    {"iot", {"iota"}}, {"kap", {"kappa"}}, {"lam", {"lambda", "lamda"}}, {"mu", {}},
    {"nu", {}}, {"ksi", {"xi"}}, {"omi", {"omicron"}}, {"pi", {}},
    {"rho", {}}, {"sig", {"sigma"}}, {"sig", {"sigma"}}, {"tau", {}},
    {"ups", {"upsilon"}}, {"phi", {}}, {"chi", {}}, {"psi", {}},
    {"ome", {"omega"}},
};

// Windows-1252's and Latin-1's letters from U+00C0 to U+00FF without their accents
// ('\0': not a letter, dropped).
const char kUnaccented[] = "AAAAAAACEEEEIIII" "DNOOOOO\0OUUUUYTs" "aaaaaaaceeeeiiii" "dnooooo\0ouuuuyty";

// The next code point of text at *at: UTF-8 where it is valid, else one byte as Windows-1252.
unsigned NextCodePoint(const std::string& text, size_t* at) {
  const unsigned char c = static_cast<unsigned char>(text[*at]);
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
  if (c >= 0x80 && more > 0 && *at + more < text.size()) {
    unsigned code = c & (0x3F >> more);
    bool valid = true;
    for (int k = 1; k <= more && valid; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[*at + k]);
      valid = (d & 0xC0) == 0x80;
      code = code << 6 | (d & 0x3F);
    }
    if (valid) {
      *at += more + 1;
      return code;
    }
  }
  ++*at;
  return c;
}

// A word's Greek letter as its key: "alpha1" -> "alf1"; unchanged if it names none.
std::string GreekKey(const std::string& word) {
  size_t letters = 0;
  while (letters < word.size() && word[letters] >= 'a' && word[letters] <= 'z') ++letters;
  const std::string head = word.substr(0, letters), tail = word.substr(letters);
  for (size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] < '0' || tail[i] > '9') return word;
  }
  for (const GreekLetter& letter : kGreek) {
    if (head == letter.key) return word;
    for (const char* spelling : letter.spellings) {
      if (spelling && head == spelling) return letter.key + tail;
    }
  }
  return word;
}

}  // namespace

// Every star of the star table, made at build time by make_star_table.py.
constexpr CatalogueObject kStarObjects[] = {
#include "StarCatalogue.inc"
};
const int kStarObjectCount = sizeof kStarObjects / sizeof kStarObjects[0];

// The Messier, NGC and IC objects, made at build time by make_deep_sky.py.
constexpr CatalogueObject kDeepSkyObjects[] = {
#include "DeepSkyCatalogue.inc"
};
const int kDeepSkyObjectCount = sizeof kDeepSkyObjects / sizeof kDeepSkyObjects[0];

namespace {

constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
// A star of the table by its name, renamed as the host's catalogue names it.
constexpr CatalogueObject NamedStar(const char* name, const char* formattedName) {
  for (const CatalogueObject& star : kStarObjects) {
    if (SameText(star.name, name)) {
      CatalogueObject named = star;
      named.formattedName = formattedName;
      return named;
    }
  }
  return CatalogueObject{};
}

}  // namespace

// Bodies: equatorial radii (IAU 2015); M42: a place of the nebula's centre; the five
// stars are the star table's, under the names the host has always given them.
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
     -5.3911 * kDegree, 0, 0, 65.0 * kArcminute, 4.0, 0, 0, "m42|orionnebula|ngc1976"},
    NamedStar("Sirius", "Sirius (Alpha Canis Majoris)"),
    NamedStar("Betelgeuse", "Betelgeuse (Alpha Orionis)"),
    NamedStar("Rigel", "Rigel (Beta Orionis)"),
    NamedStar("Vega", "Vega (Alpha Lyrae)"),
    NamedStar("Polaris", "Polaris (Alpha Ursae Minoris)"),
};
const int kCatalogueCount = sizeof kCatalogue / sizeof kCatalogue[0];

Vec3 SphericalToCartesian(double longitude, double latitude, double radius) {
  const double c = std::cos(latitude);
  return {radius * c * std::cos(longitude), radius * c * std::sin(longitude), radius * std::sin(latitude)};
}

// A zero vector has no direction; its latitude is set to 0 to avoid dividing by zero.
void CartesianToSpherical(const Vec3& v, double* longitude, double* latitude, double* radius) {
  const double r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  *radius = r;
  *longitude = NormaliseAngle(std::atan2(v.y, v.x));
  *latitude = r > 0.0 ? std::asin(v.z / r) : 0.0;
}

// A rotation about the x axis, which both frames share: the ecliptic pole (0, 0, 1) becomes about
// (0, -0.398, 0.917). EquatorialToEcliptic is the transpose and undoes it.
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
  // fmod keeps the sign of its argument, so -pi/2 is still negative here and becomes 3 pi/2.
  if (a < 0.0) a += 2.0 * kPi;
  // fmod of a value just below a whole turn can round up to it.
  return a >= 2.0 * kPi ? 0.0 : a;
}

double MathematicalAzimuth(double realWorldAzimuth) { return NormaliseAngle(kPi / 2.0 - realWorldAzimuth); }

unsigned long CatalogueKey(const CatalogueObject& object) {
  const std::less<const CatalogueObject*> before;
  if (!before(&object, kCatalogue) && before(&object, kCatalogue + kCatalogueCount)) {
    return static_cast<unsigned long>(&object - kCatalogue) + 1;
  }
  if (!before(&object, kStarObjects) && before(&object, kStarObjects + kStarObjectCount)) {
    return static_cast<unsigned long>(kCatalogueCount + (&object - kStarObjects)) + 1;
  }
  if (!before(&object, kDeepSkyObjects) && before(&object, kDeepSkyObjects + kDeepSkyObjectCount)) {
    return static_cast<unsigned long>(kCatalogueCount + kStarObjectCount + (&object - kDeepSkyObjects)) + 1;
  }
  return 0;
}

std::string NormalisedName(const std::string& name) {
  // Words in lower-case ASCII: Greek letters become their keys, superscript digits digits.
  std::vector<std::string> words(1);
  for (size_t at = 0; at < name.size();) {
    const unsigned code = NextCodePoint(name, &at);
    std::string piece;
    if (code >= 0x3B1 && code <= 0x3C9) {
      piece = kGreek[code - 0x3B1].key;
    } else if (code >= 0x391 && code <= 0x3A9 && code != 0x3A2) {
      piece = kGreek[code - 0x391].key;
    } else if (code == 0xB9 || code == 0xB2 || code == 0xB3) {
      piece = code == 0xB9 ? "1" : code == 0xB2 ? "2" : "3";
    } else if (code >= 0x2074 && code <= 0x2079) {
      piece = static_cast<char>('4' + (code - 0x2074));
    } else if (code >= 0xC0 && code <= 0xFF) {
      if (kUnaccented[code - 0xC0] != '\0') piece = kUnaccented[code - 0xC0];
    } else if (code < 0x80 && std::isalnum(static_cast<unsigned char>(code))) {
      piece = static_cast<char>(std::tolower(static_cast<unsigned char>(code)));
    } else if (code == ' ' || code == '\t' || code == '-' || code == '_') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    for (char c : piece) words.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (words.back().empty()) words.pop_back();
  std::string key;
  for (size_t i = 0; i < words.size(); ++i) {
    // A Greek letter spelt out only before a constellation: "Alpha Cen", not "Eta" alone.
    key += i + 1 < words.size() ? GreekKey(words[i]) : words[i];
  }
  return key;
}

namespace {

enum class Fit { kNone, kBeginning, kWhole };

// How well a normalised text fits an object's keys (or its name, without keys).
Fit FitOf(const CatalogueObject& object, const std::string& wanted) {
  Fit best = Fit::kNone;
  auto consider = [&](const char* key, size_t length) {
    if (length < wanted.size() || std::memcmp(key, wanted.data(), wanted.size()) != 0) return;
    best = std::max(best, length == wanted.size() ? Fit::kWhole : Fit::kBeginning);
  };
  if (!object.keys) {
    const std::string name = NormalisedName(object.name);
    consider(name.data(), name.size());
    return best;
  }
  for (const char* key = object.keys; *key != '\0';) {
    const char* end = std::strchr(key, '|');
    const size_t length = end ? static_cast<size_t>(end - key) : std::strlen(key);
    consider(key, length);
    key += length + (end ? 1 : 0);
  }
  return best;
}

// Whether the host's catalogue has an object of that name (M42 is the deep sky's too).
bool InHostCatalogue(const char* name) {
  return std::any_of(kCatalogue, kCatalogue + kCatalogueCount,
                     [&](const CatalogueObject& object) { return std::strcmp(object.name, name) == 0; });
}

// Calls visit(object) for the host's catalogue, then the stars, then the deep sky not
// named in it, until visit answers false.
template <typename Visit>
void EachObject(Visit visit) {
  for (const CatalogueObject& object : kCatalogue) {
    if (!visit(object)) return;
  }
  for (const CatalogueObject& object : kStarObjects) {
    if (!visit(object)) return;
  }
  for (const CatalogueObject& object : kDeepSkyObjects) {
    if (!InHostCatalogue(object.name) && !visit(object)) return;
  }
}

}  // namespace

const CatalogueObject* FindCatalogueObject(const std::string& name) {
  const std::string wanted = NormalisedName(name);
  const CatalogueObject* found = nullptr;
  if (wanted.empty()) return found;
  EachObject([&](const CatalogueObject& object) {
    if (FitOf(object, wanted) == Fit::kWhole) found = &object;
    return !found;
  });
  return found;
}

std::vector<const CatalogueObject*> MatchCatalogueObjects(const std::string& text, size_t most) {
  const std::string wanted = NormalisedName(text);
  std::vector<const CatalogueObject*> whole, beginning;
  if (wanted.empty()) return whole;
  EachObject([&](const CatalogueObject& object) {
    const Fit fit = FitOf(object, wanted);
    // The five the catalogue names are the star table's too: each once.
    const bool again = fit != Fit::kNone && object.keys &&
                       CatalogueKey(object) > static_cast<unsigned long>(kCatalogueCount) &&
                       std::any_of(kCatalogue, kCatalogue + kCatalogueCount,
                                   [&](const CatalogueObject& named) { return named.keys == object.keys; });
    if (fit == Fit::kWhole && !again) whole.push_back(&object);
    if (fit == Fit::kBeginning && !again && beginning.size() < most) beginning.push_back(&object);
    return whole.size() < most;
  });
  for (const CatalogueObject* object : beginning) {
    if (whole.size() < most) whole.push_back(object);
  }
  return whole;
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
  // Rounding the whole angle before splitting it means the seconds never read 60. An angle just
  // short of a full turn can round to 86400, which the remainder brings back to 0h00m00s. For
  // 83.8221 degrees the total is 20117, giving 5h35m17s.
  long seconds = std::lround(NormaliseAngle(ra) / kHours * 3600.0) % 86400;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%ldh%02ldm%02lds", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buffer;
}

std::string FormatDegrees(double angle) { return DecimalTrimmed(angle / kDegree, 4) + "\xC2\xB0"; }

std::string FormatAU(double distance) { return DecimalGeneral(distance, 4) + " AU"; }

}  // namespace sky
