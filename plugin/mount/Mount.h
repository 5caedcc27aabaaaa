// Module Mount: one mount as the steps, the indicator and the panel see it, whatever
// protocol reaches it. Each protocol client (indi/, alpaca/) fills one MountClient
// table, its id, name, settings and dialog page included; MountClients.cpp lists them,
// and the settings choose one when Open reads them. Nothing outside a client's folder
// knows its wire format or its section of the settings. What the mount may be asked
// (the capability gates) and the words of what it refused or cannot do are the
// layer's, the same on every protocol: a client is asked only what its mount says it
// can do, and tells what was refused (MountFault) in the mount's own words.
//
// Everything runs on the host's thread. Start begins a connection without waiting;
// AdvanceOpen, Poll and every command read what has arrived and never block; only
// Wait, called by Open's loop, sleeps on the link.
//
// The network clients (INDI, Alpaca) need no thread: a socket can be asked whether
// bytes have come, so the host's idle calls are their beat. A COM driver (ASCOM) has no
// such question: each call returns only when the driver is done, which for a serial
// link or a synchronous slew takes seconds, and a driver that hangs never returns. Its
// client calls on a worker thread of its own, in an apartment of its own (the host's
// thread keeps whatever apartment the host gave it, and a proxy's modal wait never
// runs the host's windows), and the host's calls only hand it requests and take its
// results.
#pragma once

#include "MountSettings.h"
#include "Text.h"

// The frame of the places a mount takes and reports. J2000 is the host's own.
enum MountFrame : unsigned char { kFrameOfDate, kFrameJ2000, kFrameJ2050, kFrameB1950 };

enum OpenStep : unsigned char { kOpenPending, kOpenDone, kOpenFailed };

// What the mount declares it can do, known once it is open.
struct MountCapabilities {
  unsigned char fCanSync;
  unsigned char fCanPark;
  unsigned char fCanSetTracking;
  unsigned char fCanMoveAxis;
  // A slew returns at once and its end is polled; without it the client's slew is a
  // call that lasts the slew (the layer sends it all the same: a slew is a slew).
  unsigned char fCanSlewAsync;
};

const int kMountReasonBytes = 256;

// The mount's last report.
struct MountStatus {
  unsigned char fHasPlace;
  double fRightAscension;  // radians, in fFrame
  double fDeclination;
  MountFrame fFrame;
  unsigned char fSlewing;
  unsigned char fTracking;
  // Parked only once the mount is at its park; driving there it is parking.
  unsigned char fParked;
  unsigned char fParking;
  double fFocalLengthMillimetres;  // 0 when the mount does not say
  char fMessage[kMountReasonBytes];  // what the device said with its park state, may be empty
  // The tracking rate in use, an index of fTrackRateName; -1 when the mount does not say.
  signed char fTrackRate;
  // The site the mount holds (its own, or the last one sent); fHasSite 0 when it gives none.
  unsigned char fHasSite;
  double fSiteLatitude;   // radians
  double fSiteLongitude;  // radians, east positive
  double fSiteElevationMetres;
};

// What a poll found that the user must hear of; the steps say it in one notice.
enum MountFault : unsigned char {
  kFaultNone,
  kFaultLinkLost,     // the connection broke; the client has closed it
  kFaultDeviceGone,   // the device went away or reports itself disconnected; closed
  kFaultMoveRefused,  // the mount refused or failed the last move; still open
  kFaultCommand,      // a command was refused; still open
  kFaultDateRefused,  // the mount refused the date it was sent; still open
  kFaultSiteRefused,  // the mount refused the site it was sent; still open
  // The mount has no way to take a date or a site (it does not implement it): an
  // optional extra skipped, not a refusal; still open.
  kFaultDateNotTaken,
  kFaultSiteNotTaken,
  kFaultNotice,       // fReason is a whole notice of the client's; still open
};

