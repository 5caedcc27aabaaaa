// The command line of the reference host and its exit codes. A pure unit.
#pragma once

#include <string>
#include <vector>

#include "Sky.h"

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
  kExitHost = 8,          // the host itself failed (no display, the notice watcher did not start)
  kExitCrashed = 9,       // the plug-in crashed: an exception, a write past a record, abort, a stdcall export
  kExitHung = 10,         // a call into the plug-in did not return within --call-timeout
  kExitEnded = 11,        // the plug-in called ExitProcess during a call
  kExitInterrupted = 12,  // Ctrl-C ended the session (it was still summed up)
  kExitTerminated = 13,   // the plug-in called TerminateProcess on its own process during a call
};

struct Options {
  std::string plugin;          // empty: ..\plugin\Telescope.plug beside the exe
  std::string sessionFile;     // empty: the built-in session
  bool interactive = false;
  long api = 4;                // interface version offered in the initialisation exchange
  std::string traceFile;
  std::string plotFile;
  double callTimeout = 10.0;   // seconds a call into the plug-in may take; 0: no limit
  bool showNotices = false;
  bool verbose = false;
  bool help = false;
  // The window view.
  bool gui = false;
  bool exitAtEnd = false;      // --exit: close the window when the session has run
  std::string screenshotDir;   // --screenshot DIR
  double idleHz = 20.0;        // --idle-hz: the window's idle beat
  bool dateGiven = false;      // false: the sky starts at the system clock's now
  sky::Instant date;
  sky::Site site;              // Greenwich unless --site
};

// False with error set for a bad command line.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);
std::string UsageText();
