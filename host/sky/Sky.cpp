#include "Sky.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Decimal.h"
#include "EarthRotationTable.h"
#include "Ephemeris.h"
#include "erfa.h"
#include "erfam.h"

namespace sky {

namespace {

struct ConstellationSegment {
  double lowRA, highRA;  // hours, B1875
  double lowDec;         // degrees, B1875
  const char* abbreviation;
  const char* name;
};
#include "ConstellationTable.inc"

const double kSpeedOfLight = ERFA_DC;             // AU a day
const double kMetresPerAU = ERFA_DAU;
const double kEarthRotation = 2.0 * kPi * 1.00273781191135448;  // radians a day of UT1
const double kMasToRadians = ERFA_DMAS2R;
const double kJulianDay1000 = 2086302.5;  // 1000 January 1, 0h
const double kJulianDay3001 = 2817152.5;  // 3001 January 1, 0h
const double kJulianDay1960 = 2436934.5;  // 1960 January 1, 0h: UTC begins
const double kYear1960 = 2000.0 + (kJulianDay1960 - ERFA_DJ00) / ERFA_DJY;
// After the IERS series' last day UT1 - TAI is predicted: the series' last value, its
// rate over the last year fading with this time constant, and the lunar tides' braking.
const double kRotationRateFading = 5.0 * ERFA_DJY;        // days
const double kTidalBraking = 32.0 / (ERFA_DJC * ERFA_DJC);  // seconds a day squared
// Saturn's north pole (IAU), ICRS, for the tilt of its rings.
const double kSaturnPoleRA = 40.589 * kDegree, kSaturnPoleDec = 83.537 * kDegree;

// Visual magnitude = V0 + 5 log10(r delta) + c1 i + c2 i^2 + c3 i^3 + c4 i^4, with the
// distances from the Sun (r) and the viewer (delta) in AU and the phase angle i in
// degrees: the Astronomical Almanac's formulas (Harris 1961) as Meeus gives them, the
// Moon's from Allen, the Earth's from Mallama and Hilton (2018). Saturn adds its rings.
struct MagnitudeLaw {
  Body body;
  double v0, c1, c2, c3, c4;
};
const MagnitudeLaw kMagnitudeLaws[] = {
    {Body::kMercury, -0.42, 0.0380, -0.000273, 0.000002, 0.0},
    {Body::kVenus, -4.40, 0.0009, 0.000239, -0.00000065, 0.0},
    {Body::kEarth, -3.99, -1.060e-3, 2.054e-4, 0.0, 0.0},
    {Body::kMoon, 0.21, 0.026, 0.0, 0.0, 4.0e-9},
    {Body::kMars, -1.52, 0.016, 0.0, 0.0, 0.0},
    {Body::kJupiter, -9.40, 0.005, 0.0, 0.0, 0.0},
    {Body::kSaturn, -8.88, 0.0, 0.0, 0.0, 0.0},
    {Body::kUranus, -7.19, 0.0, 0.0, 0.0, 0.0},
    {Body::kNeptune, -6.87, 0.0, 0.0, 0.0, 0.0},
};
const double kSunAtOneAU = -26.74;

// eraPlan94's numbers of the planets (3 is the Earth-Moon barycentre, never used).
int PlanetNumber(Body body) {
  switch (body) {
    case Body::kMercury: return 1;
    case Body::kVenus: return 2;
    case Body::kMars: return 4;
    case Body::kJupiter: return 5;
    case Body::kSaturn: return 6;
    case Body::kUranus: return 7;
    case Body::kNeptune: return 8;
    default: return 0;
  }
}

double Length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

double AngleBetween(const double a[3], const double b[3]) { return eraSepp(const_cast<double*>(a), const_cast<double*>(b)); }

// Saturn's ring terms: 0.044 |dU| - 2.60 sin|B| + 1.25 sin^2 B, where B is the viewer's
// latitude above the ring plane seen from Saturn and dU the difference of the Sun's
// and the viewer's longitudes in that plane (degrees).
double SaturnRings(const double saturn[3], const double viewer[3]) {
  double pole[3], toViewer[3], toSun[3];
  eraS2c(kSaturnPoleRA, kSaturnPoleDec, pole);
  for (int k = 0; k < 3; ++k) {
    toViewer[k] = viewer[k] - saturn[k];
    toSun[k] = -saturn[k];
  }
  const double sinB = eraPdp(pole, toViewer) / Length(toViewer);
  double inPlaneViewer[3], inPlaneSun[3];
  for (int k = 0; k < 3; ++k) {
    inPlaneViewer[k] = toViewer[k] / Length(toViewer) - pole[k] * sinB;
    inPlaneSun[k] = toSun[k] / Length(toSun) - pole[k] * eraPdp(pole, toSun) / Length(toSun);
  }
  const double deltaU = AngleBetween(inPlaneViewer, inPlaneSun) / kDegree;
  return 0.044 * deltaU - 2.60 * std::fabs(sinB) + 1.25 * sinB * sinB;
}

double Magnitude(Body body, double r, double delta, double phase, const double position[3], const double viewer[3]) {
  if (body == Body::kSun) return kSunAtOneAU + 5.0 * std::log10(delta);
  for (const MagnitudeLaw& law : kMagnitudeLaws) {
    if (law.body != body) continue;
    const double i = phase / kDegree;
    double v = law.v0 + 5.0 * std::log10(r * delta) + i * (law.c1 + i * (law.c2 + i * (law.c3 + i * law.c4)));
    if (body == Body::kSaturn) v += SaturnRings(position, viewer);
    return v;
  }
  return NAN;
}

// Espenak and Meeus' polynomials for Delta T (NASA's Five Millennium Canon of Solar
// Eclipses, 2006), from the year 1000 to 1961 in the spans they fitted: each row
// holds the span's last year, the origin and scale of its variable, the coefficients.
struct DeltaTSpan {
  double until, origin, scale;
  double c[8];
};
const DeltaTSpan kDeltaTSpans[] = {
    {1600, 1000, 100, {1574.2, -556.01, 71.23472, 0.319781, -0.8503463, -0.005050998, 0.0083572073, 0}},
    {1700, 1600, 1, {120, -0.9808, -0.01532, 1.0 / 7129, 0, 0, 0, 0}},
    {1800, 1700, 1, {8.83, 0.1603, -0.0059285, 0.00013336, -1.0 / 1174000, 0, 0, 0}},
    {1860, 1800, 1,
     {13.72, -0.332447, 0.0068612, 0.0041116, -0.00037436, 0.0000121272, -0.0000001699, 0.000000000875}},
    {1900, 1860, 1, {7.62, 0.5737, -0.251754, 0.01680668, -0.0004473624, 1.0 / 233174, 0, 0}},
    {1920, 1900, 1, {-2.79, 1.494119, -0.0598939, 0.0061966, -0.000197, 0, 0, 0}},
    {1941, 1920, 1, {21.20, 0.84493, -0.076100, 0.0020936, 0, 0, 0, 0}},
    {1961, 1950, 1, {29.07, 0.407, -1.0 / 233, 1.0 / 2547, 0, 0, 0, 0}},
};

// The year (TT or UT alike, to a minute) of a Julian date.
double Year(double julianDate) { return 2000.0 + (julianDate - ERFA_DJ00) / ERFA_DJY; }

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Reads digits at text[*at], exactly count of them (or 1 to count when not exact).
bool Digits(const std::string& text, size_t* at, size_t count, int* value) {
  size_t n = 0;
  *value = 0;
  while (*at + n < text.size() && n < count && text[*at + n] >= '0' && text[*at + n] <= '9') {
    *value = *value * 10 + (text[*at + n] - '0');
    ++n;
  }
  *at += n;
  return n == count;
}

bool Number(const std::string& word, double* value) {
  return ReadDecimal(word, value);
}

std::string Trimmed(double value) { return DecimalTrimmed(value, 6); }

// UT1 - TAI at 0h UTC of the series' day index, seconds: smooth across leap seconds.
double SeriesUt1MinusTai(int index) {
  int y = 0, m = 0, d = 0;
  double fraction = 0.0, leap = 0.0;
  eraJd2cal(ERFA_DJM0, kEarthRotationFirstDay + index, &y, &m, &d, &fraction);
  eraDat(y, m, d, 0.0, &leap);
  return kUt1MinusUtc[index] * 1e-7 - leap;
}

// UT1 - TAI, seconds, at a UTC Julian date (in two parts) from the series' first day:
// between its days linear (the curve bends by microseconds within a day); after its
// last day the prediction, the last year's rate fading over years into the tides'
// braking, 32 s a century squared (Morrison and Stephenson 2004).
double Ut1MinusTai(double utc1, double utc2) {
  const double mjd = (utc1 - ERFA_DJM0) + utc2;
  const int last = kEarthRotationDays - 1;
  const double day = std::floor(mjd);
  const int index = static_cast<int>(day) - kEarthRotationFirstDay;
  if (index < last) {
    const double a = SeriesUt1MinusTai(index), b = SeriesUt1MinusTai(index + 1);
    return a + (mjd - day) * (b - a);
  }
  static const double end = SeriesUt1MinusTai(last), rate = (end - SeriesUt1MinusTai(last - 365)) / 365.0;
  const double after = mjd - (kEarthRotationFirstDay + last);
  return end + rate * kRotationRateFading * (1.0 - std::exp(-after / kRotationRateFading)) -
         kTidalBraking * after * after;
}

const double kEarthRotationFirstJD = ERFA_DJM0 + kEarthRotationFirstDay;

}  // namespace

double DeltaT(double year) {
  const double jd = ERFA_DJ00 + (year - 2000.0) * ERFA_DJY;
  if (jd >= kEarthRotationFirstJD) return ERFA_TTMTAI - Ut1MinusTai(jd, 0.0);
  if (year >= kYear1960) {
    // TT - UTC from the leap seconds, UT1 being UTC then within a tenth of a second.
    int y = 0, m = 0, d = 0;
    double fraction = 0.0, leap = 0.0;
    eraJd2cal(ERFA_DJ00, (year - 2000.0) * ERFA_DJY, &y, &m, &d, &fraction);
    eraDat(y, m, d, fraction, &leap);
    return ERFA_TTMTAI + leap;
  }
  for (const DeltaTSpan& span : kDeltaTSpans) {
    if (year > span.until) continue;  // the last span reaches past 1960
    const double u = (year - span.origin) / span.scale;
    double value = 0.0;
    for (int k = 7; k >= 0; --k) value = value * u + span.c[k];
    return value;
  }
  return NAN;
}

bool MakeInstant(int year, int month, int day, int hour, int minute, double second, Instant* out) {
  if (year < 1000 || year > 3000) return false;
  double d1 = 0.0, d2 = 0.0;
  // 0 good, 1 a year before UTC or far beyond the leap seconds known (still usable);
  // negative a field out of range, 2 or 3 a second past the day's end.
  const int status = eraDtf2d("UTC", year, month, day, hour, minute, second, &d1, &d2);
  if (status < 0 || status > 1) return false;
  *out = Instant();
  out->utc1 = d1;
  out->utc2 = d2;
  return true;
}

bool ParseInstant(const std::string& given, Instant* out, std::string* error) {
  const std::string text = Trim(given);
  const std::string forms = "an ISO 8601 UTC date (2026-12-22T18:30:00Z), a Julian date (JD2461396.5) or now";
  if (text == "now") {
    *out = SystemNow();
    return true;
  }
  if (text.size() > 2 && (text[0] == 'J' || text[0] == 'j') && (text[1] == 'D' || text[1] == 'd')) {
    double jd = 0.0;
    if (!Number(Trim(text.substr(2)), &jd)) {
      *error = "'" + given + "' is not a Julian date (JD2461396.5)";
      return false;
    }
    if (!(jd >= kJulianDay1000 && jd < kJulianDay3001)) {
      *error = "'" + given + "' is outside the years 1000 to 3000";
      return false;
    }
    *out = Instant();
    out->utc1 = std::floor(jd);
    out->utc2 = jd - out->utc1;
    return true;
  }
  size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0.0;
  bool ok = Digits(text, &at, 4, &year) && at < text.size() && text[at++] == '-' && Digits(text, &at, 2, &month) &&
            at < text.size() && text[at++] == '-' && Digits(text, &at, 2, &day);
  if (ok && at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    ++at;
    ok = Digits(text, &at, 2, &hour) && at < text.size() && text[at++] == ':' && Digits(text, &at, 2, &minute);
    if (ok && at < text.size() && text[at] == ':') {
      ++at;
      const size_t start = at;
      while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.')) ++at;
      ok = at - start >= 2 && Number(text.substr(start, at - start), &second);
    }
  }
  if (ok && at < text.size() && text[at] == 'Z') ++at;
  if (!ok || at != text.size()) {
    *error = "'" + given + "' is not a date: expected " + forms;
    return false;
  }
  if (!MakeInstant(year, month, day, hour, minute, second, out)) {
    *error = "'" + given + "' is not a date of the years 1000 to 3000 (month 1 to 12, a day of that month, "
             "hour 0 to 23, minute and second 0 to 59)";
    return false;
  }
  return true;
}

Instant SystemNow() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Instant now;
  now.utc1 = 2440587.5;  // 1970 January 1, 0h
  now.utc2 = seconds / ERFA_DAYSEC;
  return now;
}

