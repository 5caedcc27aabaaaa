// Module MountSettings: the mount's own settings, which protocol reaches it and what
// Open does, over each client's own section (its client's folder reads and writes
// those). Kept by MountStore in the user's file over the installer's defaults.
#pragma once

#include "MountStore.h"

struct BoundedText;
struct MountClient;

// Each client's own settings, in the client's own layout (ClientSettingsOf).
const int kClientSettingsBytes = 768;
struct ClientSettings {
  alignas(8) unsigned char fBytes[kClientSettingsBytes];
};
const int kMaxClients = 4;

const int kFieldCircles = 3;

struct MountSettings {
  // [Server] Protocol=, one of the clients' ids; a file without it means the list's first.
  const MountClient* fClient;
  double fFieldOfView;     // [Server] FieldOfViewDegrees, radians; 0 when unset (the mount's own, or the default)
  // The [Mount] section: what Open does, the horizon limit, the host's last site.
  double fHorizonLimit;              // radians; a slew below it is refused (default 0)
  unsigned char fShowPanel;          // Open shows the telescope panel (default 1)
  unsigned char fSendClockAndSite;   // Open sends the computer's UTC and the last site (default 1)
  unsigned char fNightMode;          // the plug-in's windows in dim red on black (default 0)
  // A nudge's sense on the wire turned round, by MountAxis (ReverseNorthSouth,
  // ReverseEastWest, default 0): for a mount or a server that moves its axis the other
  // way from the one the interface names.
  unsigned char fReverse[2];
  unsigned char fHasSite;            // a site has been kept from a Set Location
  double fSiteLatitude;              // radians
  double fSiteLongitude;             // radians, east positive
  double fSiteElevationMetres;
  // The reticle beside the field: a cross-hair across it (CrossHair, default 0) and up
  // to kFieldCircles more circles (FieldCircleNArcminutes, each with FieldCircleNLabel),
  // a diameter of 0 for none.
  unsigned char fCrossHair;
  double fCircleDiameters[kFieldCircles];  // radians
  char fCircleLabels[kFieldCircles][64];   // UTF-8
  // Each client's section, at its index in the list.
  ClientSettings fOwn[kMaxClients];
  // Set by LoadMountSettings: the saved values it could not use, each replaced by its
  // default ("Port=\"abc\""), for a notice; empty when all were good.
  char fReplaced[256];
};

// Every section read; defaults for anything missing or bad.
void LoadMountSettings(MountSettings* outSettings);

// The mount's own keys, as a set; a client's keys are its own bits.
enum : unsigned {
  kKeyProtocol = 1, kKeyFieldOfView = 2,                                  // [Server]
  kKeyHorizonLimit = 4, kKeyShowPanel = 8, kKeySendClockAndSite = 16,     // [Mount]
  kKeyReticle = 32,  // [Mount] CrossHair and the field circles, all together
  kKeyNightMode = 64,
  kKeyReverseNorthSouth = 128, kKeyReverseEastWest = 256,  // [Mount]
};
// The keys to save: the mount's and each client's, at its index in the list.
struct MountKeys {
  unsigned fMount;
  unsigned fClient[kMaxClients];
};
// Writes the keys in inKeys into the user's file (and no others, so that the rest
// keeps following the installer's defaults). False when it cannot be written.
bool SaveMountSettings(const MountSettings* inSettings, const MountKeys& inKeys);

// Keeps the host's last Set Location in the user's file (the other keys as they are).
bool SaveMountSite(double inLatitude, double inLongitude, double inElevationMetres);

// The dialog's horizon limit in degrees (empty is 0); on a bad value the message.
const char* CheckHorizonLimit(const char* inDegrees, double* outLimit);
// The dialog's field of view in degrees (empty is unset, 0); on a bad value the message.
const char* CheckFieldOfView(const char* inDegrees, double* outFieldOfView);
// A field circle's diameter in arcminutes (empty is none, 0); on a bad value the message.
const char* CheckFieldCircle(const char* inArcminutes, double* outDiameter);
// A field circle's diameter as the dialog and the file show it, arcminutes; empty for none.
void FieldCircleText(double inDiameter, BoundedText* outText);
// The field of view as the dialog and the file show it, degrees; empty when unset.
void FieldOfViewText(double inFieldOfView, BoundedText* outText);

// ---- For the clients' sections

// A host name or address: no white space or characters that no name holds. The
// message when bad, else null and *outHost past the leading spaces.
const char* CheckServerHost(const char* inHost, const char** outHost);
// A whole number from inLowest to inHighest, spaces around it allowed.
bool ParseWholeNumber(const char* inText, long inLowest, long inHighest, long* outValue);
// A section's keys, each with its bit, and those of inSet written (WriteKeys).
struct KeyOfSet {
  unsigned fKey;
  KeyValue fValue;
};
bool WriteKeysOfSet(const KeyOfSet* inKeys, int inCount, unsigned inSet);
// For the notice on Open: KEY="value", after those before it.
void NoteReplaced(BoundedText* ioReplaced, const char* inKey, const char* inValue);
