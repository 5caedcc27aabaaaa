/*
 * Parses the session language into SessionCommand records, driven by one table that also yields
 * the usage and help texts. ParseSession feeds a text line by line to a SessionParser, whose
 * ParseLine checks the bytes, strips the comment, looks up the command word and reads its
 * arguments by their declared types. Rules that span arguments or lines, such as the total idle
 * time and a popup before a pick, come last. The parser carries state from line to line, so lines
 * have to be given in session order.
 */
#include "SessionScript.h"

#include <cerrno>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Catalogue.h"
#include "Decimal.h"

namespace {

// kObject, kInstant and kSite take the rest of the line.
enum class ArgType : unsigned char { kNone, kInteger, kNumber, kObject, kInstant, kSite };

// One argument's place in a command. The limits apply to kInteger and kNumber only; the types that
// take the rest of the line leave them at zero and are checked by their own parsers.
struct ArgForm {
  const char* name;
  ArgType type;
  double min, max;  // inclusive; a value outside, not-a-number included, is refused
  bool optional;
};

// Fills an unused argument slot. Its kNone type makes Usage and ParseLine skip it.
const ArgForm kNoArg = {"", ArgType::kNone, 0, 0, true};

// A word has to be in lower case here, since ParseLine lowers only what was typed before
// comparing. A type that takes the rest of the line works only as the first argument, the only one
// tested for it.
struct CommandForm {
  const char* word;
  CommandKind kind;
  ArgForm args[2];
  const char* help;
};

// The language: the table is the parser, the help text and the README's list.
const CommandForm kCommands[] = {
    {"init", CommandKind::kInit, {{"VERSION", ArgType::kInteger, LONG_MIN, LONG_MAX, false}, kNoArg},
     "initialise again, offering interface version VERSION"},
    {"menu", CommandKind::kMenu, {{"COMMAND", ArgType::kInteger, LONG_MIN, LONG_MAX, true}, kNoArg},
     "ask the states of the menu commands 8200 to 8207 (or of COMMAND)"},
    {"open", CommandKind::kOpen, {kNoArg, kNoArg}, "open the telescope connection"},
    {"close", CommandKind::kClose, {kNoArg, kNoArg}, "close the telescope connection"},
    {"track", CommandKind::kTrack, {kNoArg, kNoArg}, "toggle tracking"},
    {"idle", CommandKind::kIdle,
     {{"COUNT", ArgType::kInteger, 1, 100000, true}, {"INTERVAL", ArgType::kNumber, 0, 60, true}},
     "send COUNT idle calls (1), INTERVAL seconds apart (0.4)"},
    {"indicator", CommandKind::kIndicator, {kNoArg, kNoArg}, "ask for the telescope's indicator in the front window"},
    {"popup", CommandKind::kPopup, {{"OBJECT", ArgType::kObject, 0, 0, false}, kNoArg},
     "build the context menu of a catalogue object"},
    {"find", CommandKind::kFind, {{"NAME", ArgType::kObject, 0, 0, false}, kNoArg},
     "find an object by name, designation or number (Arcturus, alf Boo, HR 5340), select it, centre the front window on it"},
    {"pick", CommandKind::kPick, {{"ITEM", ArgType::kInteger, LONG_MIN, LONG_MAX, false}, kNoArg},
     "pick command ITEM from the last context menu (1: Centre)"},
    {"slew", CommandKind::kSlew,
     {{"RA", ArgType::kNumber, -2 * sky::kPi, 2 * sky::kPi, false},
      {"DEC", ArgType::kNumber, -sky::kPi / 2, sky::kPi / 2, false}},
     "slew the telescope to RA, DEC (radians)"},
    {"sync", CommandKind::kSync,
     {{"RA", ArgType::kNumber, -2 * sky::kPi, 2 * sky::kPi, false},
      {"DEC", ArgType::kNumber, -sky::kPi / 2, sky::kPi / 2, false}},
     "synch the telescope on RA, DEC (radians)"},
    {"time", CommandKind::kTime, {{"JD", ArgType::kNumber, 0, 1e7, true}, kNoArg},
     "send the time, a Julian date (the sky's, UTC)"},
    {"location", CommandKind::kLocation,
     {{"LATITUDE", ArgType::kNumber, -sky::kPi / 2, sky::kPi / 2, true},
      {"LONGITUDE", ArgType::kNumber, -2 * sky::kPi, 2 * sky::kPi, true}},
     "send the observing site, radians (the session's site)"},
    {"date", CommandKind::kDate, {{"WHEN", ArgType::kInstant, 0, 0, false}, kNoArg},
     "set the sky's instant: ISO 8601 UTC, JD..., or now"},
    {"site", CommandKind::kSite, {{"LAT LON [ELEVATION] [NAME]", ArgType::kSite, 0, 0, false}, kNoArg},
     "place the host window's viewer: degrees north, east, metres"},
    {"configure", CommandKind::kConfigure, {kNoArg, kNoArg}, "ask for the telescope's settings"},
    {"op", CommandKind::kOp, {{"CODE", ArgType::kInteger, 0, 255, false}, kNoArg},
     "send operation CODE with a zeroed record"},
    {"wait", CommandKind::kWait, {{"SECONDS", ArgType::kNumber, 0, 3600, false}, kNoArg},
     "pause for SECONDS"},
    {"reload", CommandKind::kReload, {kNoArg, kNoArg}, "unload the plug-in, load and initialise it again"},
};

// Goes through the same parser as a session file, so it keeps the same rules: the pick lines have
// to follow a popup.
const char kDefaultSession[] =
    "# The built-in session: every behaviour of the plug-in once.\n"
    "menu                # the eight menu states just after loading\n"
    "open\n"
    "track\n"
    "idle 10 0.4         # the first call runs the callback demonstration\n"
    "indicator\n"
    "popup M42\n"
    "pick 1              # the host's own item: centre on the object\n"
    "pick 20000\n"
    "pick 20001\n"
    "slew 1.25 -0.5\n"
    "sync 1.25 -0.5\n"
    "time\n"
    "location\n"
    "configure\n"
    "close\n"
    "menu\n";

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Changes ASCII letters only, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through untouched.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Optional arguments go in brackets, so idle gives "idle [COUNT] [INTERVAL]".
std::string Usage(const CommandForm& form) {
  std::string usage = form.word;
  for (const ArgForm& arg : form.args) {
    if (arg.type == ArgType::kNone) continue;
    usage += arg.optional ? " [" + std::string(arg.name) + "]" : " " + std::string(arg.name);
  }
  return usage;
}

// An argument open to every long gets no range text, as the limits would tell the reader nothing.
// Others read like " from 0 to 255".
std::string Range(const ArgForm& arg) {
  std::ostringstream text;
  if (arg.min == LONG_MIN && arg.max == LONG_MAX) return "";
  text << " from " << arg.min << " to " << arg.max;
  return text.str();
}

// Reads one argument; false with the reason when the word does not fit.
bool ReadArgument(const ArgForm& arg, const std::string& word, double* value, std::string* reason) {
  if (arg.type == ArgType::kInteger) {
    long number = 0;
    // ParseWhole comes first in the test, so the limits are compared only with a number that was
    // really read. A word too large for a long fails there too.
    if (!ParseWhole(word, &number) || number < arg.min || number > arg.max) {
      *reason = std::string(arg.name) + " must be a whole number" + Range(arg) + ", not " + Quoted(word);
      return false;
    }
    *value = static_cast<double>(number);
    return true;
  }
  double number = 0.0;
  if (!ParseDecimal(word, &number) || number < arg.min || number > arg.max) {
    *reason = std::string(arg.name) + " must be a number" + Range(arg) + ", not " + Quoted(word);
    return false;
  }
  *value = number;
  return true;
}

// Bytes a session line may not hold: control characters other than the tab, and
// anything that is not well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF). Answers the 1-based column of the first, or 0.
size_t BadCharacter(const std::string& line, std::string* what) {
  // There is no step in the loop header: i moves on by the length of each character, so it stands
  // on a lead byte at every turn.
  for (size_t i = 0; i < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", c);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      *what = std::string("a control character (") + code + ")";
      return i + 1;
    }
    // The lead byte's high bits give the length. A stray continuation byte, 0x80 to 0xBF, matches
    // none of the patterns and gets 0, which is refused below.
    const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The length test comes before the continuation bytes are read, so a character cut off at the
    // line's end is refused without reading past it. Leads 0xC0 and 0xC1 could only start overlong
    // forms, and leads from 0xF5 up lie beyond U+10FFFF.
    bool valid = length > 0 && i + length <= line.size() && !(length == 2 && c < 0xC2) && c < 0xF5;
    for (size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(line[i + k]) & 0xC0) == 0x80;
    if (valid && length > 2) {
      // The second byte's range where the lead alone does not settle it.
      const unsigned char second = static_cast<unsigned char>(line[i + 1]);
      // For example, E0 80 80 is an overlong form, ED A0 80 is the surrogate U+D800, F0 80 80 80
      // is overlong again, and F4 90 80 80 would be U+110000.
      valid = !(c == 0xE0 && second < 0xA0) && !(c == 0xED && second > 0x9F) && !(c == 0xF0 && second < 0x90) &&
              !(c == 0xF4 && second > 0x8F);
    }
    if (!valid) {
      *what = std::string("a byte that is not UTF-8 (") + code + ")";
      return i + 1;
    }
    i += length;
  }
  return 0;
}

