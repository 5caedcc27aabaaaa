#include "Coordinates.h"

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

namespace {

const double kJ2050 = 2469807.5;  // TT Julian date of J2050.0 (2451545.0 + 50 Julian years)

// The mean equator and equinox of J2050 from ICRS: frame bias and precession (IAU 2006).
void MeanJ2050(const double inFrom[3], double outTo[3], bool inBack) {
  double rotation[3][3];
  eraPmat06(kJ2050, 0.0, rotation);
  if (inBack) {
    eraTrxp(rotation, const_cast<double*>(inFrom), outTo);
  } else {
    eraRxp(rotation, const_cast<double*>(inFrom), outTo);
  }
}

void RotateJ2050(bool inBack, double inRightAscension, double inDeclination, double* outRightAscension,
                 double* outDeclination) {
  double from[3], to[3];
  eraS2c(inRightAscension, inDeclination, from);
  MeanJ2050(from, to, inBack);
  eraC2s(to, outRightAscension, outDeclination);
  *outRightAscension = eraAnp(*outRightAscension);
}

}  // namespace

void FrameFromJ2000(MountFrame inFrame, double inUtcJulianDate, double inRightAscension, double inDeclination,
                    double* outRightAscension, double* outDeclination) {
  *outRightAscension = inRightAscension;
  *outDeclination = inDeclination;
  switch (inFrame) {
    case kFrameOfDate:
      return ApparentFromJ2000(inUtcJulianDate, inRightAscension, inDeclination, outRightAscension, outDeclination);
    case kFrameJ2000:
      return;
    case kFrameJ2050:
      return RotateJ2050(false, inRightAscension, inDeclination, outRightAscension, outDeclination);
    case kFrameB1950:
      // FK5 J2000 (ICRS to well below an arcsecond) to FK4 B1950, the place fixed in FK5.
      double properRa = 0, properDec = 0;  // the fictitious motion in FK4: not wanted
      eraFk54z(inRightAscension, inDeclination, 1950.0, outRightAscension, outDeclination, &properRa, &properDec);
      *outRightAscension = eraAnp(*outRightAscension);
      return;
  }
}

void J2000FromFrame(MountFrame inFrame, double inUtcJulianDate, double inRightAscension, double inDeclination,
                    double* outRightAscension, double* outDeclination) {
  *outRightAscension = inRightAscension;
  *outDeclination = inDeclination;
  switch (inFrame) {
    case kFrameOfDate:
      return J2000FromApparent(inUtcJulianDate, inRightAscension, inDeclination, outRightAscension, outDeclination);
    case kFrameJ2000:
      return;
    case kFrameJ2050:
      return RotateJ2050(true, inRightAscension, inDeclination, outRightAscension, outDeclination);
    case kFrameB1950:
      eraFk45z(inRightAscension, inDeclination, 1950.0, outRightAscension, outDeclination);
      *outRightAscension = eraAnp(*outRightAscension);
      return;
  }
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

void J2000FromHorizon(double inUtcJulianDate, double inAzimuth, double inAltitude, double inLatitude,
                      double inLongitude, double inElevationMetres, double* outRightAscension, double* outDeclination) {
  double ra = 0, dec = 0;
  // The same observer as HorizonFromJ2000's: UT1 as UTC, no polar motion, no refraction.
  if (eraAtoc13("A", inAzimuth, 1.5707963267948966 - inAltitude, inUtcJulianDate, 0.0, 0.0, inLongitude, inLatitude,
                inElevationMetres, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, &ra, &dec) < 0) {
    ra = dec = 0.0;
  }
  *outRightAscension = eraAnp(ra);
  *outDeclination = dec;
}

double AngleBetween(double inRightAscension1, double inDeclination1, double inRightAscension2, double inDeclination2) {
  return eraSeps(inRightAscension1, inDeclination1, inRightAscension2, inDeclination2);
}
