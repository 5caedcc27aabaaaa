// The command line of the reference host. A pure unit.
#pragma once

#include <string>
#include <vector>

#include "EngineSettings.h"
#include "ExitCode.h"

// The engine's settings (the plug-in, --api, --call-timeout, --show-notices, --date,
// --site) and the views'.
struct Options : EngineSettings {
  std::string sessionFile;     // empty: the built-in session
  bool interactive = false;
  std::string traceFile;
  std::string plotFile;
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
