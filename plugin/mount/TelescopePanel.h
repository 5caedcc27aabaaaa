// Module TelescopePanel: the modeless window of the mount's state and hand controls
// (nudges at a chosen rate, stop, park, tracking). It runs on the host's thread, its
// messages dispatched by the host's own loop; it reads and commands the mount through
// the mount layer only, and the steps tell it what happened to the connection.
#pragma once

#include <windows.h>

#include "Mount.h"

// Where the site of the altitudes and of the horizon limit comes from.
enum SiteSource : unsigned char {
  kSiteUnknown,    // none: no Set Location, none saved, and the mount gives none (or 0° N 0° E)
  kSiteFromHost,   // the host's Set Location of this session
  kSiteSaved,      // the last Set Location, kept in the settings
  kSiteFromMount,  // the mount's own
};

// The optional extras of Open that the mount does not take, as bits.
enum SkippedExtra : unsigned char { kSkippedDate = 1, kSkippedSite = 2 };

// What the panel shows beside the mount's own status, worked out by the steps.
struct PanelReport {
  unsigned char fOpen;  // the connection is open
  unsigned char fLost;  // it was lost rather than closed
  unsigned char fHasPlace;
  double fRightAscension;  // J2000, radians
  double fDeclination;
  double fDateRightAscension;  // apparent of date
  double fDateDeclination;
  unsigned char fHasHorizon;  // a site is known
  double fAzimuth;            // from north through east
  double fAltitude;
  unsigned char fHasTarget;   // the last slew's J2000 target
  double fTargetRightAscension;
  double fTargetDeclination;
  double fToGo;  // radians from the place to the target
  SiteSource fSiteSource;
  unsigned char fMountSiteZero;  // the mount reports 0° N 0° E, which is taken for no site
  double fSiteLatitude;          // radians, when fSiteSource is not kSiteUnknown
  double fSiteLongitude;         // east positive
  unsigned char fSkipped;        // SkippedExtra bits
};

// ---- Defined by the steps
// The mount while its connection is open, else null.
const MountClient* PanelMount();
void ReportForPanel(PanelReport* outReport);
// The panel's commands, through the layer's gates: each is sent only when the mount
// says it can, else the layer's notice says why not; false when nothing was sent.
void MountAbort();  // the goto and the target forgotten
bool MountPark(bool inPark);
bool MountSetTracking(bool inOn);
bool MountSetTrackRate(int inRate);
bool MountMoveAxis(MountAxis inAxis, int inDirection, int inRate);
// A place typed into the panel, radians: RA and Dec of J2000 or of date, or altitude
// and azimuth at the site now.
enum PlaceFrame : unsigned char { kPlaceJ2000, kPlaceOfDate, kPlaceAltAz };
// Slews there as the host's Slew does, its J2000 place through the same horizon limit
// and the same crossing to the mount's frame; a refusal there is the same notice. Null
// then, else why the place cannot be worked out (UTF-8).
const char* MountGoTo(PlaceFrame inFrame, double inFirst, double inSecond);

// ---- The panel
// Creates the panel (owned by the host's front window) or brings it forward.
void ShowTelescopePanel();
// On the host's idle calls: the texts at most a few times a second.
void RefreshTelescopePanel();
// Every held nudge is stopped on the mount.
void StopPanelMotion();
// The connection is gone: held nudges are forgotten (nothing can be sent) and the
// state line says so at once.
void PanelConnectionLost();
// The nudge held on inAxis is let go, as if released (the horizon limit ends it).
void StopPanelAxis(MountAxis inAxis);
void DestroyTelescopePanel();