Instant Advanced(const Instant& when, double seconds) {
  Instant later = when;
  later.utc2 += seconds / ERFA_DAYSEC;
  return later;
}

double UtcJulianDate(const Instant& when) { return when.utc1 + when.utc2; }

std::string FormatInstant(const Instant& when) {
  int year = 0, month = 0, day = 0, hms[4] = {};
  eraD2dtf("UTC", 0, when.utc1, when.utc2, &year, &month, &day, hms);
  char text[48];
  // Before 1960 the instant is read as UT1: it says so.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %s", year, month, day, hms[0], hms[1], hms[2],
                UtcJulianDate(when) < kJulianDay1960 ? "UT1" : "UTC");
  return text;
}

bool ParseSite(const std::vector<std::string>& words, Site* out, std::string* error) {
  const std::string form = " (a site is LATITUDE LONGITUDE [ELEVATION] [NAME]: degrees north, degrees east, metres)";
  if (words.size() < 2) {
    *error = "a latitude and a longitude are needed" + form;
    return false;
  }
  Site site;
  if (!Number(words[0], &site.latitude) || std::fabs(site.latitude) > 90.0) {
    *error = "LATITUDE must be a number of degrees from -90 to 90, not '" + words[0] + "'" + form;
    return false;
  }
  if (!Number(words[1], &site.longitude) || std::fabs(site.longitude) > 180.0) {
    *error = "LONGITUDE must be a number of degrees from -180 to 180, not '" + words[1] + "'" + form;
    return false;
  }
  size_t next = 2;
  site.elevation = 0.0;
  if (next < words.size() && Number(words[next], &site.elevation)) {
    if (site.elevation < -500.0 || site.elevation > 10000.0) {
      *error = "ELEVATION must be from -500 to 10000 metres, not '" + words[next] + "'" + form;
      return false;
    }
    ++next;
  }
  site.name.clear();
  for (; next < words.size(); ++next) site.name += (site.name.empty() ? "" : " ") + words[next];
  *out = site;
  return true;
}

