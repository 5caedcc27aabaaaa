/*
 * Computes barycentric positions and velocities by evaluating the Chebyshev segment that covers
 * the requested time. Most bodies are read straight from their own series; the Earth and the Moon
 * are each rebuilt from two. A false result leaves the caller to find the place another way, as
 * Sky::BodyAt does.
 */
#include "Ephemeris.h"

#include <cmath>

#include "EphemerisTable.h"

namespace sky {

namespace {

// One series at tt1 + tt2: Clenshaw's recurrence for the value and for the derivative.
bool Evaluate(const EphemerisSeries& series, double tt1, double tt2, double p[3], double v[3]) {
  // The two large day numbers are subtracted first, so the small part tt2 keeps its precision.
  const double t = (tt1 - series.firstDay) + tt2;
  const int segment = static_cast<int>(std::floor(t / series.days));
  if (!(t >= 0.0) || segment >= series.segments) return false;
  // Maps the segment onto -1 to 1, the range of Chebyshev polynomials: with 32-day segments, t =
  // 40 falls in segment 1 at x = -0.5.
  const double x = 2.0 * (t - segment * series.days) / series.days - 1.0;
  const int n = series.terms, rest = n - kLeadingTerms;
  for (int c = 0; c < 3; ++c) {
    const double* leading = series.leading + (segment * 3 + c) * kLeadingTerms;
    const float* trailing = series.trailing + (segment * 3 + c) * rest;
    // b: the series; d: its derivative, sum of c_j T_j'(x) with T_j' = j U_{j-1}.
    double b1 = 0.0, b2 = 0.0, d1 = 0.0, d2 = 0.0;
    for (int j = n - 1; j >= 1; --j) {
      const double coefficient = j < kLeadingTerms ? leading[j] : trailing[j - kLeadingTerms];
      const double b0 = 2.0 * x * b1 - b2 + coefficient;
      b2 = b1, b1 = b0;
      const double d0 = 2.0 * x * d1 - d2 + j * coefficient;
      d2 = d1, d1 = d0;
    }
    p[c] = leading[0] + x * b1 - b2;
    // The series was differentiated by x; dx/dt = 2 / days turns that into AU a day.
    v[c] = d1 * 2.0 / series.days;
  }
  return true;
}

}  // namespace

// The end is exclusive.
bool InEphemerisSpan(double utcJulianDate) {
  return utcJulianDate >= kEphemerisFirstUtc && utcJulianDate < kEphemerisEndUtc;
}

bool EphemerisState(Body body, double tt1, double tt2, double p[3], double v[3]) {
  if (body == Body::kNone) return false;
  if (body != Body::kEarth && body != Body::kMoon) {
    return Evaluate(kEphemeris[static_cast<int>(body)], tt1, tt2, p, v);
  }
  double barycentre[3], barycentreV[3], moon[3], moonV[3];
  if (!Evaluate(kEphemeris[static_cast<int>(Body::kEarth)], tt1, tt2, barycentre, barycentreV) ||
      !Evaluate(kEphemeris[static_cast<int>(Body::kMoon)], tt1, tt2, moon, moonV)) {
    return false;
  }
  // With a mass ratio near 81.3 this is about 0.012. The Earth lies that fraction of the Moon's
  // vector behind the barycentre, and the Moon is then the Earth plus the whole vector.
  const double share = 1.0 / (1.0 + kEarthMoonMassRatio);  // the Moon's part of the barycentre
  for (int k = 0; k < 3; ++k) {
    p[k] = barycentre[k] - share * moon[k];
    v[k] = barycentreV[k] - share * moonV[k];
    if (body == Body::kMoon) p[k] += moon[k], v[k] += moonV[k];
  }
  return true;
}

}  // namespace sky
