#include "Decimal.h"

#include <charconv>
#include <cmath>

namespace {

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
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text == "-0" ? "0" : text;
}

std::string DecimalShortest(double value) {
  if (value == static_cast<double>(static_cast<long long>(value)) && value > -1e15 && value < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  std::string text;
  for (int precision = 1; precision <= 17; ++precision) {
    text = DecimalGeneral(value, precision);
    double back = 0.0;
    if (ReadDecimal(text, &back) && back == value) break;
  }
  return text;
}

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
