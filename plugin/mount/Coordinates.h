// The one place where coordinates cross frames: the host's J2000 (ICRS) places and
// the mount's: apparent places of date (equinox-based, as INDI's EQUATORIAL_EOD_COORD
// and Alpaca's topocentric), J2000, the mean places of J2050, or FK4 B1950.
#pragma once

#include "Mount.h"

// All angles in radians; the instant is a UTC Julian date, passed in so that a
// caller (and a test) chooses it.
void ApparentFromJ2000(double inUtcJulianDate, double inRightAscension, double inDeclination,
                       double* outRightAscension, double* outDeclination);
void J2000FromApparent(double inUtcJulianDate, double inRightAscension, double inDeclination,
                       double* outRightAscension, double* outDeclination);

// inFrame's place of a J2000 place at the instant, and back.
void FrameFromJ2000(MountFrame inFrame, double inUtcJulianDate, double inRightAscension, double inDeclination,
                    double* outRightAscension, double* outDeclination);
void J2000FromFrame(MountFrame inFrame, double inUtcJulianDate, double inRightAscension, double inDeclination,
                    double* outRightAscension, double* outDeclination);
// The place's azimuth (from north through east) and geometric altitude, no refraction,
// seen from a site (latitude, longitude east, elevation in metres), UT1 taken as UTC.
void HorizonFromJ2000(double inUtcJulianDate, double inRightAscension, double inDeclination, double inLatitude,
                      double inLongitude, double inElevationMetres, double* outAzimuth, double* outAltitude);

// And back: the J2000 place that stands at that azimuth and geometric altitude then.
void J2000FromHorizon(double inUtcJulianDate, double inAzimuth, double inAltitude, double inLatitude,
                      double inLongitude, double inElevationMetres, double* outRightAscension, double* outDeclination);

// The angle between two places, radians.
double AngleBetween(double inRightAscension1, double inDeclination1, double inRightAscension2, double inDeclination2);

// UTC now as a Julian date: the system clock's (UtcClock.cpp), or a test build's.
double UtcJulianDateNow();
