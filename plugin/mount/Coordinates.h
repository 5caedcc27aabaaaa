// The one place where coordinates cross frames: the host's J2000 (ICRS) places and
// the mount's apparent places of date (equinox-based, as INDI's EQUATORIAL_EOD_COORD).
#pragma once

// All angles in radians; the instant is a UTC Julian date, passed in so that a
// caller (and a test) chooses it.
void ApparentFromJ2000(double inUtcJulianDate, double inRightAscension, double inDeclination,
                       double* outRightAscension, double* outDeclination);
void J2000FromApparent(double inUtcJulianDate, double inRightAscension, double inDeclination,
                       double* outRightAscension, double* outDeclination);

// The system clock's UTC as a Julian date.
double UtcJulianDateNow();
