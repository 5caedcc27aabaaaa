// Module TypedPlace: a place on the sky as people type it: right ascension and
// declination, or altitude and azimuth, each angle sexagesimal or decimal, with or
// without marks ("5h35m17s -5°23'", "5 35 17 -5 23", "5:35:17.2, -05:23:28",
// "5.588 -5.39", "83.82d -5.39").
#pragma once

enum TypedAxes : unsigned char {
  kTypedRaDec,  // RA in hours (degrees with a d or °), then Dec in degrees
  kTypedAltAz,  // altitude, then azimuth from north through east, in degrees
};

// Reads inText (UTF-8) as the two angles of inAxes, in radians. False when it cannot,
// with outProblem (UTF-8) saying what is wrong.
bool ParseTypedPlace(const char* inText, TypedAxes inAxes, double* outFirst, double* outSecond, char* outProblem,
                     int inProblemSize);