std::string FormatSite(const Site& site) {
  const std::string degree = "\xC2\xB0";
  std::string text = site.name.empty() ? "" : site.name + ", ";
  text += Trimmed(std::fabs(site.latitude)) + degree + (site.latitude < 0 ? " S, " : " N, ");
  text += Trimmed(std::fabs(site.longitude)) + degree + (site.longitude < 0 ? " W, " : " E, ");
  return text + Trimmed(site.elevation) + " m";
}

Viewer ViewerAt(const Site& site) {
  Viewer viewer;
  viewer.body = FindCatalogueObject("Earth");
  viewer.latitude = site.latitude * kDegree;
  viewer.longitude = site.longitude * kDegree;
  viewer.distanceAU = site.elevation / kMetresPerAU;
  return viewer;
}

bool FromEphemeris(const Instant& when) { return InEphemerisSpan(UtcJulianDate(when)); }

std::string PositionsNote(const Instant& when) {
  return FromEphemeris(when) ? ""
                             : "outside 1900-2100, so the Sun, the Moon and the planets from ERFA's coarser theories";
}

// Before 1960 the instant is UT1 and TT follows from Delta T; then TT follows from the
// leap seconds, and UT1 from the IERS series (UTC itself until the series begins).
Sky::Sky(const Instant& when) : instant_(when), fromEphemeris_(FromEphemeris(when)) {
  const double utc = UtcJulianDate(when);
  const double day = ERFA_DAYSEC;
  ut1_ = when.utc1;
  ut2_ = when.utc2;
  double tai1 = 0.0, tai2 = 0.0;
  if (utc < kJulianDay1960) {
    tt1_ = when.utc1;
    tt2_ = when.utc2 + DeltaT(Year(utc)) / day;
  } else {
    eraUtctai(when.utc1, when.utc2, &tai1, &tai2);
    eraTaitt(tai1, tai2, &tt1_, &tt2_);
  }
  if (std::isfinite(when.dut1)) {
    ut2_ = when.utc2 + when.dut1 / day;
  } else if (utc >= kEarthRotationFirstJD) {
    eraTaiut1(tai1, tai2, Ut1MinusTai(when.utc1, when.utc2), &ut1_, &ut2_);
  }
  // eraGst06a's own way, with the one precession-nutation matrix (the series of the
  // nutation are most of an instant's cost).
  eraPnm06a(tt1_, tt2_, npb_);
  gast_ = eraGst06(ut1_, ut2_, tt1_, tt2_, npb_);
  sun_ = BodyAt(Body::kSun, tt1_, tt2_);
  earth_ = BodyAt(Body::kEarth, tt1_, tt2_);
}

