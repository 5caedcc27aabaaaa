/*
 * Builds JSON text piece by piece: strings are escaped, numbers go through FormatDouble, and the
 * Add overloads turn their value into JSON and pass it to Raw, which appends it to the object's
 * body.
 */
#include "JsonLines.h"

#include <cmath>
#include <cstdio>

#include "CallRecorder.h"

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string& text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  const size_t length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  // Tested before the loop, so a sequence cut off by the end of the text is not read past it.
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t sequence = c >= 0x80 ? Utf8Length(text, i) : 0;
    if (sequence > 0) {
      json += text.substr(i, sequence);
      // The loop's own ++i steps over the last byte of the sequence.
      i += sequence - 1;
      continue;
    }
    char escape[8];
    switch (c) {
      case '"': json += "\\\""; break;
      case '\\': json += "\\\\"; break;
      case '\n': json += "\\n"; break;
      case '\r': json += "\\r"; break;
      case '\t': json += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          std::snprintf(escape, sizeof escape, "\\u%04X", c);
          json += escape;
        } else {
          json += static_cast<char>(c);
        }
    }
  }
  return json + "\"";
}

std::string JsonEscaped(const std::string& text) {
  const std::string json = JsonString(text);
  // Drops just the two outer quotes; JsonString always writes both, so the size is at least 2 even
  // for empty text.
  return json.substr(1, json.size() - 2);
}

std::string JsonNumber(double value) { return std::isfinite(value) ? FormatDouble(value) : "null"; }

// The value must already be valid JSON, as it is added unchanged, while the key is escaped here.
// An empty body means no comma is due yet. A repeated key is not detected.
JsonLine& JsonLine::Raw(const char* key, const std::string& json) {
  if (!body_.empty()) body_ += ", ";
  body_ += JsonString(key) + ": " + json;
  return *this;
}

JsonLine& JsonLine::Add(const char* key, const std::string& text) { return Raw(key, JsonString(text)); }
JsonLine& JsonLine::Add(const char* key, double number) { return Raw(key, JsonNumber(number)); }
JsonLine& JsonLine::Add(const char* key, long number) { return Raw(key, std::to_string(number)); }

JsonLine& JsonLine::Add(const char* key, const std::vector<std::string>& texts) {
  std::string json = "[";
  for (size_t i = 0; i < texts.size(); ++i) json += (i ? ", " : "") + JsonString(texts[i]);
  return Raw(key, json + "]");
}

// A value that is not finite becomes null in its place, so later numbers keep their positions; no
// numbers give [].
JsonLine& JsonLine::Add(const char* key, const std::vector<double>& numbers) {
  std::string json = "[";
  for (size_t i = 0; i < numbers.size(); ++i) json += (i ? ", " : "") + JsonNumber(numbers[i]);
  return Raw(key, json + "]");
}
