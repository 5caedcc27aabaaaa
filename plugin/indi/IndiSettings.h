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
void SaveIndiSettings(const IndiSettings* inSettings);

// Reads the dialog's texts into outSettings; on a bad value, returns the message
// that says which, and outSettings is not to be used.
const char* CheckIndiSettings(const char* inHost, const char* inPort, const char* inDevice,
                              const char* inFieldDegrees, IndiSettings* outSettings);

// The modal dialog over the window with the focus; the device list holds
// inDevices (inDeviceCount names). True when saved.
bool EditIndiSettings(const char* const* inDevices, int inDeviceCount, double inFieldOfView);