double Sky::Ut1MinusUtc() const {
  if (UtcJulianDate(instant_) < kJulianDay1960) return ((ut1_ - instant_.utc1) + (ut2_ - instant_.utc2)) * ERFA_DAYSEC;
  double tai1 = 0.0, tai2 = 0.0, leap = 0.0, fraction = 0.0;
  int y = 0, m = 0, d = 0;
  eraUtctai(instant_.utc1, instant_.utc2, &tai1, &tai2);
  eraJd2cal(instant_.utc1, instant_.utc2, &y, &m, &d, &fraction);
  eraDat(y, m, d, fraction, &leap);
  return ((ut1_ - tai1) + (ut2_ - tai2)) * ERFA_DAYSEC + leap;
}

double Sky::LocalSidereal(const Viewer& viewer) const { return eraAnp(gast_ + viewer.longitude); }

// From the table within its years; else ERFA's theories, the Sun's place from the
// Earth's two.
Sky::State Sky::BodyAt(Body body, double tt1, double tt2) const {
  State state = {};
  if (body == Body::kNone) return state;
  if (fromEphemeris_ && EphemerisState(body, tt1, tt2, state.p, state.v)) return state;
  double heliocentric[2][3], barycentric[2][3], pv[2][3] = {};
  eraEpv00(tt1, tt2, heliocentric, barycentric);
  switch (body) {
    case Body::kSun: break;
    case Body::kEarth: eraCpv(heliocentric, pv); break;
    case Body::kMoon:
      eraMoon98(tt1, tt2, pv);
      eraPvppv(pv, heliocentric, pv);
      break;
    default: eraPlan94(tt1, tt2, PlanetNumber(body), pv);
  }
  for (int k = 0; k < 3; ++k) {
    const double sun = barycentric[0][k] - heliocentric[0][k], sunVelocity = barycentric[1][k] - heliocentric[1][k];
    state.p[k] = pv[0][k] + sun;
    state.v[k] = pv[1][k] + sunVelocity;
  }
  return state;
}

