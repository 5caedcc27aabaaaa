// Module IndiSettings: where the INDI telescope is, kept in TelescopeINDI.ini beside
// the plug-in, and the dialog that edits it. No secret is stored.
#pragma once

#include <windows.h>

struct IndiSettings {
  char fHost[256];
  long fPort;
  char fDevice[64];        // empty: the server's first telescope
  double fFieldOfView;     // radians; 0 when unset (the mount's own, or the default)
};

// Defaults (localhost, 7624, first telescope, unset field) for anything missing or bad.
void LoadIndiSettings(IndiSettings* outSettings);
// False when the file cannot be written.
bool SaveIndiSettings(const IndiSettings* inSettings);

// Reads the dialog's texts into outSettings; on a bad value, returns the message
// that says which, and outSettings is not to be used.
const char* CheckIndiSettings(const char* inHost, const char* inPort, const char* inDevice,
                              const char* inFieldDegrees, IndiSettings* outSettings);

// The telescopes of a server, at most inCapacity names, for the dialog's list: those
// of the open connection, or, with inMayAsk and no connection open, those the server
// at inHost:inPort names within a bounded wait. Zero with the reason when none.
typedef int (*TelescopeLister)(const char* inHost, long inPort, bool inMayAsk, const char** outNames, int inCapacity,
                               char* outReason, int inReasonSize);

// The modal dialog over the window with the focus. Its list starts with what
// inLister knows without asking; its Find button asks. True when saved.
bool EditIndiSettings(TelescopeLister inLister, double inFieldOfView);
