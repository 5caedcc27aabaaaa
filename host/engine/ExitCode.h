// The reference host's exit codes. The engine gives most of them (a plug-in that does
// not load, declines, crashes or hangs), the session and the command line the rest.
#pragma once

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