// A site on a body turns with the Earth's sidereal angle about the Earth's axis of
// date; on the Earth it stands on the WGS84 ellipsoid, elsewhere on a sphere.
Sky::State Sky::ViewerState(const Viewer& viewer) const {
  State state = {};
  if (!viewer.body) {
    // Given heliocentric, and at rest: a viewer in open space sees no aberration.
    const Vec3 p = EclipticToEquatorial(SphericalToCartesian(viewer.longitude, viewer.latitude, viewer.distanceAU));
    state.p[0] = p.x + sun_.p[0], state.p[1] = p.y + sun_.p[1], state.p[2] = p.z + sun_.p[2];
    return state;
  }
  const Body body = viewer.body->body;
  state = body == Body::kEarth ? earth_ : BodyAt(body, tt1_, tt2_);
  double fixed[3];
  if (body == Body::kEarth) {
    eraGd2gc(ERFA_WGS84, viewer.longitude, viewer.latitude, viewer.distanceAU * kMetresPerAU, fixed);
    for (double& x : fixed) x /= kMetresPerAU;
  } else {
    const Vec3 p = SphericalToCartesian(viewer.longitude, viewer.latitude,
                                        viewer.body->radiusKm / kKilometresPerAU + viewer.distanceAU);
    fixed[0] = p.x, fixed[1] = p.y, fixed[2] = p.z;
  }
  const double c = std::cos(gast_), s = std::sin(gast_);
  double ofDate[3] = {fixed[0] * c - fixed[1] * s, fixed[0] * s + fixed[1] * c, fixed[2]};
  double velocityOfDate[3] = {-kEarthRotation * ofDate[1], kEarthRotation * ofDate[0], 0.0};
  double site[3], siteVelocity[3];
  eraTrxp(const_cast<double(*)[3]>(npb_), ofDate, site);
  eraTrxp(const_cast<double(*)[3]>(npb_), velocityOfDate, siteVelocity);
  for (int k = 0; k < 3; ++k) {
    state.p[k] += site[k];
    state.v[k] += siteVelocity[k];
  }
  return state;
}

