// Interactive input: whole lines of any length as UTF-8, from a console (read as
// UTF-16) or a pipe or file (bytes as they come), and Ctrl-C as a request to end
// the session in order rather than an end of the process.
#pragma once

#include <string>

class InputLines {
 public:
  InputLines();
  // The next line without its line end; false at the end of the input, or at a line
  // that starts with Ctrl-D (0x04) or Ctrl-Z (0x1A).
  bool Next(std::string* line);

 private:
  bool Ready();
  bool Fill();
  void* handle_;
  bool console_;
  std::string pending_;
  bool ended_ = false;
};

// Installs the Ctrl-C handler: from then on Ctrl-C (and Ctrl-Break) only sets the
// flag that Interrupted reads, and the session ends at its next step.
void CatchInterrupts();
bool Interrupted();
// Sleeps for milliseconds, or less when Ctrl-C comes first; false then.
bool PauseUnlessInterrupted(unsigned long milliseconds);
