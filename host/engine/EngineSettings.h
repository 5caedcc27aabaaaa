// What the engine is told when it is made: the plug-in, the interface version, the
// call timeout, the notices, the sky's date and site. Whoever makes an engine fills
// them (ombrel.exe from its command line); each view's own settings stay with the view.
#pragma once

#include <string>

#include "Sky.h"

struct EngineSettings {
  std::string plugin;          // empty: ..\plugin\Telescope.plug beside the exe
  long api = 4;                // interface version offered in the initialisation exchange
  double callTimeout = 10.0;   // seconds a call into the plug-in may take; 0: no limit
  bool showNotices = false;    // leave the plug-in's boxes on screen rather than dismiss them
  bool dateGiven = false;      // false: the sky starts at the system clock's now
  sky::Instant date;
  sky::Site site;              // Greenwich unless given
};
