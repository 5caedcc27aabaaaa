/*
 * Converts between doubles and text through <charconv>, and builds printf-style text on top of
 * that. The fixed and general forms share one buffer helper; the trimmed and shortest forms refine
 * their results, the latter by reading each attempt back with ReadDecimal. The formatter parses a
 * directive itself, sends f and g to these conversions and leaves integers to snprintf.
 */
#include "Decimal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// to_chars writes no terminator, so the string ends at end.ptr. A result that does not fit gives
// an empty string: 1e308 with 100 decimals would need 410 characters.
std::string Chars(double value, std::chars_format format, int precision) {
  char buffer[400];  // "%.6f" of 1e308 has 316 characters
  const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  return end.ec == std::errc() ? std::string(buffer, end.ptr) : std::string();
}

}  // namespace

std::string DecimalFixed(double value, int decimals) { return Chars(value, std::chars_format::fixed, decimals); }

std::string DecimalGeneral(double value, int precision) {
  return Chars(value, std::chars_format::general, precision);
}

std::string DecimalTrimmed(double value, int decimals) {
  std::string text = DecimalFixed(value, decimals);
  // Without this test, 100 with no decimals would lose its own zeros and become 1. With three
  // decimals, 2.5 goes from 2.500 to 2.5, and 3 from 3.000 through "3." to 3.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A small negative value can round to nothing: -0.001 with two decimals is -0.00, trimmed to -0.
  return text == "-0" ? "0" : text;
}

std::string DecimalShortest(double value) {
  if (value == static_cast<double>(static_cast<long long>(value)) && value > -1e15 && value < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  std::string text;
  // Seventeen significant digits are enough to tell any two doubles apart. For 0.25 one digit
  // gives 0.2, which reads back differently, and two give 0.25, which ends the loop.
  for (int precision = 1; precision <= 17; ++precision) {
    text = DecimalGeneral(value, precision);
    double back = 0.0;
    if (ReadDecimal(text, &back) && back == value) break;
  }
  return text;
}

std::string DecimalFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = DecimalFormatV(format, args);
  va_end(args);
  return text;
}

std::string DecimalFormatV(const char* format, va_list args) {
  std::string text;
  for (const char* at = format; *at;) {
    if (*at != '%') {
      text += *at++;
      continue;
    }
    // One conversion: %[flags][width][.precision][length]conversion.
    const char* start = at++;
    // The scans test *at before strchr, which would also find the terminating zero and run past
    // the format's end.
    bool left = false;
    while (*at && std::strchr("-+ #0", *at)) left |= *at++ == '-';
    // A precision of -1 means none was given; a point with no digits after it means 0, as in
    // printf.
    int width = 0, precision = -1;
    if (*at == '*') {
      width = va_arg(args, int);
      ++at;
    }
    while (*at >= '0' && *at <= '9') width = 10 * width + (*at++ - '0');
    if (*at == '.') {
      precision = 0;
      if (*++at == '*') {
        precision = va_arg(args, int);
        ++at;
      }
      while (*at >= '0' && *at <= '9') precision = 10 * precision + (*at++ - '0');
    }
    while (*at && std::strchr("hlLzjt", *at)) ++at;
    const char conversion = *at ? *at++ : '\0';
    const std::string directive(start, at);
    std::string piece;
    char buffer[64];
    switch (conversion) {
      case 'f': piece = DecimalFixed(va_arg(args, double), precision < 0 ? 6 : precision); break;
      case 'g': piece = DecimalGeneral(va_arg(args, double), precision < 0 ? 6 : precision); break;
      case '%': piece = "%"; break;
      case 's': {
        const char* words = va_arg(args, const char*);
        // With a precision, strnlen looks no further than that many bytes, so the text needs no
        // terminator within them.
        piece = precision < 0 ? std::string(words) : std::string(words, strnlen(words, precision));
        break;
      }
      case 'c': piece = static_cast<char>(va_arg(args, int)); break;
      default:  // an integer: printf's own, flags and width included (a width of * is not)
        // The va_arg type must match the length modifier, or later arguments are read from the
        // wrong place. "ll" is tested before "l", which it contains.
        if (directive.find('z') != std::string::npos) {
          std::snprintf(buffer, sizeof buffer, directive.c_str(), va_arg(args, size_t));
        } else if (directive.find("ll") != std::string::npos) {
          std::snprintf(buffer, sizeof buffer, directive.c_str(), va_arg(args, long long));
        } else if (directive.find('l') != std::string::npos) {
          std::snprintf(buffer, sizeof buffer, directive.c_str(), va_arg(args, long));
        } else {
          std::snprintf(buffer, sizeof buffer, directive.c_str(), va_arg(args, int));
        }
        text += buffer;
        // Skips the padding below, as snprintf has already applied the width.
        continue;
    }
    // f, g, s and c: the width and the - flag (0 and + are not used on them here).
    if (static_cast<int>(piece.size()) < width) {
      const std::string pad(width - piece.size(), ' ');
      piece = left ? piece + pad : pad + piece;
    }
    text += piece;
  }
  return text;
}

// Leaves *value untouched on failure. Empty text, a rest that is not part of the number (12x) and
// a number out of range are refused. A plus before a minus is kept, so that +-5 fails instead of
// reading as -5.
bool ReadDecimal(const std::string& text, double* value) {
  const char* first = text.c_str();
  const char* last = first + text.size();
  // from_chars takes a minus sign only.
  if (first != last && *first == '+' && first + 1 != last && first[1] != '-') ++first;
  double number = 0.0;
  const std::from_chars_result end = std::from_chars(first, last, number, std::chars_format::general);
  if (end.ec != std::errc() || end.ptr != last || !std::isfinite(number)) return false;
  *value = number;
  return true;
}
