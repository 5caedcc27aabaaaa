// One JSON object per line, for the trace. A pure unit.
#pragma once

#include <string>
#include <vector>

// A quoted JSON string. UTF-8 passes through; any other byte above 127 is read as
// Latin-1, so every text gives valid JSON.
std::string JsonString(const std::string& text);
// The same without its quotes: a plug-in's text in the transcript, where none of its
// characters (a line feed, an escape sequence, a NUL) may act on a terminal.
std::string JsonEscaped(const std::string& text);
// The shortest text that reads back as the value; null for not-a-number and infinities,
// which JSON cannot hold.
std::string JsonNumber(double value);

// Builds one object, keys in the order added.
class JsonLine {
 public:
  JsonLine& Add(const char* key, const std::string& text);
  JsonLine& Add(const char* key, const char* text) { return Add(key, std::string(text)); }
  JsonLine& Add(const char* key, double number);
  JsonLine& Add(const char* key, long number);
  JsonLine& Add(const char* key, int number) { return Add(key, static_cast<long>(number)); }
  JsonLine& Add(const char* key, const std::vector<std::string>& texts);
  JsonLine& Add(const char* key, const std::vector<double>& numbers);
  // The object, without a line end.
  std::string str() const { return "{" + body_ + "}"; }

 private:
  JsonLine& Raw(const char* key, const std::string& json);
  std::string body_;
};
