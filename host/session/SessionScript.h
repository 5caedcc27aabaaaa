// The session language of the reference host: one command a line, '#' starts a
// comment, blank lines are skipped. A whole file is parsed before anything runs, so
// a mistake on line 40 stops the session before line 1 has touched the plug-in.
// No Windows calls: the parser is a pure unit.
#pragma once

#include <string>
#include <vector>

#include "Sky.h"

enum class CommandKind : unsigned char {
  kInit, kMenu, kOpen, kClose, kTrack, kIdle, kIndicator, kPopup, kPick,
  kSlew, kSync, kTime, kLocation, kConfigure, kOp, kWait, kReload, kFind,
  kDate, kSite,
};

struct SessionCommand {
  CommandKind kind = CommandKind::kOpen;
  int line = 0;                  // 1-based, in the file it came from
  std::string text;              // the command as written, comment and spaces stripped
  std::vector<double> numbers;   // the numeric arguments given, in order (defaults not filled in)
  std::string object;            // popup, find: the catalogue name, as the catalogue spells it
  sky::Instant date;             // date: the sky's new instant, unless now
  bool now = false;              // date now: the system clock's, when the command runs
  sky::Site site;                // site
};

// One line's worth: kept between lines, since pick needs a popup before it.
class SessionParser {
 public:
  explicit SessionParser(std::string source) : source_(std::move(source)) {}

  // False with error set for a bad line; true with nothing added for a blank one.
  bool ParseLine(const std::string& line, int number, std::vector<SessionCommand>* out, std::string* error);

 private:
  std::string source_;
  bool sawPopup_ = false;
};

// Parses a whole text; on the first bad line, error is "FILE:LINE: what was expected".
bool ParseSession(const std::string& text, const std::string& source, std::vector<SessionCommand>* out,
                  std::string* error);

// The one rule for numbers, in commands and options alike: an optional sign, decimal
// digits with an optional point and exponent, and a finite value. No hex, no NaN, no
// infinity. A whole number has no point and no exponent and fits a long.
bool ParseDecimal(const std::string& word, double* value);
bool ParseWhole(const std::string& word, long* value);
// A word as an error message quotes it: at most 40 bytes, then an ellipsis.
std::string Quoted(const std::string& word);

// The built-in session, in the same language: every behaviour of the plug-in once.
const char* DefaultSessionText();
// One line per command: usage and what it does (for --help, help and the README).
std::string SessionCommandHelp();

// Defaults of the optional arguments.
const double kDefaultIdleInterval = 0.4;   // seconds between idle calls
