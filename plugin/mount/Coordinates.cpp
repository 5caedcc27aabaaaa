#include "Coordinates.h"

#include <math.h>

#include "erfa.h"

namespace {

// ERFA's astrometry takes TDB; TT is within 2 ms of it, far below a milliarcsecond.
void TtFromUtc(double inUtcJulianDate, double* outTt1, double* outTt2) {
  double tai1 = 0, tai2 = 0;
  // Only a date that ERFA rejects falls back to taking UTC as TAI, which leaves out the leap
  // seconds (37 s since 2017). A merely doubtful year returns a positive status, and its result is
  // used.
  if (eraUtctai(inUtcJulianDate, 0.0, &tai1, &tai2) < 0) {
    tai1 = inUtcJulianDate;
    tai2 = 0.0;
  }
  eraTaitt(tai1, tai2, outTt1, outTt2);
}

// The astrometry of an instant (precession-nutation, the Earth's place and velocity) is
// most of a conversion's cost, some hundred microseconds of the IAU 2000A series, and
// the panel converts at each refresh, four times a second. So it is kept a while and only
// the Earth's rotation taken anew, for as long as what it holds moves by well under a
// milliarcsecond: two minutes for the place of date (the aberration's direction turns
// 0.5 mas in that time), ten seconds at a site (its own motion with the Earth's rotation
// turns its diurnal aberration 0.25 mas at the equator). At the same instant the result
// is ERFA's bit for bit.
const double kKeptApparentDays = 120.0 / 86400.0;
const double kKeptHorizonDays = 10.0 / 86400.0;

struct KeptAstrometry {
  bool fKnown;
  double fAt;  // the UTC Julian date it was made for
  double fLongitude, fLatitude, fElevationMetres;  // for the horizon's: its site
  double fEquationOfOrigins;                       // for the apparent place's
  eraASTROM fAstrom;
};

bool StillGood(const KeptAstrometry& inKept, double inUtcJulianDate, double inDays) {
  return inKept.fKnown && fabs(inUtcJulianDate - inKept.fAt) < inDays;
}

// The apparent place's, of the instant (IAU 2006/2000A), both ways.
KeptAstrometry& ApparentAstrometry(double inUtcJulianDate) {
  static KeptAstrometry kept;
  if (!StillGood(kept, inUtcJulianDate, kKeptApparentDays)) {
    double tt1 = 0, tt2 = 0;
    TtFromUtc(inUtcJulianDate, &tt1, &tt2);
    eraApci13(tt1, tt2, &kept.fAstrom, &kept.fEquationOfOrigins);
    kept.fAt = inUtcJulianDate;
    kept.fKnown = true;
  }
  return kept;
}

}  // namespace

void ApparentFromJ2000(double inUtcJulianDate, double inRightAscension, double inDeclination,
                       double* outRightAscension, double* outDeclination) {
  KeptAstrometry& kept = ApparentAstrometry(inUtcJulianDate);
  double cirsRa = 0, cirsDec = 0;
  eraAtciq(inRightAscension, inDeclination, 0.0, 0.0, 0.0, 0.0, &kept.fAstrom, &cirsRa, &cirsDec);
  // CIRS right ascension is measured from the origin, apparent from the equinox.
  *outRightAscension = eraAnp(cirsRa - kept.fEquationOfOrigins);
  *outDeclination = cirsDec;
}

void J2000FromApparent(double inUtcJulianDate, double inRightAscension, double inDeclination,
                       double* outRightAscension, double* outDeclination) {
  KeptAstrometry& kept = ApparentAstrometry(inUtcJulianDate);
  double ra = 0, dec = 0;
  eraAticq(eraAnp(inRightAscension + kept.fEquationOfOrigins), inDeclination, &kept.fAstrom, &ra, &dec);
  *outRightAscension = eraAnp(ra);
  *outDeclination = dec;
}

namespace {

const double kJ2050 = 2469807.5;  // TT Julian date of J2050.0 (2451545.0 + 50 Julian years)

// The mean equator and equinox of J2050 from ICRS: frame bias and precession (IAU 2006).
void MeanJ2050(const double inFrom[3], double outTo[3], bool inBack) {
  double rotation[3][3];
  eraPmat06(kJ2050, 0.0, rotation);
  // A rotation's inverse is its transpose, so one matrix serves both directions. The casts are
  // there because ERFA's parameters lack const; the input is only read.
  if (inBack) {
    eraTrxp(rotation, const_cast<double*>(inFrom), outTo);
  } else {
    eraRxp(rotation, const_cast<double*>(inFrom), outTo);
  }
}

// Works on a unit vector, so places near the poles need no special case. eraC2s gives right
// ascension from -pi to pi, and eraAnp turns -0.1 into about 6.183.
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
  // The outputs already hold the input, so J2000, or a value outside the enumeration, passes
  // through unchanged. Only the frame of date uses the time.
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
      // The epoch must match the 1950.0 in FrameFromJ2000. Both routines assume no proper motion
      // in FK5, which is what makes them inverses.
      eraFk45z(inRightAscension, inDeclination, 1950.0, outRightAscension, outDeclination);
      *outRightAscension = eraAnp(*outRightAscension);
      return;
  }
}

void HorizonFromJ2000(double inUtcJulianDate, double inRightAscension, double inDeclination, double inLatitude,
                      double inLongitude, double inElevationMetres, double* outAzimuth, double* outAltitude) {
  // Two: the horizon limit looks a minute ahead as well as now.
  static KeptAstrometry kept[2];
  static int older = 0;
  KeptAstrometry* chosen = nullptr;
  for (KeptAstrometry& one : kept) {
    if (StillGood(one, inUtcJulianDate, kKeptHorizonDays) && one.fLongitude == inLongitude &&
        one.fLatitude == inLatitude && one.fElevationMetres == inElevationMetres) {
      chosen = &one;
    }
  }
  if (chosen) {
    double ut11 = 0, ut12 = 0;  // as eraApco13 takes it: UT1 as UTC
    eraUtcut1(inUtcJulianDate, 0.0, 0.0, &ut11, &ut12);
    eraAper13(ut11, ut12, &chosen->fAstrom);
  } else {
    chosen = &kept[older];
    older = 1 - older;
    // No polar motion; pressure 0: no refraction.
    chosen->fKnown = eraApco13(inUtcJulianDate, 0.0, 0.0, inLongitude, inLatitude, inElevationMetres, 0.0, 0.0, 0.0,
                               0.0, 0.0, 0.0, &chosen->fAstrom, &chosen->fEquationOfOrigins) >= 0;
    chosen->fAt = inUtcJulianDate;
    chosen->fLongitude = inLongitude;
    chosen->fLatitude = inLatitude;
    chosen->fElevationMetres = inElevationMetres;
  }
  if (!chosen->fKnown) {
    *outAzimuth = 0.0;
    *outAltitude = -1.5707963267948966;
    return;
  }
  double ra = 0, dec = 0, azimuth = 0, zenithDistance = 0, hourAngle = 0, declination = 0, rightAscension = 0;
  eraAtciq(inRightAscension, inDeclination, 0.0, 0.0, 0.0, 0.0, &chosen->fAstrom, &ra, &dec);
  eraAtioq(ra, dec, &chosen->fAstrom, &azimuth, &zenithDistance, &hourAngle, &declination, &rightAscension);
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
  // ERFA works this out from vectors, which keeps tiny separations and those near 180 degrees
  // accurate where an arc cosine would lose digits.
  return eraSeps(inRightAscension1, inDeclination1, inRightAscension2, inDeclination2);
}
