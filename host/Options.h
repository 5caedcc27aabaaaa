// The command line of the reference host and its exit codes. A pure unit.
#pragma once

#include <string>
#include <vector>

// Each failure has its own code, so that a script can tell them apart.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,         // an unknown option or a missing option value
  kExitSession = 2,       // the session file cannot be read or has a bad line
  kExitNoFile = 3,        // the plug-in file does not exist
  kExitNotLibrary = 4,    // the file is not a library that loads
  kExitNoEntry = 5,       // the library exports no DoOperation
  kExitDeclined = 6,      // the plug-in declined the initialisation exchange
  kExitOutput = 7,        // the trace or plot file cannot be written
  kExitHost = 8,          // the host itself failed (the notice watcher did not start)
};

struct Options {
  std::string plugin;          // empty: ..\plugin\Telescope.plug beside the exe
  std::string sessionFile;     // empty: the built-in session
  bool interactive = false;
  long api = 4;                // interface version offered in the initialisation exchange
  std::string traceFile;
  std::string plotFile;
  bool showNotices = false;
  bool verbose = false;
  bool help = false;
  // The window view.
  bool gui = false;
  bool exitAtEnd = false;      // --exit: close the window when the session has run
  std::string screenshotDir;   // --screenshot DIR
  double idleHz = 20.0;        // --idle-hz: the window's idle beat
};

// False with error set for a bad command line.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);
std::string UsageText();
