// What plays a session's commands against the engine and keeps the transcript: the
// window view plays a session through it and has it note the view's own steps in the
// same transcript.
#pragma once

#include <string>

#include "SessionScript.h"

class CommandPlayer {
 public:
  virtual ~CommandPlayer() = default;
  // Runs one command. Not kExitOk only when a reload failed or the plug-in faulted.
  virtual int Run(const SessionCommand& command) = 0;
  // One line of the transcript (without its line end), written out at once.
  virtual void Note(const std::string& line) = 0;
};
