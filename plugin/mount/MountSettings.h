// Module MountSettings: which protocol reaches the mount and where it is, and the
// dialog that edits it. Kept in the user's %APPDATA%\<product>\<own name>.ini over
// the installer's defaults in <own name>.ini beside the plug-in (TelescopeMount.ini
// for TelescopeMount.plug). No secret is stored.
#pragma once

#include <windows.h>

enum MountProtocol : unsigned char { kProtocolIndi, kProtocolAlpaca, kProtocolAscom };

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

  // Alpaca: the [Alpaca] section.
  char fAlpacaHost[256];
  long fAlpacaPort;
  long fAlpacaDevice;       // the telescope's device number on that server
  long fDiscoveryPort;
  char fDiscoveryAddress[16];  // where Find sends the probe; not in the dialog

  // ASCOM (COM drivers): the [ASCOM] section.
  char fAscomProgId[128];      // the driver's ProgID, "Maker.Telescope"
  double fAscomCallSeconds;    // a call that has not returned by then gives the driver up
  double fAscomSlewSeconds;    // the same for a synchronous slew, and a slew's end
  // Set by LoadMountSettings: the saved values it could not use, each replaced by its
  // default ("Port=\"abc\""), for a notice; empty when all were good.
  char fReplaced[256];
};

// Defaults (localhost, 7624, first telescope, unset field) for anything missing or bad.
void LoadMountSettings(MountSettings* outSettings);
// The keys of the file, as a set.
enum : unsigned {
  kKeyProtocol = 1, kKeyHost = 2, kKeyPort = 4, kKeyDevice = 8, kKeyFieldOfView = 16,                   // [Server]
  kKeyHorizonLimit = 32, kKeyShowPanel = 64, kKeySendClockAndSite = 128,                                // [Mount]
  kKeyAlpacaHost = 256, kKeyAlpacaPort = 512, kKeyAlpacaDevice = 1024, kKeyDiscoveryPort = 2048,        // [Alpaca]
};
// Writes the keys in inKeys into the user's file (and no others, so that the rest
// keeps following the installer's defaults). False when it cannot be written.
bool SaveMountSettings(const MountSettings* inSettings, unsigned inKeys);
// The user's settings file (empty when the user's folder is unknown).
const wchar_t* MountSettingsFile();

// Reads the dialog's texts into outSettings; on a bad value, returns the message
// that says which, and outSettings is not to be used.
const char* CheckMountSettings(const char* inHost, const char* inPort, const char* inDevice,
                              const char* inFieldDegrees, MountSettings* outSettings);

// The dialog's horizon limit in degrees (empty is 0); on a bad value the message.
const char* CheckHorizonLimit(const char* inDegrees, double* outLimit);

// Keeps the host's last Set Location in the user's file (the other keys as they are).
bool SaveMountSite(double inLatitude, double inLongitude, double inElevationMetres);

// The Alpaca fields of the dialog into ioSettings; on a bad value, the message.
const char* CheckAlpacaSettings(const char* inHost, const char* inPort, const char* inDevice,
                                const char* inDiscoveryPort, MountSettings* ioSettings);

// An Alpaca telescope as the dialog lists it, "Name [host:port #number]", and back.
const int kTelescopeEntryBytes = 160;
void TelescopeEntryText(const char* inName, const char* inHost, long inPort, long inNumber, char* outEntry);
bool ParseTelescopeEntry(const char* inEntry, MountSettings* ioSettings);

// The telescopes of a server for the dialog's list (MountClient::fListTelescopes).
typedef int (*TelescopeLister)(const MountSettings& inSettings, bool inMayAsk, const char** outNames, int inCapacity,
                               char* outReason, int inReasonSize);

// The modal dialog over the window with the focus. Its list starts with what
// inLister knows without asking; its Find button asks. True when saved.
bool EditMountSettings(TelescopeLister inLister, double inFieldOfView);
