// The positions of the Sun, the Moon and the planets as Chebyshev series, generated at
// build time (make_ephemeris.cpp) from the Swiss Ephemeris' data files, which
// reproduce JPL's DE431. Only the generated numbers are compiled in.
//
// Every series is on the ICRS axes in AU, TT as its time (TDB differs by 2 ms at most).
// The Sun and the planets are barycentric, the Earth's slot holds the Earth-Moon
// barycentre and the Moon's the Moon seen from the Earth's centre: those two are
// smooth, where the Earth and the Moon about the barycentre each wobble monthly.
#pragma once

namespace sky {

// Each coordinate of a segment has its first kLeadingTerms coefficients as doubles and
// the rest, a thousand times smaller or less, as floats: a float's rounding is then
// below a metre.
constexpr int kLeadingTerms = 4;

struct EphemerisSeries {
  double firstDay;  // JD TT at the start of the first segment
  double days;      // the length of a segment
  int segments;
  int terms;        // coefficients per coordinate
  const double* leading;   // [segment][coordinate][kLeadingTerms]
  const float* trailing;   // [segment][coordinate][terms - kLeadingTerms]
};

constexpr int kEphemerisBodies = 10;  // in the order of Body, from the Sun to Neptune
extern const EphemerisSeries kEphemeris[kEphemerisBodies];
extern const double kEarthMoonMassRatio;
extern const unsigned long kEphemerisBytes;  // the size of the numbers compiled in

}  // namespace sky
