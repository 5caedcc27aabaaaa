/*
 * Turns the command line into an Options record and builds the help text. ParseOptions walks the
 * words once from left to right, finds flags and text options in two tables, and takes the date,
 * site and number options by name because their values are checked on the spot. Rules that involve
 * two options wait until the walk has ended, so the order of the words does not matter to them.
 * Results gather in a local record that reaches the caller only on success.
 */
#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Decimal.h"
#include "SessionScript.h"

namespace {

// Options that take a value, and where it goes.
struct ValueOption {
  const char* name;
  // A pointer to member, so that one constant table serves whichever Options object is being
  // filled.
  std::string Options::*target;
};
// A row here is enough for parsing, as the test for a missing value and the assignment both read
// this table. UsageText lists the options separately.
const ValueOption kValueOptions[] = {
    {"--session", &Options::sessionFile},
    {"--trace", &Options::traceFile},
    {"--plot", &Options::plotFile},
    {"--screenshot", &Options::screenshotDir},
};

struct FlagOption {
  const char* name;
  // Fields inherited from EngineSettings, such as showNotices, fit here too, since a pointer to a
  // base's member converts.
  bool Options::*target;
};
const FlagOption kFlagOptions[] = {
    {"--interactive", &Options::interactive},
    {"--show-notices", &Options::showNotices},
    {"--verbose", &Options::verbose},
    {"--help", &Options::help},
    {"-h", &Options::help},
    {"--gui", &Options::gui},
    {"--exit", &Options::exitAtEnd},
};

// Words after --site: LAT and LON always, then ELEVATION if a number, then NAME if it
// is neither an option nor a plug-in file.
size_t SiteWords(const std::vector<std::string>& args, size_t first) {
  // The first two words are taken whatever they look like, so a negative longitude is not mistaken
  // for an option. The result is the index just past the last site word and never exceeds
  // args.size().
  size_t end = std::min(args.size(), first + 2);
  double elevation = 0.0;
  // Tried before the test for a leading '-', so that an elevation of -5 counts as a number. The
  // value is dropped here; ParseSite gets the words themselves.
  if (end < args.size() && ReadDecimal(args[end], &elevation)) ++end;
  auto endsWith = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && _stricmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
  };
  // With --site 51.5 0 46 Greenwich x.plug, first is 1: end starts at 3, moves to 4 for 46 and to
  // 5 for Greenwich, and stops there because of the .plug ending.
  if (end < args.size() && !args[end].empty() && args[end][0] != '-' && !endsWith(args[end], ".plug") &&
      !endsWith(args[end], ".dll")) {
    ++end;
  }
  return end;
}

}  // namespace

// On failure *options keeps what it held. main() looks at help only after a successful parse, so
// --help beside a bad option still ends in the error.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  Options parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool known = false;
    if (arg == "--date") {
      // Stands as the message when --date is the last word, since the || then skips both ++i and
      // ParseInstant.
      std::string reason = "needs a value";
      if (i + 1 == args.size() || !sky::ParseInstant(args[++i], &parsed.date, &reason)) {
        *error = "--date: " + reason;
        return false;
      }
      parsed.dateGiven = true;
      continue;
    }
    if (arg == "--site") {
      const size_t end = SiteWords(args, i + 1);
      std::string reason;
      if (!sky::ParseSite(std::vector<std::string>(args.begin() + i + 1, args.begin() + end), &parsed.site, &reason)) {
        *error = "--site: " + reason;
        return false;
      }
      // The loop's own ++i then lands on the first word after the site.
      i = end - 1;
      continue;
    }
    for (const FlagOption& flag : kFlagOptions) {
      if (arg == flag.name) {
        parsed.*flag.target = true;
        known = true;
      }
    }
    const bool takesValue = arg == "--api" || arg == "--call-timeout" || arg == "--idle-hz" || [&] {
      for (const ValueOption& option : kValueOptions) {
        if (arg == option.name) return true;
      }
      return false;
    }();
    if (takesValue) {
      if (i + 1 == args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      // The next word is the value even if it starts with '-', so --call-timeout -1 gets the
      // message about the range. When an option is repeated, the last value wins.
      const std::string& value = args[++i];
      for (const ValueOption& option : kValueOptions) {
        if (arg == option.name) parsed.*option.target = value;
      }
      if (arg == "--api" && !ParseWhole(value, &parsed.api)) {
        *error = "--api needs a whole number, not " + Quoted(value);
        return false;
      }
      // The condition states what must hold and is negated as a whole, so a NaN would be refused
      // too. 0 is allowed and means no limit, whereas the idle rate below must be above 0.
      if (arg == "--call-timeout" &&
          !(ParseDecimal(value, &parsed.callTimeout) && parsed.callTimeout >= 0 && parsed.callTimeout <= 3600)) {
        *error = "--call-timeout needs a number of seconds from 0 to 3600, not " + Quoted(value);
        return false;
      }
      if (arg == "--idle-hz" && !(ParseDecimal(value, &parsed.idleHz) && parsed.idleHz > 0 && parsed.idleHz <= 1000)) {
        *error = "--idle-hz needs a rate above 0 and up to 1000 a second, not " + Quoted(value);
        return false;
      }
      known = true;
    }
    if (known) continue;
    // A '-' on its own is not an option and falls through to be the plug-in's path.
    if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + Quoted(arg);
      return false;
    }
    if (!parsed.plugin.empty()) {
      *error = "one plug-in at a time: '" + parsed.plugin + "' and '" + arg + "'";
      return false;
    }
    parsed.plugin = arg;
  }
  // These checks follow the loop because --gui may come after the options that need it.
  if (!parsed.gui && (parsed.exitAtEnd || !parsed.screenshotDir.empty())) {
    *error = "--exit and --screenshot need --gui";
    return false;
  }
  if (parsed.gui && parsed.interactive) {
    *error = "--gui and --interactive exclude each other";
    return false;
  }
  if (parsed.interactive && !parsed.sessionFile.empty()) {
    *error = "--interactive and --session exclude each other";
    return false;
  }
  *options = parsed;
  return true;
}