Vec3 Sky::Heliocentric(const CatalogueObject& body) const {
  if (body.body == Body::kNone) return {0.0, 0.0, 0.0};
  const State state = BodyAt(body.body, tt1_, tt2_);
  return EquatorialToEcliptic({state.p[0] - sun_.p[0], state.p[1] - sun_.p[1], state.p[2] - sun_.p[2]});
}

Vec3 Sky::ViewerPosition(const Viewer& viewer) const {
  const State state = ViewerState(viewer);
  return EquatorialToEcliptic({state.p[0] - sun_.p[0], state.p[1] - sun_.p[1], state.p[2] - sun_.p[2]});
}

// An astrometric direction made apparent of date: the Sun's light deflection (of light
// from a source that the Sun sees in the direction source, or from afar when null),
// the viewer's aberration, then precession-nutation.
void Sky::Apparent(const double astrometric[3], const State& viewer, bool deflect, const double* source,
                   double out[3]) const {
  double p[3], fromSunToViewer[3];
  eraCp(const_cast<double*>(astrometric), p);
  eraPmp(const_cast<double*>(viewer.p), const_cast<double*>(sun_.p), fromSunToViewer);
  const double fromSun = Length(fromSunToViewer);
  if (deflect && fromSun > 1e-6) {
    double e[3], q[3], deflected[3];
    eraSxp(1.0 / fromSun, fromSunToViewer, e);
    eraCp(const_cast<double*>(source ? source : astrometric), q);
    // As eraLdsun limits it: the deflection tapers off inside the Sun's disc.
    const double limit = 1e-6 / (fromSun * fromSun > 1.0 ? fromSun * fromSun : 1.0);
    eraLd(1.0, p, q, e, fromSun, limit, deflected);
    eraCp(deflected, p);
  }
  double v[3];
  eraSxp(1.0 / kSpeedOfLight, const_cast<double*>(viewer.v), v);
  const double speed = Length(v);
  if (speed > 0.0 && fromSun > 1e-6) {
    double aberrated[3];
    eraAb(p, v, fromSun, std::sqrt(1.0 - speed * speed), aberrated);
    eraCp(aberrated, p);
  }
  eraRxp(const_cast<double(*)[3]>(npb_), p, out);
}

