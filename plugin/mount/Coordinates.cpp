#include "Coordinates.h"

#include <windows.h>

#include "erfa.h"

namespace {

// ERFA's astrometry takes TDB; TT is within 2 ms of it, far below a milliarcsecond.
void TtFromUtc(double inUtcJulianDate, double* outTt1, double* outTt2) {
  double tai1 = 0, tai2 = 0;
  if (eraUtctai(inUtcJulianDate, 0.0, &tai1, &tai2) < 0) {
    tai1 = inUtcJulianDate;
    tai2 = 0.0;
  }
  eraTaitt(tai1, tai2, outTt1, outTt2);
}

}  // namespace

void ApparentFromJ2000(double inUtcJulianDate, double inRightAscension, double inDeclination,
                       double* outRightAscension, double* outDeclination) {
  double tt1 = 0, tt2 = 0;
  TtFromUtc(inUtcJulianDate, &tt1, &tt2);
  double cirsRa = 0, cirsDec = 0, equationOfOrigins = 0;
  eraAtci13(inRightAscension, inDeclination, 0.0, 0.0, 0.0, 0.0, tt1, tt2, &cirsRa, &cirsDec, &equationOfOrigins);
  // CIRS right ascension is measured from the origin, apparent from the equinox.
  *outRightAscension = eraAnp(cirsRa - equationOfOrigins);
  *outDeclination = cirsDec;
}

void J2000FromApparent(double inUtcJulianDate, double inRightAscension, double inDeclination,
                       double* outRightAscension, double* outDeclination) {
  double tt1 = 0, tt2 = 0;
  TtFromUtc(inUtcJulianDate, &tt1, &tt2);
  // The same equation of the origins as eraAtci13's (IAU 2006/2000A).
  const double equationOfOrigins = eraEo06a(tt1, tt2);
  double ra = 0, dec = 0, unused = 0;
  eraAtic13(eraAnp(inRightAscension + equationOfOrigins), inDeclination, tt1, tt2, &ra, &dec, &unused);
  *outRightAscension = eraAnp(ra);
  *outDeclination = dec;
}

void HorizonFromJ2000(double inUtcJulianDate, double inRightAscension, double inDeclination, double inLatitude,
                      double inLongitude, double inElevationMetres, double* outAzimuth, double* outAltitude) {
  double azimuth = 0, zenithDistance = 0, hourAngle = 0, declination = 0, rightAscension = 0, equationOfOrigins = 0;
  // Pressure 0: no refraction.
  if (eraAtco13(inRightAscension, inDeclination, 0.0, 0.0, 0.0, 0.0, inUtcJulianDate, 0.0, 0.0, inLongitude, inLatitude,
                inElevationMetres, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, &azimuth, &zenithDistance, &hourAngle, &declination,
                &rightAscension, &equationOfOrigins) < 0) {
    azimuth = 0.0;
    zenithDistance = 3.141592653589793;
  }
  *outAzimuth = eraAnp(azimuth);
  *outAltitude = 1.5707963267948966 - zenithDistance;
}

double AngleBetween(double inRightAscension1, double inDeclination1, double inRightAscension2, double inDeclination2) {
  return eraSeps(inRightAscension1, inDeclination1, inRightAscension2, inDeclination2);
}

double UtcJulianDateNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // 100 ns ticks since 1601 January 1, 0h UTC (JD 2305813.5).
  return 2305813.5 + static_cast<double>(ticks) / 864000000000.0;
}