const double kLongestIdleSeconds = 3600;  // as long as the longest wait

std::string CommandWords() {
  std::string words;
  for (const CommandForm& form : kCommands) {
    if (!words.empty()) words += ", ";
    words += form.word;
  }
  return words;
}

}  // namespace

// Walks the whole word against the grammar before converting it, so that spellings a library
// conversion might take, such as hex or "nan", never reach ReadDecimal. "5." and ".5" pass; ".",
// "1e" and "1.5x" do not.
bool ParseDecimal(const std::string& word, double* value) {
  size_t i = 0, digits = 0;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
  while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i, ++digits;
  if (i < word.size() && word[i] == '.') {
    ++i;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i, ++digits;
  }
  // Digits before and after the point are counted together, so one on either side is enough.
  if (digits == 0) return false;
  if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
    ++i;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    const size_t first = i;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
    if (i == first) return false;
  }
  if (i != word.size()) return false;
  return ReadDecimal(word, value);
}

bool ParseWhole(const std::string& word, long* value) {
  // Skips one sign if there is one. An empty word gives 0 and a lone sign gives 1, both equal to
  // the size, so the next line refuses them.
  size_t i = word.empty() || (word[0] != '+' && word[0] != '-') ? 0 : 1;
  if (i == word.size()) return false;
  for (size_t k = i; k < word.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(word[k]))) return false;
  }
  // strtol reports overflow through errno and never clears it, so an old error would otherwise
  // make a good number fail.
  errno = 0;
  const long number = std::strtol(word.c_str(), nullptr, 10);
  if (errno != 0) return false;
  *value = number;
  return true;
}