Place Sky::Look(const CatalogueObject& object, const Viewer& viewer) const {
  Place place;
  const State seer = ViewerState(viewer);
  double astrometric[3] = {}, fromSunToSource[3] = {};
  const double* source = nullptr;  // a star's light comes from afar
  bool deflect = true;
  if (viewer.body && &object == viewer.body) {
    // The body under the feet: its centre is straight down.
    const double lst = LocalSidereal(viewer);
    double nadirOfDate[3];
    eraS2c(lst + kPi, -viewer.latitude, nadirOfDate);
    eraTrxp(const_cast<double(*)[3]>(npb_), nadirOfDate, astrometric);
    eraC2s(astrometric, &place.ra, &place.dec);
    place.ra = eraAnp(place.ra);
    place.apparentRA = eraAnp(lst + kPi);
    place.apparentDec = -viewer.latitude;
    place.distanceAU = object.radiusKm / kKilometresPerAU + viewer.distanceAU;
    place.angularSize = kPi;
    place.underFoot = true;
    place.hasMagnitude = false;
    place.magnitude = NAN;
    place.hasHorizon = true;
    place.azimuth = 0.0;
    place.altitude = -kPi / 2.0;
  } else {
    if (!object.solarSystem()) {
      // Proper motion, radial velocity and the parallax seen from the viewer's place.
      const double years = (tt1_ - ERFA_DJ00 + tt2_) / ERFA_DJY;
      eraPmpx(object.ra, object.dec, object.pmRA * kMasToRadians / std::cos(object.dec), object.pmDec * kMasToRadians,
              object.parallax / 1000.0, object.radialVelocity, years, const_cast<double*>(seer.p), astrometric);
      place.angularSize = object.angularSize;
      place.magnitude = object.magnitude;
      place.hasMagnitude = !std::isnan(object.magnitude);
    } else {
      // Light time: where the body was when the light now arriving left it.
      State body = {};
      double towards[3] = {}, delay = 0.0;
      for (int pass = 0; pass < 3; ++pass) {
        body = BodyAt(object.body, tt1_, tt2_ - delay);
        eraPmp(body.p, const_cast<double*>(seer.p), towards);
        delay = Length(towards) / kSpeedOfLight;
      }
      place.distanceAU = Length(towards);
      eraSxp(1.0 / place.distanceAU, towards, astrometric);
      const double ratio = object.radiusKm / kKilometresPerAU / place.distanceAU;
      place.angularSize = 2.0 * std::asin(ratio < 1.0 ? ratio : 1.0);
      double fromSun[3], back[3];
      eraPmp(body.p, const_cast<double*>(sun_.p), fromSun);
      eraSxp(-1.0, towards, back);
      const double r = Length(fromSun);
      if (object.body != Body::kSun) {
        double toSun[3];
        eraSxp(-1.0, fromSun, toSun);
        place.phaseAngle = AngleBetween(toSun, back);
      }
      double seerFromSun[3];
      eraPmp(const_cast<double*>(seer.p), const_cast<double*>(sun_.p), seerFromSun);
      place.magnitude = Magnitude(object.body, r, place.distanceAU, place.phaseAngle, fromSun, seerFromSun);
      if (object.body == Body::kSun) {
        deflect = false;
      } else if (r > 0.0) {
        eraSxp(1.0 / r, fromSun, fromSunToSource);
        source = fromSunToSource;
      }
    }
    eraC2s(astrometric, &place.ra, &place.dec);
    place.ra = eraAnp(place.ra);
    double ofDate[3];
    Apparent(astrometric, seer, deflect, source, ofDate);
    eraC2s(ofDate, &place.apparentRA, &place.apparentDec);
    place.apparentRA = eraAnp(place.apparentRA);
    if (viewer.body) {
      place.hasHorizon = true;
      eraHd2ae(LocalSidereal(viewer) - place.apparentRA, place.apparentDec, viewer.latitude, &place.azimuth,
               &place.altitude);
    }
  }
  const Constellation constellation = ConstellationAt(place.ra, place.dec);
  place.constellation = constellation.name;
  place.constellationAbbreviation = constellation.abbreviation;
  return place;
}

namespace {

// The next instant after `when` at which the object's hour angle is where `target`
// puts it (a function of its declination and apparent size); false when it has none.
template <typename Target>
bool NextHourAngle(const Instant& when, const CatalogueObject& object, const Viewer& viewer, Target target,
                   Instant* out) {
  const double rate = kEarthRotation;  // the sky's turn a day; the object's own motion is left to the steps
  Instant at = when;
  for (int step = 0; step < 5; ++step) {
    const Sky sky(at);
    const Place place = sky.Look(object, viewer);
    double wanted = 0.0;
    if (!target(place, &wanted)) return false;
    const double hourAngle = sky.LocalSidereal(viewer) - place.apparentRA;
    double turn = std::remainder(wanted - hourAngle, 2.0 * kPi);
    if (step == 0 && turn < 0.0) turn += 2.0 * kPi;  // the next one, not the last
    at = Advanced(at, turn / rate * ERFA_DAYSEC);
  }
  *out = at;
  return true;
}

}  // namespace

