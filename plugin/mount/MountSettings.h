// Module MountSettings: which protocol reaches the mount and where it is, kept in
// TelescopeMount.ini beside the plug-in, and the dialog that edits it. No secret is
// stored.
#pragma once

#include <windows.h>

enum MountProtocol : unsigned char { kProtocolIndi, kProtocolAlpaca };

struct MountSettings {
  MountProtocol fProtocol;  // [Server] Protocol=INDI or Alpaca; a file without it means INDI
  // INDI: the [Server] section.
  char fHost[256];
  long fPort;
  char fDevice[64];        // empty: the server's first telescope
  double fFieldOfView;     // radians; 0 when unset (the mount's own, or the default)
  // The [Mount] section: what Open does, the horizon limit, the host's last site.
  double fHorizonLimit;              // radians; a slew below it is refused (default 0)
  unsigned char fShowPanel;          // Open shows the telescope panel (default 1)
  unsigned char fSendClockAndSite;   // Open sends the computer's UTC and the last site (default 1)
  unsigned char fHasSite;            // a site has been kept from a Set Location
  double fSiteLatitude;              // radians
  double fSiteLongitude;             // radians, east positive
  double fSiteElevationMetres;
  // Set by LoadMountSettings: the saved values it could not use, each replaced by its
  // default ("Port=\"abc\""), for a notice; empty when all were good.
  char fReplaced[256];
};

// Defaults (localhost, 7624, first telescope, unset field) for anything missing or bad.
void LoadMountSettings(MountSettings* outSettings);
// False when the file cannot be written.
bool SaveMountSettings(const MountSettings* inSettings);

// Reads the dialog's texts into outSettings; on a bad value, returns the message
// that says which, and outSettings is not to be used.
const char* CheckMountSettings(const char* inHost, const char* inPort, const char* inDevice,
                              const char* inFieldDegrees, MountSettings* outSettings);

// The dialog's horizon limit in degrees (empty is 0); on a bad value the message.
const char* CheckHorizonLimit(const char* inDegrees, double* outLimit);

// Keeps the host's last Set Location in the file (the other keys as they are).
bool SaveMountSite(double inLatitude, double inLongitude, double inElevationMetres);

// The telescopes of a server for the dialog's list (MountClient::fListTelescopes).
typedef int (*TelescopeLister)(const MountSettings& inSettings, bool inMayAsk, const char** outNames, int inCapacity,
                               char* outReason, int inReasonSize);

// The modal dialog over the window with the focus. Its list starts with what
// inLister knows without asking; its Find button asks. True when saved.
bool EditMountSettings(TelescopeLister inLister, double inFieldOfView);
