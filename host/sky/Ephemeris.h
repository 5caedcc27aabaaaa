// Where the Sun, the Moon and the planets are, from the compiled-in table
// (EphemerisTable.h) over the years it covers.
#pragma once

#include "Catalogue.h"

namespace sky {

// The UTC dates the table answers for: 1900-01-01 to 2100-12-31 (and the light time
// before them).
const double kEphemerisFirstUtc = 2415020.5, kEphemerisEndUtc = 2488434.5;
bool InEphemerisSpan(double utcJulianDate);

// A body's barycentric position and velocity on the ICRS axes (AU, AU a day) at
// tt1 + tt2 (JD TT); false for kNone or outside the table.
bool EphemerisState(Body body, double tt1, double tt2, double p[3], double v[3]);

}  // namespace sky
