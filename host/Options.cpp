/*
 * Turns the command line into an Options record and supplies the usage text. Two tables map option
 * names to members of Options, so a plain flag or text option needs only a table row, while the
 * numeric options are converted by hand in the loop. Rules about combinations are checked after
 * the loop, so the order of the arguments does not matter. The first problem found ends the parse
 * with a message.
 */
#include "Options.h"

#include <cerrno>
#include <cstdlib>

#include "SessionScript.h"

namespace {

// Options that take a value, and where it goes.
struct ValueOption {
  const char* name;
  // A pointer to member: it names a field of Options without an object, and the parser applies it
  // to the record it is filling.
  std::string Options::*target;
};
const ValueOption kValueOptions[] = {
    {"--session", &Options::sessionFile},
    {"--trace", &Options::traceFile},
    {"--plot", &Options::plotFile},
    {"--screenshot", &Options::screenshotDir},
};

struct FlagOption {
  const char* name;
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

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  // Filled in place of the caller's record, which is assigned only at the end, so a failed parse
  // leaves *options as it was.
  Options parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool known = false;
    for (const FlagOption& flag : kFlagOptions) {
      if (arg == flag.name) {
        parsed.*flag.target = true;
        known = true;
      }
    }
    // The lambda is called on the spot and searches the table. The two numeric options are named
    // separately because their targets are not strings.
    const bool takesValue = arg == "--api" || arg == "--idle-hz" || [&] {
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
      // Moves past the value, so the loop does not see it as an argument. Whatever follows is
      // taken, even if it looks like an option: "--trace --gui" names a trace file "--gui".
      const std::string& value = args[++i];
      for (const ValueOption& option : kValueOptions) {
        if (arg == option.name) parsed.*option.target = value;
      }
      if (arg == "--api") {
        char* end = nullptr;
        // strtol reports overflow only through errno and does not clear it on success, so a stale
        // value would reject a good number.
        errno = 0;
        parsed.api = std::strtol(value.c_str(), &end, 10);
        // All of the text must be used: for "4x" end stops at the x and the value is refused. The
        // empty string needs its own test because there *end is already the terminator.
        if (value.empty() || *end != '\0' || errno != 0) {
          *error = "--api needs a whole number, not '" + value + "'";
          return false;
        }
      }
      if (arg == "--idle-hz") {
        char* end = nullptr;
        parsed.idleHz = std::strtod(value.c_str(), &end);
        // The range is written as a negated acceptance so that "nan", which strtod parses, fails
        // as well: both comparisons with it are false. 0 is refused and 1000 is accepted.
        if (value.empty() || *end != '\0' || !(parsed.idleHz > 0.0 && parsed.idleHz <= 1000.0)) {
          *error = "--idle-hz needs a rate from above 0 to 1000 per second, not '" + value + "'";
          return false;
        }
      }
      known = true;
    }
    if (known) continue;
    // A lone "-" is not treated as an option and falls through to be the plug-in's name.
    if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option '" + arg + "'";
      return false;
    }
    if (!parsed.plugin.empty()) {
      *error = "one plug-in at a time: '" + parsed.plugin + "' and '" + arg + "'";
      return false;
    }
    parsed.plugin = arg;
  }
  // These checks also apply when --help is given, so "--help --exit" is an error rather than a
  // request for the text.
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

std::string UsageText() {
  // The first run of literals is made a std::string so that + can join the session commands' own
  // help, which keeps that list in one place.
  return std::string(
             "usage: ombrel.exe [options] [PLUGIN]\n"
             "\n"
             "Loads a planetarium plug-in (default: ..\\plugin\\Telescope.plug beside this program),\n"
             "runs the initialisation exchange, drives it through a session against a simulated\n"
             "sky, prints a transcript and unloads it.\n"
             "\n"
             "options:\n"
             "  --session FILE    run the commands of FILE instead of the built-in session\n"
             "  --interactive     read commands from standard input ('help' lists them)\n"
             "  --api N           offer interface version N in the exchange (4)\n"
             "  --trace FILE      write every operation and callback to FILE as JSON Lines\n"
             "  --plot FILE.svg   draw the viewer's path of the whirlwind tour into FILE.svg\n"
             "  --show-notices    leave the plug-in's notices on screen for you to dismiss\n"
             "  --verbose         list every callback in the transcript\n"
             "  --gui             show the sky in windows and drive the plug-in from their menus;\n"
             "                    with --session the commands are played in the window\n"
             "  --idle-hz N       the window's idle beat, N calls a second (20)\n"
             "  --screenshot DIR  with --gui: a PNG of every open window into DIR at the end\n"
             "  --exit            with --gui: close the window when the session has run\n"
             "  --help            this text\n"
             "\n"
             "session commands (one a line, '#' comments):\n") +
         SessionCommandHelp() +
         "\n"
         "exit codes:\n"
         "  0 the session ran            1 bad command line        2 bad session file\n"
         "  3 no such plug-in file       4 not a loadable library  5 no DoOperation export\n"
         "  6 initialisation declined    7 cannot write trace/plot 8 host failure\n";
}