Passage NextPassage(const Instant& when, const CatalogueObject& object, const Viewer& viewer) {
  Passage passage;
  const Place now = Sky(when).Look(object, viewer);
  if (!now.hasHorizon || now.underFoot) return passage;
  passage.found = true;
  const double refraction = 34.0 / 60.0 * kDegree;
  const bool limb = object.body == Body::kSun || object.body == Body::kMoon;
  // The hour angle at which the upper limb stands on the horizon: -H0 rising, +H0 setting.
  auto horizon = [&](const Place& place, double* h0) {
    const double altitude = -refraction - (limb ? place.angularSize / 2.0 : 0.0);
    const double c = (std::sin(altitude) - std::sin(viewer.latitude) * std::sin(place.apparentDec)) /
                     (std::cos(viewer.latitude) * std::cos(place.apparentDec));
    if (c <= -1.0) passage.alwaysUp = true;
    if (c >= 1.0) passage.neverUp = true;
    if (c <= -1.0 || c >= 1.0) return false;
    *h0 = std::acos(c);
    return true;
  };
  NextHourAngle(when, object, viewer, [](const Place&, double* h) { return *h = 0.0, true; }, &passage.transit);
  NextHourAngle(when, object, viewer, [&](const Place& p, double* h) { return horizon(p, h) && (*h = -*h, true); },
                &passage.rise);
  NextHourAngle(when, object, viewer, horizon, &passage.set);
  return passage;
}

bool Sky::HorizonToAstrometric(double azimuth, double altitude, const Viewer& viewer, double* ra, double* dec) const {
  if (!viewer.body) return false;
  double hourAngle = 0.0, apparentDec = 0.0;
  eraAe2hd(azimuth, altitude, viewer.latitude, &hourAngle, &apparentDec);
  double ofDate[3], apparent[3];
  eraS2c(LocalSidereal(viewer) - hourAngle, apparentDec, ofDate);
  eraTrxp(const_cast<double(*)[3]>(npb_), ofDate, apparent);
  // Aberration undone by fixed-point steps: each brings the error down by 1e-4.
  const State seer = ViewerState(viewer);
  double v[3], p[3];
  eraSxp(1.0 / kSpeedOfLight, const_cast<double*>(seer.v), v);
  double fromSunToViewer[3];
  eraPmp(const_cast<double*>(seer.p), const_cast<double*>(sun_.p), fromSunToViewer);
  const double speed = Length(v), fromSun = Length(fromSunToViewer);
  eraCp(apparent, p);
  for (int pass = 0; pass < 3 && speed > 0.0 && fromSun > 1e-6; ++pass) {
    double aberrated[3];
    eraAb(p, v, fromSun, std::sqrt(1.0 - speed * speed), aberrated);
    for (int k = 0; k < 3; ++k) p[k] += apparent[k] - aberrated[k];
    eraSxp(1.0 / Length(p), p, p);
  }
  eraC2s(p, ra, dec);
  *ra = eraAnp(*ra);
  return true;
}

Constellation ConstellationAt(double ra, double dec) {
  // From the ICRS to the mean equator and equinox of B1875, where the boundaries run
  // along hour circles and parallels.
  static const struct B1875 {
    double m[3][3];
    B1875() {
      double d1 = 0.0, d2 = 0.0;
      eraEpb2jd(1875.0, &d1, &d2);
      eraPmat06(d1, d2, m);
    }
  } precession;
  double p[3], q[3], a = 0.0, d = 0.0;
  eraS2c(ra, dec, p);
  eraRxp(const_cast<double(*)[3]>(precession.m), p, q);
  eraC2s(q, &a, &d);
  const double hours = eraAnp(a) / kPi * 12.0, degrees = d / kDegree;
  for (const ConstellationSegment& segment : kSegments) {
    if (degrees >= segment.lowDec && hours >= segment.lowRA && hours < segment.highRA) {
      return {segment.abbreviation, segment.name};
    }
  }
  return {"", ""};
}

}  // namespace sky
