// Numbers as text and text as numbers without the C runtime's locale. The host
// shares msvcrt's locale with the plug-in, which may set one whose decimal point is
// a comma: every number the host writes or reads goes through these, which always
// use a point (the conversions of <charconv>, which know no locale).
#pragma once

#include <cstdarg>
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
// printf with its %f and %g (width, the - flag and precision) through the conversions
// above; %s and %c with width and precision; the integers (%d, %lu, %zu, %02ld, ...)
// printf's own, which no locale changes. For formats the compiler checks.
#if defined(__clang__)
std::string DecimalFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
std::string DecimalFormat(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#endif
std::string DecimalFormatV(const char* format, va_list args);
// The whole of text as a finite number: an optional sign, digits with an optional
// point, an optional exponent (no leading blanks, no hex, no inf or nan).
bool ReadDecimal(const std::string& text, double* value);
