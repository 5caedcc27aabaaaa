// Numbers as text and text as numbers without the C runtime's locale. The host
// shares msvcrt's locale with the plug-in, which may set one whose decimal point is
// a comma: every number the host writes or reads goes through these, which always
// use a point (the conversions of <charconv>, which know no locale).
#pragma once

#include <string>

// printf's "%.*f".
std::string DecimalFixed(double value, int decimals);
// printf's "%.*g".
std::string DecimalGeneral(double value, int precision = 6);
// "%.*f" without trailing zeros or a trailing point; "-0" is "0".
std::string DecimalTrimmed(double value, int decimals);
// Whole numbers as such (50, not 5e+01); the rest in the fewest "%g" digits that
// read back as the same double.
std::string DecimalShortest(double value);
// The whole of text as a finite number: an optional sign, digits with an optional
// point, an optional exponent (no leading blanks, no hex, no inf or nan).
bool ReadDecimal(const std::string& text, double* value);
