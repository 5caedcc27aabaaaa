// What plays a session's commands against the engine and keeps the transcript: the
// window view plays a session through it and notes its own steps in the same
// transcript.
#pragma once

#include <cstdio>

#include "SessionScript.h"

class CommandPlayer {
 public:
  virtual ~CommandPlayer() = default;
  // Runs one command. Not kExitOk only when a reload failed or the plug-in faulted.
  virtual int Run(const SessionCommand& command) = 0;
  virtual FILE* transcript() = 0;
};