std::string Quoted(const std::string& word) {
  const size_t kLongest = 40;
  // When the cut would fall inside a character, it moves back to that character's first byte. If a
  // two-byte character starts at byte 39, cut goes from 40 to 39 and the character is left out
  // whole.
  if (word.size() <= kLongest) return "'" + word + "'";
  size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return "'" + word.substr(0, cut) + "\u2026'";
}

// Each failure returns before the command is appended, so a refused line leaves out as it was. The
// line number is used only for messages and for the command's record.
bool SessionParser::ParseLine(const std::string& rawLine, int number, std::vector<SessionCommand>* out,
                              std::string* error) {
  std::string what;
  // One CR before the line's end is a CRLF line end; any other CR is a control character.
  const bool crlf = !rawLine.empty() && rawLine.back() == '\r';
  // Runs on the raw line, before the comment is cut off, so bad bytes inside a comment are refused
  // too and the column counts from the true start of the line. Subtracting crlf takes off one byte
  // or none.
  if (const size_t column = BadCharacter(rawLine.substr(0, rawLine.size() - crlf), &what)) {
    *error = source_ + ":" + std::to_string(number) + ":" + std::to_string(column) + ": " + what +
             " (a session file is UTF-8 text)";
    return false;
  }
  // The first '#' ends the command wherever it stands, so no argument can contain one. Without
  // one, find gives npos and the whole line is kept.
  const std::string line = Trim(rawLine.substr(0, rawLine.find('#')));
  if (line.empty()) return true;
  const std::string where = source_ + ":" + std::to_string(number) + ": ";
  std::istringstream words(line);
  std::string word;
  words >> word;
  const CommandForm* form = nullptr;
  for (const CommandForm& candidate : kCommands) {
    if (Lower(word) == candidate.word) form = &candidate;
  }
  if (!form) {
    *error = where + "unknown command " + Quoted(word) + " (expected one of: " + CommandWords() + ")";
    return false;
  }
  SessionCommand command;
  command.kind = form->kind;
  command.line = number;
  command.text = line;
  const std::string usage = " (usage: " + Usage(*form) + ")";

  // The three types that take the rest of the line are handled first, as their values may contain
  // spaces; the last branch splits into words instead.
  if (form->args[0].type == ArgType::kObject) {
    // The line is trimmed, so the command word starts at 0 and its size is where the rest begins:
    // "popup M42" leaves " M42", trimmed to "M42".
    const std::string name = Trim(line.substr(word.size()));
    const sky::CatalogueObject* object = sky::FindCatalogueObject(name);
    if (!object) {
      *error = where + form->word + ": " + form->args[0].name + " must be a catalogue object (" +
               sky::CatalogueNames() + ", or a star by name, designation or HR number), not " + Quoted(name) + usage;
      return false;
    }
    command.object = object->name;
  } else if (form->args[0].type == ArgType::kInstant || form->args[0].type == ArgType::kSite) {
    const std::string rest = Trim(line.substr(word.size()));
    std::string reason;
    bool ok = false;
    if (form->args[0].type == ArgType::kInstant) {
      // The argument is compared as typed: unlike the command word, "now" has to be in lower case
      // to set the flag.
      command.now = rest == "now";
      ok = sky::ParseInstant(rest, &command.date, &reason);
    } else {
      std::istringstream restWords(rest);
      std::vector<std::string> given;
      for (std::string each; restWords >> each;) given.push_back(each);
      ok = sky::ParseSite(given, &command.site, &reason);
    }
    if (!ok) {
      *error = where + form->word + ": " + reason + usage;
      return false;
    }
  } else {
    std::vector<std::string> given;
    while (words >> word) given.push_back(word);
    // Counts the words used so far. Arguments are matched by position, so only trailing ones can
    // be left out: "idle 0.4" takes 0.4 as COUNT and is refused as not whole.
    size_t index = 0;
    for (const ArgForm& arg : form->args) {
      if (arg.type == ArgType::kNone) continue;
      if (index == given.size()) {
        if (arg.optional) break;
        *error = where + form->word + ": " + arg.name + " is missing" + usage;
        return false;
      }
      double value = 0.0;
      std::string reason;
      if (!ReadArgument(arg, given[index], &value, &reason)) {
        *error = where + form->word + ": " + reason + usage;
        return false;
      }
      // Only given values are stored, so the size of numbers tells which optional arguments were
      // left out.
      command.numbers.push_back(value);
      ++index;
    }
    // Catches surplus words, including those after a command that takes none: "open 5" stops here
    // with index 0.
    if (index < given.size()) {
      *error = where + form->word + ": unexpected " + Quoted(given[index]) + usage;
      return false;
    }
  }
  // The table's limits alone would let through 100000 calls 60 seconds apart, so the total is
  // bounded as well. COUNT calls have COUNT - 1 gaps: "idle 61 60" takes 3600 seconds and passes,
  // "idle 62 60" takes 3660 and is refused. A bare idle has no gap to check.
  if (command.kind == CommandKind::kIdle && command.numbers.size() > 0) {
    const double interval = command.numbers.size() > 1 ? command.numbers[1] : kDefaultIdleInterval;
    if ((command.numbers[0] - 1) * interval > kLongestIdleSeconds) {
      *error = where + "idle: COUNT calls INTERVAL seconds apart must end within 3600 seconds, not " +
               std::to_string(static_cast<long>((command.numbers[0] - 1) * interval)) + usage;
      return false;
    }
  }
  // Checks the order of the lines only; whether the menu has such an item is not known while
  // parsing.
  if (command.kind == CommandKind::kPick && !sawPopup_) {
    *error = where + "pick: needs a popup before it, to say whose menu is picked from";
    return false;
  }
  // Set after the checks above, so a popup line that was refused does not open the way for a pick.
  if (command.kind == CommandKind::kPopup) sawPopup_ = true;
  out->push_back(command);
  return true;
}