struct MountNews {
  MountFault fFault;
  unsigned char fPlaceChanged;
  char fReason[kMountReasonBytes];  // the peer's words where it gave any
};

enum MountAxis : unsigned char { kAxisNorthSouth, kAxisEastWest };

struct MountPage;

struct MountClient {
  // ---- Which: [Server] Protocol= takes fId; the dialog lists fDisplayName.
  const char* fId;
  const char* fDisplayName;

  // ---- Its settings: its own section of the file and its page of the dialog. Each
  // hook takes the client's own part of MountSettings (ClientSettingsOf), which is
  // the client's own layout in at most kClientSettingsBytes.
  void (*fDefaultSettings)(void* outOwn);
  // Reads its section over the defaults; each bad value is replaced by its default
  // and named in ioReplaced (NoteReplaced).
  void (*fLoadSettings)(void* ioOwn, BoundedText* ioReplaced);
  // Writes the keys in inKeys (the client's own bits, as its page names them).
  bool (*fSaveSettings)(const void* inOwn, unsigned inKeys);
  const MountPage* fPage;

  // ---- Connection
  // False with the reason when the connection cannot even be started.
  bool (*fStart)(const MountSettings& inSettings, char* outReason, int inReasonSize);
  OpenStep (*fAdvanceOpen)(char* outReason, int inReasonSize);
  void (*fWait)(long inMilliseconds);
  void (*fClose)();
  // Unloaded while open, under the loader lock: the link is dropped and nothing sent.
  void (*fAbandon)();
  // Reads at most inMaxBytes of what has arrived; outNews says what the user must hear.
  void (*fPoll)(long inMaxBytes, MountNews* outNews);

  // ---- Who: for notices, the indicator's label, the dialog
  // "the telescope "X" on the INDI server host:port"
  void (*fDescribe)(BoundedText* ioText);
  const char* (*fLabel)();
  // The telescopes of a server at most inCapacity names, for the dialog: those of the
  // open connection, or, with inMayAsk and none open, those the server at
  // inSettings's place names within a bounded wait. Zero with the reason when none.
  int (*fListTelescopes)(const MountSettings& inSettings, bool inMayAsk, const char** outNames, int inCapacity,
                         char* outReason, int inReasonSize);

  // ---- State
  const MountStatus& (*fStatus)();
  const MountCapabilities& (*fCapabilities)();

  // ---- Commands: each queues what it sends (MountQueue: Stop and a nudge's release,
  // fMoveAxis with direction 0, before all else; nothing dropped) and returns at once. Places in the
  // mount's frame (fStatus().fFrame), radians. A slew ends tracking the target; a
  // synch leaves the mount tracking.
  bool (*fSlew)(double inRightAscension, double inDeclination);
  bool (*fSync)(double inRightAscension, double inDeclination);
  void (*fAbort)();
  void (*fSetTime)(double inUtcJulianDate, double inOffsetHours);
  // Latitude and longitude (east positive) in radians, elevation in metres.
  void (*fSetSite)(double inLatitude, double inLongitude, double inElevationMetres);
  bool (*fPark)(bool inPark);
  bool (*fSetTracking)(bool inOn);
  // The rates a nudge may take, slowest first, by name ("1x", "Centering"...).
  int (*fRateCount)();
  const char* (*fRateName)(int inRate);
  // inDirection +1 moves north or east, -1 south or west, 0 stops the axis. The rate
  // is an index of fRateName; a stop needs none.
  bool (*fMoveAxis)(MountAxis inAxis, int inDirection, int inRate);
  // The tracking rates the mount offers, in its order, by a plain name ("Sidereal",
  // "Lunar", "Solar", "King", "Custom"); none when it has no choice. fSetTrackRate
  // takes an index and leaves tracking on or off as it was.
  int (*fTrackRateCount)();
  const char* (*fTrackRateName)(int inRate);
  bool (*fSetTrackRate)(int inRate);
};