// The command list comes from SessionCommandHelp, which the interactive help prints as well. The
// defaults and exit codes are plain text, so a change to one, such as idleHz's 20, has to be
// repeated here.
std::string UsageText() {
  return std::string(
             "usage: ombrel.exe [options] [PLUGIN]\n"
             "\n"
             "Loads a planetarium plug-in (default: ..\\plugin\\Telescope.plug beside this program),\n"
             "runs the initialisation exchange, drives it through a session against the sky of\n"
             "an instant, prints a transcript and unloads it.\n"
             "\n"
             "options:\n"
             "  --session FILE    run the commands of FILE instead of the built-in session\n"
             "  --interactive     read commands from standard input ('help' lists them)\n"
             "  --api N           offer interface version N in the exchange (4)\n"
             "  --trace FILE      write every operation and callback to FILE as JSON Lines\n"
             "  --plot FILE.svg   draw the viewer's path of the whirlwind tour into FILE.svg\n"
             "  --call-timeout S  end a call into the plug-in that runs longer than S seconds (10; 0: never)\n"
             "  --show-notices    leave the plug-in's notices on screen for you to dismiss\n"
             "  --verbose         list every callback in the transcript\n"
             "  --date WHEN       the sky's instant: ISO 8601 UTC (2026-12-22T18:30:00Z), JD2461396.5\n"
             "                    or now (the default); it advances with the session\n"
             "  --site LAT LON [ELEVATION] [NAME]\n"
             "                    the viewer's site: degrees north and east, metres (Greenwich,\n"
             "                    51.4769 0 46)\n"
             "  --gui             show the sky in windows and drive the plug-in from their menus;\n"
             "                    with --session the commands are played in the window\n"
             "  --idle-hz N       the window's idle beat, N calls a second (20)\n"
             "  --screenshot DIR  with --gui: a PNG of every open window into DIR at the end\n"
             "  --exit            with --gui: close the window when the session has run\n"
             "  --validate PLUGIN check any plug-in against the interface's rules instead\n"
             "                    (--validate --list names the checks)\n"
             "  --help            this text\n"
             "\n"
             "session commands (one a line, '#' comments):\n") +
         SessionCommandHelp() +
         "\n"
         "exit codes:\n"
         "  0 the session ran            1 bad command line        2 bad session file\n"
         "  3 no such plug-in file       4 not a loadable library  5 no DoOperation export\n"
         "  6 initialisation declined    7 cannot write trace/plot 8 host failure (no display)\n"
         "  9 the plug-in crashed       10 a call hung            11 the plug-in ended the process\n"
         " 12 interrupted (Ctrl-C)    13 the plug-in called TerminateProcess\n";
}