// Collects into a local list and swaps it in at the end: on an error out keeps its old contents,
// on success they are replaced rather than added to.
bool ParseSession(const std::string& text, const std::string& source, std::vector<SessionCommand>* out,
                  std::string* error) {
  SessionParser parser(source);
  std::vector<SessionCommand> commands;
  const char kBom[] = "\xEF\xBB\xBF";
  // A leading UTF-8 byte order mark is dropped, or it would become part of the first word and make
  // that command unknown.
  std::istringstream lines(text.compare(0, 3, kBom) == 0 ? text.substr(3) : text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // The number goes up for blank and comment lines too, so messages match the line numbers an
    // editor shows.
    if (!parser.ParseLine(line, ++number, &commands, error)) return false;
  }
  out->swap(commands);
  return true;
}

const char* DefaultSessionText() { return kDefaultSession; }

std::string SessionCommandHelp() {
  std::string help;
  for (const CommandForm& form : kCommands) {
    std::string usage = Usage(form);
    // Pads the usage to 32 columns so the help texts line up. A usage of 32 characters or more
    // gets a single space instead, so it never runs into its help text.
    usage.resize(usage.size() < 32 ? 32 : usage.size() + 1, ' ');
    help += "  " + usage + form.help + "\n";
  }
  return help;
}
