// The sky of one instant, computed with ERFA (the IAU SOFA algorithms) and the
// ephemeris table: where each catalogue object is, as a viewer on a body or at a place
// in space sees it. No Windows calls and no clock: give it an instant and a viewer,
// read places.
//
// Time scales: the instant is UTC. Before 1960, when there was no UTC, it is read as
// UT1 and TT = UT1 + Delta T (Espenak and Meeus' polynomials). From 1960 TT follows
// from the leap seconds (none known after 2017: TT - UTC stays 69.184 s), and UT1 from
// the IERS C04 series, daily from 1962 (UTC itself before), predicted after its last day.
// Frames: a Place's ra and dec are astrometric, on the ICRS (J2000) axes, as the
// viewer sees it (light time, the viewer's own position, no aberration); apparent
// places are of date (true equator and equinox, IAU 2006/2000A) with light time,
// the Sun's light deflection and aberration, and the horizon is reckoned from them.
// Positions, barycentric: the Sun, the Moon and the planets from the ephemeris table
// (Ephemeris.h) for UTC dates from 1900 to 2100; outside them from ERFA's theories (the
// Earth eraEpv00, the planets eraPlan94, the Moon eraMoon98). Stars from their J2000
// places with proper motion.
// Every body has the Earth's axis and sidereal angle, so that a site on any body has
// a horizon; a site on the Earth stands on the WGS84 ellipsoid.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "Catalogue.h"

namespace sky {

// An instant: a UTC Julian date in two parts (ERFA's quasi-JD across leap seconds).
struct Instant {
  double utc1 = 0.0, utc2 = 0.0;
  double dut1 = NAN;  // UT1 - UTC, seconds, when known; else as the time scales above say
};

// From the calendar (UTC), years 1000 to 3000; false for a date that does not exist.
bool MakeInstant(int year, int month, int day, int hour, int minute, double second, Instant* out);
// "2026-12-22", "2026-12-22T18:30", "2026-12-22 18:30:05.5Z", "JD2461396.5", "JD 2461396.5" (UTC),
// or "now". False with the reason in error.
bool ParseInstant(const std::string& text, Instant* out, std::string* error);
Instant SystemNow();
Instant Advanced(const Instant& when, double seconds);
double UtcJulianDate(const Instant& when);
std::string FormatInstant(const Instant& when);  // "2026-12-22 00:00:00 UTC"; before 1960 "... UT1"
// TT - UT1 in seconds for a year (with its fraction) as the time scales above take it.
double DeltaT(double year);
// Whether the Sun, the Moon and the planets come from the ephemeris table at an
// instant (else from ERFA's theories), and what a transcript says of it: empty within.
bool FromEphemeris(const Instant& when);
std::string PositionsNote(const Instant& when);

// A site on the Earth: degrees north and east of Greenwich, metres above the WGS84 ellipsoid.
struct Site {
  double latitude = 51.4769;
  double longitude = 0.0;
  double elevation = 46.0;
  std::string name = "Greenwich";
};
// LAT LON [ELEVATION] [NAME...]: false with the reason in error.
bool ParseSite(const std::vector<std::string>& words, Site* out, std::string* error);
std::string FormatSite(const Site& site);  // "Greenwich, 51.4769° N, 0° E, 46 m"
// A viewer standing at the site.
Viewer ViewerAt(const Site& site);

// What a viewer sees of an object.
struct Place {
  double ra = 0.0, dec = 0.0;                  // astrometric, ICRS axes (J2000), radians
  double apparentRA = 0.0, apparentDec = 0.0;  // apparent, of date
  double distanceAU = 0.0;                     // 0 for distant objects
  double angularSize = 0.0;                    // radians, the apparent diameter
  bool hasMagnitude = true;
  double magnitude = 0.0;
  double phaseAngle = 0.0;                     // radians: Sun-object-viewer, bodies only
  bool underFoot = false;                      // the body the viewer stands on: the nadir
  bool hasHorizon = false;                     // only a viewer on a body has one
  double azimuth = 0.0, altitude = 0.0;        // real-world azimuth (north through east), radians
  const char* constellation = "";              // full name
  const char* constellationAbbreviation = "";
};

class Sky {
 public:
  explicit Sky(const Instant& when);

  const Instant& instant() const { return instant_; }
  double TerrestrialTime() const { return tt1_ + tt2_; }  // JD TT
  double UniversalTime() const { return ut1_ + ut2_; }     // JD UT1
  // UT1 - UTC in seconds, to a microsecond (on a leap second's day too).
  double Ut1MinusUtc() const;
  // The Greenwich apparent sidereal angle (IAU 2006/2000A), radians.
  double GreenwichSidereal() const { return gast_; }
  double LocalSidereal(const Viewer& viewer) const;

  Place Look(const CatalogueObject& object, const Viewer& viewer) const;
  // Where a body of the solar system is (the Sun, the planets, the Moon): heliocentric,
  // J2000 ecliptic, AU, at the instant itself (no light time). A distant object is at 0.
  Vec3 Heliocentric(const CatalogueObject& body) const;
  // Where the viewer is: heliocentric, J2000 ecliptic, AU.
  Vec3 ViewerPosition(const Viewer& viewer) const;
  // An apparent direction in the viewer's horizon (real-world azimuth, altitude) as an
  // astrometric ICRS direction; false when the viewer has no horizon.
  bool HorizonToAstrometric(double azimuth, double altitude, const Viewer& viewer, double* ra, double* dec) const;

 private:
  struct State {
    double p[3], v[3];  // barycentric, ICRS axes, AU and AU/day
  };
  State BodyAt(Body body, double tt1, double tt2) const;
  State ViewerState(const Viewer& viewer) const;
  void Apparent(const double astrometric[3], const State& viewer, bool deflect, const double* source,
                double out[3]) const;

  Instant instant_;
  bool fromEphemeris_ = false;
  double tt1_ = 0.0, tt2_ = 0.0, ut1_ = 0.0, ut2_ = 0.0;
  double gast_ = 0.0;
  double npb_[3][3] = {};      // GCRS to the true equator and equinox of date
  State sun_ = {}, earth_ = {};
};

// When an object next rises, crosses the meridian and sets for a viewer with a horizon:
// the upper limb of the Sun and the Moon, with the standard 34' of refraction at the
// horizon (the places themselves have none), each found by a few steps of the sky.
struct Passage {
  bool found = false;     // false without a horizon, or for the body underfoot
  bool alwaysUp = false;  // never sets (and neither rise nor set is given)
  bool neverUp = false;   // never rises
  Instant rise, transit, set;
};
Passage NextPassage(const Instant& when, const CatalogueObject& object, const Viewer& viewer);

// The IAU constellation holding an ICRS direction: the 1930 boundaries as tabulated
// for B1875 by Roman (1987), compiled in at build time. Empty texts only if the table
// left a gap, which it does not.
struct Constellation {
  const char* abbreviation;
  const char* name;
};
Constellation ConstellationAt(double ra, double dec);

}  // namespace sky
