// The ASCOM Alpaca client behind the mount layer: each mount command becomes an HTTP
// request to one telescope device of an Alpaca server, and the device's state is
// read back by polling on the host's idle calls. One request is in flight at a time
// on one kept-alive connection; what waits is in the layer's queue (MountQueue),
// which cannot overflow. Stop and a nudge's release go at once: on that connection
// when it is free, else on a second one, so that a slow request never holds them.
// Every answer is checked (HTTP status, JSON, ClientTransactionID, ErrorNumber, the
// value's type and range) and every failure becomes one piece of news for the steps.
#include <math.h>

#include "AlpacaDiscovery.h"
#include "Angles.h"
#include "AlpacaHttp.h"
#include "Controller.h"
#include "MountClients.h"
#include "MountQueue.h"
#include "RateSteps.h"
#include "AlpacaClient.h"
#include "TcpLink.h"
#include "cJSON.h"
#include "erfa.h"

namespace {

const double kRequestSeconds = 4.0;      // per request, once sent
const double kOpenRequestSeconds = 5.0;  // per request while opening
const double kOpenWaitSeconds = 5.0;     // for the device to read connected after our PUT
const double kFarewellSeconds = 1.0;     // Close waits at most this for Connected=False's answer
const double kResolveSeconds = 5.0;      // for the host's name, at Open
// A device may answer Connected=False before it has disconnected (a bridge that passes
// it on and answers at once), and read connected for a while after.
const double kFarewellSettleSeconds = 5.0;
// A synchronous slew answers when it has ended: its limit is the time its distance
// takes at the mount's fastest axis rate (or this, when it gives none), twice, and this settling.
const double kAssumedSlewDegreesPerSecond = 1.0;
const double kSlewSettleSeconds = 10.0;
// A status cycle starts at most this often while the mount moves (a slew, a park, a
// nudge, a command just sent), else at most every kSettledPollSeconds: each request is
// a few round trips to the Wine server, and a mount that only tracks changes nothing
// that a look twice a second misses.
const double kPollSeconds = 0.25;
const double kSettledPollSeconds = 0.5;
const double kCommandWatchSeconds = 2.0;  // after a command, its effect is watched closely
const double kConnectedRecheckSeconds = 0.1;
const long kOpenReadBytes = 256 * 1024;
const double kOnTargetRadians = 60.0 * kRadiansPerArcsecond;  // a goto without a slewing report ends this near
const long kErrorNotImplemented = 0x400;
const long kErrorNotConnected = 0x407;
const int kMaxRates = 8;
const int kMaxRanges = 16;
const int kQueueSlots = 48;  // more than the client's keys: Open's reads, a poll's, each command's
const int kMaxFaults = 4;
const int kMaxFollowUps = 4;

// What a reply's Value is for.
enum Reply : unsigned char {
  kReplyNone,
  kReplyConnected,
  kReplyInterfaceVersion,
  kReplyFrame,
  kReplyCanSync,
  kReplyCanSlewAsync,
  kReplyCanPark,
  kReplyCanSetTracking,
  kReplyCanMovePrimary,
  kReplyCanMoveSecondary,
  kReplyAxisRates,
  kReplyName,
  kReplyFocalLength,
  kReplyRightAscension,
  kReplyDeclination,
  kReplySlewing,
  kReplyTracking,
  kReplyAtPark,
  kReplyDeviceState,
  kReplyTrackingRates,
  kReplyTrackingRate,
  kReplySiteLatitude,
  kReplySiteLongitude,
  kReplySiteElevation,
  kReplyCount,
};

// What a failure means.
enum Purpose : unsigned char {
  kForOpen,          // Open fails with it
  kForOpenOptional,  // a member the mount may lack: its default stays
  kForCapability,    // read again once; then unknown, and what needs it is refused
  kForPoll,          // one notice, until the read succeeds again
  kForCommand,       // a refused command
  kForDate,          // the date refused
  kForSite,          // the site refused
  kForMove,          // a refused move: the goto ends
};

struct Request {
  unsigned char fPut;
  unsigned char fAttempt;  // a capability read that failed once goes again
  const char* fMember;
  long fWhich;      // the axis of an axis's member, else 0
  char fForm[192];  // without ClientID and ClientTransactionID
  Reply fReply;
  Purpose fPurpose;
  double fLimit;  // seconds the server has to answer, once sent
};

// What a PUT does beyond setting a value: whether sending it twice differs from
// sending it once (it is then never sent again on its own), and whether it starts a
// motion, which a Stop or a nudge's release that went past it must follow.
struct PutTraits {
  const char* fMember;
  unsigned char fOnceOnly;
  unsigned char fMoves;
};
const PutTraits kPutTraits[] = {
    {"slewtocoordinatesasync", 1, 1}, {"slewtocoordinates", 1, 1}, {"synctocoordinates", 1, 0},
    {"park", 1, 1},  {"unpark", 1, 0}, {"utcdate", 1, 0}, {"moveaxis", 0, 1},
};

const PutTraits* TraitsOf(const Request& inRequest) {
  if (!inRequest.fPut) return nullptr;
  for (const PutTraits& traits : kPutTraits) {
    if (SameText(traits.fMember, inRequest.fMember)) return &traits;
  }
  return nullptr;
}
bool OnceOnly(const Request& inRequest) { return TraitsOf(inRequest) && TraitsOf(inRequest)->fOnceOnly; }
bool Moves(const Request& inRequest) { return TraitsOf(inRequest) && TraitsOf(inRequest)->fMoves; }

// One HTTP connection and the request in flight on it.
struct Channel {
  TcpLink fLink;
  Request fInFlight;
  unsigned char fBusy;
  unsigned char fRetried;
  unsigned char fReused;  // the request went on a connection that had carried one before
  double fSentAt;
  unsigned long fTransaction;  // the in-flight request's ClientTransactionID
  HttpResponse fResponse;
};

struct Fault {
  MountFault fKind;
  char fReason[kMountReasonBytes];
};

struct Device {
  unsigned char fConnected;
  long fInterfaceVersion;
  MountFrame fFrame;
  MountCapabilities fCan;
  unsigned char fCanMovePrimary;
  unsigned char fCanMoveSecondary;
  unsigned char fUseDeviceState;
  char fName[64];
  double fFocalLengthMillimetres;
  double fRightAscension;  // radians, in fFrame
  double fDeclination;
  unsigned char fHasRightAscension;
  unsigned char fHasDeclination;
  unsigned char fSlewing;
  unsigned char fTracking;
  unsigned char fParked;       // atpark
  unsigned char fParkAsked;    // park sent, atpark not yet seen with the mount still
  int fRateCount;
  double fRates[kMaxRates];  // degrees per second, slowest first
  char fRateNames[kMaxRates][32];
  int fTrackRateCount;
  unsigned char fTrackRates[kMaxRates];  // DriveRates: 0 sidereal, 1 lunar, 2 solar, 3 King
  signed char fTrackRate;                // an index of fTrackRates; -1 when not known
  unsigned char fHasSite;                // all three read or sent
  unsigned char fSiteParts;              // bits: latitude, longitude, elevation
  double fSiteLatitude;                  // radians
  double fSiteLongitude;
  double fSiteElevationMetres;
};

const char* const kDriveRateNames[] = {"Sidereal", "Lunar", "Solar", "King"};

// A goto in progress: its end is the mount's slewing report going off, or, for a
// mount that never reports slewing, its place reaching the target.
struct Goto {
  unsigned char fActive;
  unsigned char fSawSlewing;
  double fRightAscension;
  double fDeclination;
};

typedef MountQueue<Request, kQueueSlots> RequestQueue;

// gMain carries every request in turn; gSide an urgent one while gMain waits on another.
Channel gMain = {TCP_LINK_CLOSED, {}, 0, 0, 0, 0.0, 0, {}};
Channel gSide = {TCP_LINK_CLOSED, {}, 0, 0, 0, 0.0, 0, {}};
char gHost[256];
unsigned long gAddress = 0;  // gHost's, resolved once at Open
TcpResolver gResolver;
unsigned char gResolving = 0;
double gResolveStart = 0.0;
long gPort = 0;
long gDeviceNumber = 0;
unsigned long gClientId = 0;
unsigned long gTransaction = 0;
unsigned char gServerCloses = 0;  // the server has closed a kept-alive connection unannounced

RequestQueue gQueue;
// Urgent requests that went on gSide past a motion in flight on gMain: sent again
// once it is answered, so that the motion cannot outlast its Stop.
RequestQueue::Entry gFollowUps[kMaxFollowUps];
int gFollowUpCount = 0;

Fault gFaults[kMaxFaults];
int gFaultCount = 0;
// The poll that fails: said once, until that member reads again.
const char* gFailingPoll = nullptr;

Device gDevice;
Goto gGoto;
unsigned char gOpen = 0;
unsigned char gOpening = 0;
unsigned char gAskedConnect = 0;
unsigned char gConnectedReads = 0;  // true readings in a row after our PUT
unsigned char gWeConnected = 0;
unsigned char gPlaceChanged = 0;
double gAskAgainAt = 0.0;  // when Open reads Connected again; 0: not waiting
double gConnectAskedAt = 0.0;
// When this load's last Close said Connected=False to the device Open reads; 0: none since.
double gFarewellAt = 0.0;
// What could not be read at Open, by Reply, with the reason; what needs it is refused.
unsigned long gUnread = 0;
char gUnreadWhy[kReplyCount][kMountReasonBytes];
double gLastCycle = -1.0;
double gLastPutAt = -1.0;
unsigned char gAxesMoving = 0;  // bits by MountAxis: a nudge sent and not stopped
char gOpenFailure[kMountReasonBytes];

MountStatus gStatus;

// ---- Faults --------------------------------------------------------------------------------

void AddFault(MountFault inKind, const char* inReason) {
  // The oldest faults are kept and later ones dropped. Poll hands them out from the front, one per
  // call.
  if (gFaultCount == kMaxFaults) return;  // the user has enough to read
  gFaults[gFaultCount].fKind = inKind;
  CopyBounded(gFaults[gFaultCount].fReason, inReason, kMountReasonBytes);
  ++gFaultCount;
}

// "<member>: <why>"
void MemberReason(const char* inMember, const char* inWhy, char* outReason) {
  BoundedText text;
  TextClear(&text);
  TextAppend(&text, inMember);
  TextAppend(&text, ": ");
  TextAppend(&text, inWhy);
  CopyBounded(outReason, text.fText, kMountReasonBytes);
}

// ---- The queue and the wire -------------------------------------------------------------------

void ForgetRequests() {
  gQueue.Clear();
  gMain.fBusy = gSide.fBusy = 0;
  gFollowUpCount = 0;
}

void Forget() {
  ForgetRequests();
  gAxesMoving = 0;
  gOpen = 0;
  gOpening = 0;
  gWeConnected = 0;
  gGoto.fActive = 0;
}

Request MakeRequest(bool inPut, const char* inMember, const char* inForm, Reply inReply, Purpose inPurpose,
                    long inWhich = 0) {
  Request request = {};
  request.fPut = inPut;
  request.fMember = inMember;
  request.fWhich = inWhich;
  CopyBounded(request.fForm, inForm, sizeof request.fForm);
  request.fReply = inReply;
  request.fPurpose = inPurpose;
  request.fLimit = gOpening ? kOpenRequestSeconds : kRequestSeconds;
  return request;
}

bool Queue(QueueClass inClass, const Request& inRequest) {
  if (gQueue.Push(inClass, QueueKey{inRequest.fMember, inRequest.fWhich}, inRequest)) return true;
  char reason[kMountReasonBytes];
  MemberReason(inRequest.fMember, "not sent: the client's queue is full", reason);
  AddFault(kFaultCommand, reason);
  return false;
}

void Read(const char* inMember, Reply inReply, Purpose inPurpose, const char* inForm = "", long inWhich = 0) {
  Queue(kQueueRead, MakeRequest(false, inMember, inForm, inReply, inPurpose, inWhich));
}

bool TakeBytes(void* ioContext, const char* inData, int inLength, char* outReason, int inReasonSize) {
  Channel& channel = *static_cast<Channel*>(ioContext);
  if (!channel.fBusy) {
    int stray = 0;
    while (stray < inLength && (inData[stray] == '\r' || inData[stray] == '\n')) ++stray;
    if (stray == inLength) return true;  // line ends after a reply
    CopyBounded(outReason, "the server sent bytes that no request asked for", inReasonSize);
    return false;
  }
  if (HttpFeed(&channel.fResponse, inData, inLength)) return true;
  CopyBounded(outReason, channel.fResponse.fFault, inReasonSize);
  return false;
}

// The link is down or broken: Open fails, an open mount is closed.
void LinkLost(const char* inReason) {
  TcpClose(&gMain.fLink);
  TcpClose(&gSide.fLink);
  if (gOpening) {
    CopyBounded(gOpenFailure, inReason, kMountReasonBytes);
  } else if (gOpen) {
    AddFault(kFaultLinkLost, inReason);
  }
  Forget();
}

// Sends ioChannel's fInFlight; false when the connection cannot even be started.
bool Transmit(Channel& ioChannel) {
  char reason[kMountReasonBytes];
  // A PUT that must not go twice goes on a new connection to a server that closes
  // kept-alive ones: on the old one, a close before its answer leaves it unknown.
  if (gServerCloses && OnceOnly(ioChannel.fInFlight)) TcpClose(&ioChannel.fLink);
  ioChannel.fReused = ioChannel.fLink.fState != kLinkClosed;
  if (!ioChannel.fReused &&
      !TcpStartAt(&ioChannel.fLink, gAddress, gPort, TakeBytes, &ioChannel, reason, sizeof reason)) {
    LinkLost(reason);
    return false;
  }
  if (!ioChannel.fReused) TcpReadOnNotice(&ioChannel.fLink);
  BoundedText path;
  TextClear(&path);
  TextAppend(&path, "/api/v1/telescope/");
  TextAppendLong(&path, gDeviceNumber);
  TextAppend(&path, "/");
  TextAppend(&path, ioChannel.fInFlight.fMember);
  BoundedText form;
  TextClear(&form);
  TextAppend(&form, ioChannel.fInFlight.fForm);
  if (ioChannel.fInFlight.fForm[0]) TextAppend(&form, "&");
  TextAppend(&form, "ClientID=");
  TextAppendUnsigned(&form, gClientId);
  TextAppend(&form, "&ClientTransactionID=");
  gTransaction = NextTransactionId(gTransaction);
  ioChannel.fTransaction = gTransaction;
  TextAppendUnsigned(&form, gTransaction);
  BoundedText request;
  HttpRequestText(ioChannel.fInFlight.fPut, path.fText, form.fText, gHost, gPort, &request);
  HttpBegin(&ioChannel.fResponse);
  ioChannel.fBusy = 1;
  ioChannel.fSentAt = ClockSec();
  TcpSend(&ioChannel.fLink, request.fText, request.fLength);
  return true;
}

bool Send(Channel& ioChannel, const Request& inRequest) {
  ioChannel.fInFlight = inRequest;
  ioChannel.fRetried = 0;
  return Transmit(ioChannel);
}

// The channel's request is answered or given up; what went past it on gSide follows it,
// unless a newer command of its key is queued (a nudge pressed again): that one sets
// the axis now, and the repeat would take its place.
void Done(Channel& ioChannel) {
  ioChannel.fBusy = 0;
  if (&ioChannel != &gMain) return;
  for (int i = 0; i < gFollowUpCount; ++i) {
    if (!gQueue.HoldsCommand(gFollowUps[i].fKey)) gQueue.Push(kQueueUrgent, gFollowUps[i].fKey, gFollowUps[i].fPayload);
  }
  gFollowUpCount = 0;
}

// Urgent requests go at once: on gMain when it is free, else on gSide. The others
// wait for gMain.
void Dispatch() {
  while (gQueue.HasUrgent()) {
    Channel* channel = !gMain.fBusy ? &gMain : !gSide.fBusy ? &gSide : nullptr;
    if (!channel) break;
    RequestQueue::Entry entry;
    gQueue.Take(&entry);
    if (channel == &gSide && Moves(gMain.fInFlight) && gFollowUpCount < kMaxFollowUps) gFollowUps[gFollowUpCount++] = entry;
    if (!Send(*channel, entry.fPayload)) return;
  }
  RequestQueue::Entry entry;
  if (!gMain.fBusy && !gQueue.HasUrgent() && gQueue.Take(&entry)) Send(gMain, entry.fPayload);
}

// ---- Replies ----------------------------------------------------------------------------------

void EndGoto() { gGoto.fActive = 0; }

// inNotImplemented: the server says the device does not implement the member, by
// ErrorNumber 0x400 or in the words of an HTTP error.
void RequestFailed(const Request& inRequest, const char* inWhy, long inErrorNumber, bool inNotImplemented = false) {
  char reason[kMountReasonBytes];
  MemberReason(inRequest.fMember, inWhy, reason);
  if (inErrorNumber == kErrorNotConnected && gOpen) {
    TcpClose(&gMain.fLink);
    TcpClose(&gSide.fLink);
    Forget();
    AddFault(kFaultDeviceGone, reason);
    return;
  }
  switch (inRequest.fPurpose) {
    case kForOpen:
      if (gOpening) CopyBounded(gOpenFailure, reason, kMountReasonBytes);
      ForgetRequests();
      break;
    case kForOpenOptional:
      break;
    case kForCapability:
      // A mount that lacks the member has none of it; any other failure may pass.
      if (inErrorNumber == kErrorNotImplemented && inRequest.fReply != kReplyFrame) break;
      if (!inRequest.fAttempt) {
        Request again = inRequest;
        again.fAttempt = 1;
        Queue(kQueueRead, again);
      } else {
        gUnread |= 1UL << inRequest.fReply;
        CopyBounded(gUnreadWhy[inRequest.fReply], reason, kMountReasonBytes);
      }
      break;
    case kForPoll:
      if (inRequest.fReply == kReplyDeviceState) {
        gDevice.fUseDeviceState = 0;  // the single members say the same
        break;
      }
      if (gFailingPoll != inRequest.fMember) AddFault(kFaultCommand, reason);
      gFailingPoll = inRequest.fMember;
      break;
    case kForMove:
      EndGoto();
      AddFault(kFaultMoveRefused, reason);
      break;
    case kForCommand:
      gDevice.fParkAsked = 0;  // a refused park is not under way
      AddFault(kFaultCommand, reason);
      break;
    // A mount without a clock or a site of its own to set skips them; any other failure is a refusal.
    case kForDate:
      AddFault(inNotImplemented || inErrorNumber == kErrorNotImplemented ? kFaultDateNotTaken : kFaultDateRefused, reason);
      break;
    case kForSite:
      AddFault(inNotImplemented || inErrorNumber == kErrorNotImplemented ? kFaultSiteNotTaken : kFaultSiteRefused, reason);
      break;
  }
}

bool ReadBool(const cJSON* inValue, unsigned char* outFlag) {
  // Strict about the type: a number 1 or a string "true" is refused. cJSON_IsBool is false for a
  // null pointer, so a missing Value fails here too, and the old flag stays.
  if (!cJSON_IsBool(inValue)) return false;
  *outFlag = cJSON_IsTrue(inValue) ? 1 : 0;
  return true;
}

bool ReadNumber(const cJSON* inValue, double inLowest, double inHighest, double* outNumber) {
  if (!cJSON_IsNumber(inValue)) return false;
  const double value = inValue->valuedouble;
  // Written as a negated "inside" test so that a NaN, for which both comparisons are false, is
  // refused as well.
  if (!(value >= inLowest && value <= inHighest)) return false;
  *outNumber = value;
  return true;
}

void SetPlace(double* ioAngle, unsigned char* ioHas, double inAngle) {
  // The first reading counts as a change even if it equals the zero default. The flag stays set
  // until Poll passes it on.
  if (!*ioHas || *ioAngle != inAngle) gPlaceChanged = 1;
  *ioAngle = inAngle;
  *ioHas = 1;
}

// Ends a goto by distance, for a mount that does not report slewing. It runs after each new right
// ascension or declination and waits until both are known. The target is compared as it is, so
// Slew must get it in the mount's own frame.
void CheckGotoEnd() {
  if (!gGoto.fActive || gDevice.fSlewing || !gDevice.fHasRightAscension || !gDevice.fHasDeclination) return;
  const double distance =
      eraSeps(gDevice.fRightAscension, gDevice.fDeclination, gGoto.fRightAscension, gGoto.fDeclination);
  if (distance < kOnTargetRadians) EndGoto();
}

// AxisRates: [{"Minimum": deg/s, "Maximum": deg/s}...], as the useful steps between their ends.
bool TakeRates(const cJSON* inValue) {
  if (!cJSON_IsArray(inValue)) return false;
  RateRange ranges[kMaxRanges];
  int count = 0;
  const cJSON* range = nullptr;
  cJSON_ArrayForEach(range, inValue) {
    double lowest = 0, highest = 0;
    if (!ReadNumber(cJSON_GetObjectItem(range, "Minimum"), 0, 360, &lowest) ||
        !ReadNumber(cJSON_GetObjectItem(range, "Maximum"), lowest, 360, &highest))
      return false;
    if (count < kMaxRanges) ranges[count++] = RateRange{lowest, highest};
  }
  gDevice.fRateCount = RateSteps(ranges, count, gDevice.fRates, kMaxRates);
  for (int i = 0; i < gDevice.fRateCount; ++i) {
    RateStepName(gDevice.fRates[i], gDevice.fRateNames[i], sizeof gDevice.fRateNames[i]);
  }
  return true;
}

struct StateName {
  const char* fName;
  Reply fReply;
};
// Ties the names in a DeviceState list to the replies of the single reads, so that both ways of
// polling go through the same checks in TakeValue.
const StateName kStateNames[] = {{"RightAscension", kReplyRightAscension}, {"Declination", kReplyDeclination},
                                 {"Slewing", kReplySlewing}, {"Tracking", kReplyTracking}, {"AtPark", kReplyAtPark}};

// Declared ahead because TakeValue and TakeDeviceState call each other. The nesting ends after one
// level: kStateNames holds no entry that leads back to DeviceState.
bool TakeValue(Reply inReply, const cJSON* inValue);

// DeviceState: [{"Name": ..., "Value": ...}...]; names it does not know are skipped.
bool TakeDeviceState(const cJSON* inValue) {
  if (!cJSON_IsArray(inValue)) return false;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, inValue) {
    const cJSON* name = cJSON_GetObjectItem(item, "Name");
    if (!cJSON_IsString(name)) return false;
    for (const StateName& known : kStateNames) {
      // One bad value fails the whole reply, though items before it have already been stored.
      // RequestFailed then switches to the single reads.
      if (SameText(name->valuestring, known.fName) && !TakeValue(known.fReply, cJSON_GetObjectItem(item, "Value")))
        return false;
    }
  }
  return true;
}


// The bits are 1 for latitude, 2 for longitude and 4 for elevation. After the first two fSiteParts
// is 3 and the site is still incomplete; the elevation makes it 7 and sets fHasSite.
bool TakeSitePart(unsigned char inPart, double* outValue, double inValue) {
  *outValue = inValue;
  gDevice.fSiteParts |= inPart;
  gDevice.fHasSite = gDevice.fSiteParts == 7;
  return true;
}

// False when the value is missing, of the wrong type or out of its range.
bool TakeValue(Reply inReply, const cJSON* inValue) {
  Device& device = gDevice;
  double number = 0;
  switch (inReply) {
    case kReplyNone:
      return true;
    case kReplyConnected:
      return ReadBool(inValue, &device.fConnected);
    case kReplyInterfaceVersion:
      if (!ReadNumber(inValue, 1, 1000, &number)) return false;
      device.fInterfaceVersion = static_cast<long>(number);
      device.fUseDeviceState = device.fInterfaceVersion >= 4;
      return true;
    case kReplyFrame: {
      // 1 topocentric (of date), 2 J2000, 3 J2050, 4 B1950; 0 (other) is taken as of date.
      if (!ReadNumber(inValue, 0, 4, &number)) return false;
      const MountFrame kFrames[] = {kFrameOfDate, kFrameOfDate, kFrameJ2000, kFrameJ2050, kFrameB1950};
      device.fFrame = kFrames[static_cast<int>(number)];
      return true;
    }
    case kReplyCanSync:
      return ReadBool(inValue, &device.fCan.fCanSync);
    case kReplyCanSlewAsync:
      return ReadBool(inValue, &device.fCan.fCanSlewAsync);
    case kReplyCanPark:
      return ReadBool(inValue, &device.fCan.fCanPark);
    case kReplyCanSetTracking:
      return ReadBool(inValue, &device.fCan.fCanSetTracking);
    case kReplyCanMovePrimary:
      return ReadBool(inValue, &device.fCanMovePrimary);
    case kReplyCanMoveSecondary:
      return ReadBool(inValue, &device.fCanMoveSecondary);
    case kReplyAxisRates:
      return TakeRates(inValue);
    case kReplyName:
      if (!cJSON_IsString(inValue)) return false;
      CopyBounded(device.fName, inValue->valuestring, sizeof device.fName);
      return true;
    case kReplyFocalLength:  // metres
      if (!ReadNumber(inValue, 0, 1000, &number)) return false;
      device.fFocalLengthMillimetres = number * 1000.0;
      return true;
    case kReplyRightAscension:  // hours
      if (!ReadNumber(inValue, 0, 24, &number)) return false;
      SetPlace(&device.fRightAscension, &device.fHasRightAscension, eraAnp(number * kRadiansPerHour));
      CheckGotoEnd();
      return true;
    case kReplyDeclination:  // degrees
      if (!ReadNumber(inValue, -90, 90, &number)) return false;
      SetPlace(&device.fDeclination, &device.fHasDeclination, number * kRadiansPerDegree);
      CheckGotoEnd();
      return true;
    case kReplySlewing: {
      if (!ReadBool(inValue, &device.fSlewing)) return false;
      if (device.fSlewing && gGoto.fActive) gGoto.fSawSlewing = 1;
      if (!device.fSlewing && gGoto.fSawSlewing) EndGoto();
      return true;
    }
    case kReplyTracking:
      return ReadBool(inValue, &device.fTracking);
    case kReplyAtPark:
      return ReadBool(inValue, &device.fParked);
    case kReplyDeviceState:
      return TakeDeviceState(inValue);
    case kReplyTrackingRates: {
      if (!cJSON_IsArray(inValue)) return false;
      device.fTrackRateCount = 0;
      const cJSON* rate = nullptr;
      cJSON_ArrayForEach(rate, inValue) {
        if (!ReadNumber(rate, 0, 3, &number)) return false;
        if (device.fTrackRateCount < kMaxRates) device.fTrackRates[device.fTrackRateCount++] = static_cast<unsigned char>(number);
      }
      return true;
    }
    case kReplyTrackingRate:
      if (!ReadNumber(inValue, 0, 3, &number)) return false;
      device.fTrackRate = -1;
      for (int i = 0; i < device.fTrackRateCount; ++i) {
        if (device.fTrackRates[i] == static_cast<int>(number)) device.fTrackRate = static_cast<signed char>(i);
      }
      return true;
    case kReplySiteLatitude:
      if (!ReadNumber(inValue, -90, 90, &number)) return false;
      return TakeSitePart(1, &device.fSiteLatitude, number * kRadiansPerDegree);
    case kReplySiteLongitude:
      if (!ReadNumber(inValue, -180, 360, &number)) return false;
      return TakeSitePart(2, &device.fSiteLongitude, eraAnpm(number * kRadiansPerDegree));
    case kReplySiteElevation:
      if (!ReadNumber(inValue, -500, 10000, &number)) return false;
      return TakeSitePart(4, &device.fSiteElevationMetres, number);
    case kReplyCount:
      break;
  }
  return false;
}

// The error's number in hexadecimal, as the Alpaca API writes them.
void AppendErrorNumber(BoundedText* ioText, long inNumber) {
  const char kHex[] = "0123456789ABCDEF";
  char digits[12];
  int count = 0;
  unsigned long value = static_cast<unsigned long>(inNumber);
  // Digits come out lowest first and are printed backwards: 1031 yields 7, 0, 4 and reads 0x407.
  // The loop runs at least once, so zero still gets a digit, and stops after eight.
  do {
    digits[count++] = kHex[value & 15];
    value >>= 4;
  } while (value && count < 8);
  TextAppend(ioText, " (Alpaca error 0x");
  while (count) {
    char one[2] = {digits[--count], 0};
    TextAppend(ioText, one);
  }
  TextAppend(ioText, ")");
}

// Whether inText says "not implemented", in any case: some servers answer a member the
// device lacks with an HTTP error in these words rather than with ErrorNumber 0x400.
bool SaysNotImplemented(const char* inText) {
  const char kWords[] = "not implemented";
  for (const char* at = inText; *at; ++at) {
    int i = 0;
    while (kWords[i] && at[i] && (at[i] | 0x20) == kWords[i]) ++i;
    if (!kWords[i]) return true;
  }
  return false;
}

void Evaluate(Channel& ioChannel, const Request& inRequest) {
  HttpResponse& response = ioChannel.fResponse;
  BoundedText why;
  TextClear(&why);
  if (response.fStatus != 200) {
    // The body of an HTTP error is the server's own words: plain text, or an Alpaca
    // reply whose ErrorMessage says them.
    TextAppend(&why, "HTTP ");
    TextAppendLong(&why, response.fStatus);
    cJSON* reply = cJSON_ParseWithLength(response.fBody, static_cast<size_t>(response.fBodyLength));
    const cJSON* message = cJSON_GetObjectItem(reply, "ErrorMessage");
    if (cJSON_IsString(message) && message->valuestring[0]) {
      TextAppend(&why, ": ");
      TextAppend(&why, message->valuestring);
    } else if (!reply) {
      int end = 0;
      while (end < response.fBodyLength && end < 200 && response.fBody[end] != '\r' && response.fBody[end] != '\n' &&
             response.fBody[end])
        ++end;
      response.fBody[end] = 0;
      if (end) TextAppend(&why, ": ");
      TextAppend(&why, response.fBody);
    }
    cJSON_Delete(reply);
    return RequestFailed(inRequest, why.fText, 0, SaysNotImplemented(why.fText));
  }
  cJSON* root = cJSON_ParseWithLength(response.fBody, static_cast<size_t>(response.fBodyLength));
  if (!cJSON_IsObject(root)) {
    cJSON_Delete(root);
    return RequestFailed(inRequest, "the server's reply is not a JSON object", 0);
  }
  const cJSON* transaction = cJSON_GetObjectItem(root, "ClientTransactionID");
  const cJSON* errorNumber = cJSON_GetObjectItem(root, "ErrorNumber");
  const cJSON* errorMessage = cJSON_GetObjectItem(root, "ErrorMessage");
  long number = 0;
  if (transaction &&
      !(cJSON_IsNumber(transaction) && transaction->valuedouble == static_cast<double>(ioChannel.fTransaction))) {
    TextAppend(&why, "the server's reply is for another request (ClientTransactionID ");
    if (cJSON_IsNumber(transaction) && WholeNumberIn(transaction->valuedouble, 0, 4294967295.0)) {
      TextAppendUnsigned(&why, static_cast<unsigned long>(transaction->valuedouble));
    } else {
      TextAppend(&why, "not a uint32");
    }
    TextAppend(&why, ", not ");
    TextAppendUnsigned(&why, ioChannel.fTransaction);
    TextAppend(&why, ")");
  } else if (errorNumber && !(cJSON_IsNumber(errorNumber) &&
                              WholeNumberIn(errorNumber->valuedouble, -2147483648.0, 2147483647.0))) {
    TextAppend(&why, "the server's reply has a bad ErrorNumber");
  } else if (errorNumber && errorNumber->valuedouble != 0) {
    number = static_cast<long>(errorNumber->valuedouble);
    TextAppend(&why, cJSON_IsString(errorMessage) && errorMessage->valuestring[0] ? errorMessage->valuestring
                                                                                    : "the driver gives no reason");
    AppendErrorNumber(&why, number);
  } else if (!TakeValue(inRequest.fReply, cJSON_GetObjectItem(root, "Value"))) {
    TextAppend(&why, "the server's Value is missing, of the wrong type or out of range");
  }
  cJSON_Delete(root);
  if (why.fLength) return RequestFailed(inRequest, why.fText, number);
  if (inRequest.fPurpose == kForPoll && gFailingPoll == inRequest.fMember) gFailingPoll = nullptr;
}

void OpenReply(const Request& inRequest);

// The response is whole: the connection is kept unless the server said otherwise.
void Finish(Channel& ioChannel) {
  const Request request = ioChannel.fInFlight;
  Done(ioChannel);
  if (ioChannel.fResponse.fClose) TcpClose(&ioChannel.fLink);
  Evaluate(ioChannel, request);
  if (gOpening) OpenReply(request);
}

// The request is given up with inWhy; the client goes on.
void GiveUp(Channel& ioChannel, const char* inWhy) {
  const Request request = ioChannel.fInFlight;
  Done(ioChannel);
  RequestFailed(request, inWhy, 0);
  if (gOpening) OpenReply(request);
}

// The server closed or broke the connection while a request was in flight.
void Broken(Channel& ioChannel, const char* inReason) {
  if (ioChannel.fLink.fPeerClosed && HttpEndOfStream(&ioChannel.fResponse)) return Finish(ioChannel);
  if (ioChannel.fReused && !ioChannel.fResponse.fAnyByte) {
    // A kept-alive connection that the server closed, maybe before it read the
    // request: one that may go twice goes again, once, on a new connection.
    gServerCloses = 1;
    if (OnceOnly(ioChannel.fInFlight))
      return GiveUp(ioChannel, "the server closed the connection before it answered; it is not sent again");
    if (!ioChannel.fRetried) {
      ioChannel.fRetried = 1;
      Transmit(ioChannel);
      return;
    }
  }
  if (ioChannel.fResponse.fAnyByte) {
    // The connection is gone, but the server is there: the request fails, the next reconnects.
    return GiveUp(ioChannel, ioChannel.fResponse.fPhase == kHttpFailed ? ioChannel.fResponse.fFault
                                                                        : "the server's reply was cut short");
  }
  LinkLost(inReason);
}

void TimedOut(Channel& ioChannel) {
  BoundedText why;
  TextClear(&why);
  const bool accepting = ioChannel.fLink.fState == kLinkConnecting;
  // Open's words say that a request went unanswered, not that the server is silent.
  TextAppend(&why, accepting ? "the server did not accept the connection within "
                   : gOpening ? "the server did not answer this request within "
                              : "the server did not answer within ");
  TextAppendFixed(&why, ioChannel.fInFlight.fLimit, 0);
  TextAppend(&why, " seconds");
  char reason[kMountReasonBytes];
  if (accepting) {
    CopyBounded(reason, why.fText, kMountReasonBytes);
  } else {
    MemberReason(ioChannel.fInFlight.fMember, why.fText, reason);
  }
  LinkLost(reason);
}

void PumpChannel(Channel& ioChannel, long inMaxBytes) {
  if (ioChannel.fLink.fState != kLinkClosed) {
    char reason[kMountReasonBytes];
    if (!TcpPump(&ioChannel.fLink, inMaxBytes, reason, sizeof reason)) {
      if (ioChannel.fBusy) {
        Broken(ioChannel, reason);
      } else if (ioChannel.fLink.fPeerClosed) {
        gServerCloses = 1;  // idle: the next request reconnects
      }
    }
  }
  if (ioChannel.fBusy && ioChannel.fResponse.fPhase == kHttpDone) Finish(ioChannel);
  if (ioChannel.fBusy && ClockSec() - ioChannel.fSentAt > ioChannel.fInFlight.fLimit) TimedOut(ioChannel);
}

// What was just queued goes on the wire now, not at the next poll.
void SendWaiting() {
  Dispatch();
  Channel* const channels[] = {&gMain, &gSide};
  for (Channel* channel : channels) {
    char reason[kMountReasonBytes];
    if (channel->fBusy && channel->fLink.fState != kLinkClosed && !TcpPump(&channel->fLink, 0, reason, sizeof reason))
      Broken(*channel, reason);
  }
}

void Pump(long inMaxBytes) {
  PumpChannel(gMain, inMaxBytes);
  PumpChannel(gSide, inMaxBytes);
  SendWaiting();
}

// ---- Open ---------------------------------------------------------------------------------------

void QueueOpenReads() {
  Read("interfaceversion", kReplyInterfaceVersion, kForOpenOptional);
  Read("equatorialsystem", kReplyFrame, kForCapability);
  Read("cansync", kReplyCanSync, kForCapability);
  Read("canslewasync", kReplyCanSlewAsync, kForCapability);
  Read("canpark", kReplyCanPark, kForCapability);
  Read("cansettracking", kReplyCanSetTracking, kForCapability);
  Read("canmoveaxis", kReplyCanMovePrimary, kForCapability, "Axis=0", 0);
  Read("canmoveaxis", kReplyCanMoveSecondary, kForCapability, "Axis=1", 1);
  Read("axisrates", kReplyAxisRates, kForOpenOptional, "Axis=0");
  Read("trackingrates", kReplyTrackingRates, kForOpenOptional);
  Read("trackingrate", kReplyTrackingRate, kForOpenOptional);
  Read("sitelatitude", kReplySiteLatitude, kForOpenOptional);
  Read("sitelongitude", kReplySiteLongitude, kForOpenOptional);
  Read("siteelevation", kReplySiteElevation, kForOpenOptional);
  Read("name", kReplyName, kForOpenOptional);
  Read("focallength", kReplyFocalLength, kForOpenOptional);
  Read("rightascension", kReplyRightAscension, kForOpen);
  Read("declination", kReplyDeclination, kForOpen);
  Read("slewing", kReplySlewing, kForOpenOptional);
  Read("tracking", kReplyTracking, kForOpenOptional);
  Read("atpark", kReplyAtPark, kForOpenOptional);
}

// Connected first: a device that another client has connected is used as it is, and
// left connected at Close. A device that connects in the background may report its
// old state at first: after our PUT, Connected must read true twice, a moment apart,
// before its capabilities are read.
void OpenReply(const Request& inRequest) {
  if (gOpenFailure[0] || inRequest.fReply != kReplyConnected) return;
  const bool farewellOnItsWay = gFarewellAt && ClockSec() - gFarewellAt < kFarewellSettleSeconds;
  if (gDevice.fConnected && !gAskedConnect && farewellOnItsWay) {
    // Our Close's Connected=False may not have reached the device yet: taken as
    // connected now, the device would disconnect under the open mount. Read again
    // until it reads disconnected (then connect it) or the farewell is long past (then
    // another client holds it connected).
    gAskAgainAt = ClockSec() + kConnectedRecheckSeconds;
  } else if (gDevice.fConnected && (!gAskedConnect || ++gConnectedReads >= 2)) {
    QueueOpenReads();
  } else if (!gDevice.fConnected && !gAskedConnect) {
    gFarewellAt = 0;
    gAskedConnect = 1;
    gWeConnected = 1;
    gConnectAskedAt = ClockSec();
    Queue(kQueueCommand, MakeRequest(true, "connected", "Connected=True", kReplyNone, kForOpen));
    Read("connected", kReplyConnected, kForOpen);
  } else {
    if (!gDevice.fConnected) gConnectedReads = 0;
    gAskAgainAt = ClockSec() + kConnectedRecheckSeconds;
  }
}

void ResetDevice() {
  Device empty = {};
  gDevice = empty;
  // These two need a value of their own: the frame has a stated default, and a zero fTrackRate
  // would name the first rate of the list instead of "not known".
  gDevice.fFrame = kFrameOfDate;
  gDevice.fTrackRate = -1;
  Goto none = {};
  gGoto = none;
}

bool Start(const MountSettings& inSettings, char* outReason, int inReasonSize) {
  TcpClose(&gMain.fLink);
  TcpClose(&gSide.fLink);
  Forget();
  ResetDevice();
  const AlpacaSettings& own = OwnSettings<AlpacaSettings>(inSettings, kAlpacaClient);
  if (!SameText(gHost, own.fHost) || gPort != own.fPort || gDeviceNumber != own.fDevice) gFarewellAt = 0;
  CopyBounded(gHost, own.fHost, sizeof gHost);
  gPort = own.fPort;
  gDeviceNumber = own.fDevice;
  // Once here, not at each reconnect, and without waiting: Open waits for the name.
  TcpResolveEnd(&gResolver);
  const ResolveStep resolved = TcpResolveBegin(&gResolver, gHost);
  if (resolved == kResolveFailed) {
    TcpResolveEnd(&gResolver);
    CopyBounded(outReason, "the host name is unknown", inReasonSize);
    return false;
  }
  gResolving = resolved == kResolvePending;
  gResolveStart = ClockSec();
  gAddress = gResolver.fAddress;
  if (!gResolving) TcpResolveEnd(&gResolver);
  gServerCloses = 0;
  gUnread = 0;
  // One ClientID per load of the plug-in.
  if (!gClientId) gClientId = (GetTickCount() ^ (GetCurrentProcessId() << 16)) % 2147483646UL + 1;
  gFaultCount = 0;
  gFailingPoll = nullptr;
  gOpenFailure[0] = 0;
  gAskedConnect = 0;
  gConnectedReads = 0;
  gAskAgainAt = 0;
  gPlaceChanged = 1;
  gOpening = 1;
  Read("connected", kReplyConnected, kForOpen);
  if (!gResolving) SendWaiting();
  if (gOpening) return true;
  CopyBounded(outReason, gOpenFailure, inReasonSize);
  return false;
}

bool Idle() { return !gMain.fBusy && !gSide.fBusy && gQueue.Empty(); }

// The host's name, looked up while Open waits, at most kResolveSeconds: kOpenDone once
// it is known and the first request has gone.
OpenStep Resolve(char* outReason, int inReasonSize) {
  const ResolveStep step = TcpResolveCheck(&gResolver);
  if (step == kResolvePending && ClockSec() - gResolveStart <= kResolveSeconds) return kOpenPending;
  gResolving = 0;
  gAddress = gResolver.fAddress;
  TcpResolveEnd(&gResolver);
  if (step == kResolveDone) {
    SendWaiting();
    return kOpenDone;
  }
  CopyBounded(outReason, step == kResolvePending ? "the host name did not resolve within 5 seconds"
                                                 : "the host name is unknown",
              inReasonSize);
  return kOpenFailed;
}

// Each request has its own limit; Open as a whole has none, but for the device to
// read connected, so that a slow server that answers is still opened.
OpenStep AdvanceOpen(char* outReason, int inReasonSize) {
  if (gResolving) {
    const OpenStep step = Resolve(outReason, inReasonSize);
    if (step != kOpenDone) return step;
  }
  if (gAskAgainAt && ClockSec() >= gAskAgainAt && Idle()) {
    gAskAgainAt = 0;
    Read("connected", kReplyConnected, kForOpen);
  }
  Pump(kOpenReadBytes);
  if (gOpenFailure[0]) {
    CopyBounded(outReason, gOpenFailure, inReasonSize);
    return kOpenFailed;
  }
  if (Idle() && !gAskAgainAt && gDevice.fConnected) {
    gOpening = 0;
    gOpen = 1;
    gFarewellAt = 0;
    gFaultCount = 0;  // what an optional member lacked is no news
    gLastCycle = ClockSec();
    return kOpenDone;
  }
  if (gAskAgainAt && gAskedConnect && ClockSec() - gConnectAskedAt > kOpenWaitSeconds) {
    CopyBounded(outReason, "the device did not report connected within 5 seconds", inReasonSize);
    return kOpenFailed;
  }
  return kOpenPending;
}

void Wait(long inMilliseconds) { TcpWait(&gMain.fLink, inMilliseconds); }

// Connected=False reaches the device however the connection stands: on the kept-alive
// connection when it is free (or on a new one when the server has closed it), else on
// a new one. Close waits at most kFarewellSeconds for its answer.
void SayFarewell() {
  // A connection with a request in flight would give that request's answer first.
  if (gMain.fBusy) TcpClose(&gMain.fLink);
  TcpClose(&gSide.fLink);
  ForgetRequests();
  gOpen = 0;  // nothing more is news
  Request farewell = MakeRequest(true, "connected", "Connected=False", kReplyNone, kForOpenOptional);
  farewell.fLimit = kFarewellSeconds;
  if (!Send(gMain, farewell)) return;
  SendWaiting();
  while (gMain.fBusy) {
    TcpWait(&gMain.fLink, 20);
    PumpChannel(gMain, 4096);
    SendWaiting();
  }
  gFarewellAt = ClockSec();
}

void Close() {
  TcpResolveEnd(&gResolver);
  gResolving = 0;
  if (gOpen && gWeConnected) SayFarewell();
  TcpClose(&gMain.fLink);
  TcpClose(&gSide.fLink);
  Forget();
}

void Abandon() {
  TcpAbandon(&gMain.fLink);
  TcpAbandon(&gSide.fLink);
}

void Poll(long inMaxBytes, MountNews* outNews) {
  outNews->fFault = kFaultNone;
  outNews->fReason[0] = 0;
  // A poll's reads wait behind what is queued, and each is queued once.
  const bool moving = gDevice.fSlewing || gGoto.fActive || gDevice.fParkAsked || gAxesMoving ||
                      ClockSec() - gLastPutAt < kCommandWatchSeconds;
  if (gOpen && !gMain.fBusy && gQueue.Empty() &&
      ClockSec() - gLastCycle >= (moving ? kPollSeconds : kSettledPollSeconds)) {
    gLastCycle = ClockSec();
    if (gDevice.fUseDeviceState) {
      Read("devicestate", kReplyDeviceState, kForPoll);
    } else {
      Read("rightascension", kReplyRightAscension, kForPoll);
      Read("declination", kReplyDeclination, kForPoll);
      Read("slewing", kReplySlewing, kForPoll);
      Read("tracking", kReplyTracking, kForPoll);
      if (gDevice.fCan.fCanPark) Read("atpark", kReplyAtPark, kForPoll);
    }
  }
  if (gOpen || !Idle()) Pump(inMaxBytes);
  if (gFaultCount) {
    outNews->fFault = gFaults[0].fKind;
    CopyBounded(outNews->fReason, gFaults[0].fReason, kMountReasonBytes);
    for (int i = 1; i < gFaultCount; ++i) gFaults[i - 1] = gFaults[i];
    --gFaultCount;
  }
  outNews->fPlaceChanged = gPlaceChanged;
  gPlaceChanged = 0;
}

// ---- Who ----------------------------------------------------------------------------------------

void Describe(BoundedText* ioText) {
  // With a name it reads: the telescope "Sim" (device 0) on the Alpaca server host:port. Without
  // one the quotes and brackets are left out.
  TextAppend(ioText, "the telescope ");
  if (gDevice.fName[0]) {
    TextAppend(ioText, "\"");
    TextAppend(ioText, gDevice.fName);
    TextAppend(ioText, "\" (");
  }
  TextAppend(ioText, "device ");
  TextAppendLong(ioText, gDeviceNumber);
  if (gDevice.fName[0]) TextAppend(ioText, ")");
  TextAppend(ioText, " on the Alpaca server ");
  TextAppend(ioText, gHost);
  TextAppend(ioText, ":");
  TextAppendLong(ioText, gPort);
}

const char* Label() { return gDevice.fName[0] ? gDevice.fName : "Alpaca Telescope"; }

int ListTelescopes(const MountSettings& inSettings, bool inMayAsk, const char** outNames, int inCapacity,
                   char* outReason, int inReasonSize) {
  static char sOpenName[kTelescopeEntryBytes];
  if (gOpen && inCapacity > 0) {
    TelescopeEntryText(gDevice.fName[0] ? gDevice.fName : "Telescope", gHost, gPort, gDeviceNumber, sOpenName);
    outNames[0] = sOpenName;
    return 1;
  }
  CopyBounded(outReason, "not connected", inReasonSize);
  if (!inMayAsk) return 0;
  return DiscoverTelescopes(OwnSettings<AlpacaSettings>(inSettings, kAlpacaClient), gClientId, outNames, inCapacity,
                            outReason, inReasonSize);
}

// ---- State --------------------------------------------------------------------------------------

const MountStatus& Status() {
  MountStatus& status = gStatus;
  status.fHasPlace = gDevice.fHasRightAscension && gDevice.fHasDeclination;
  status.fRightAscension = gDevice.fRightAscension;
  status.fDeclination = gDevice.fDeclination;
  status.fFrame = gDevice.fFrame;
  status.fSlewing = gDevice.fSlewing || gGoto.fActive;
  status.fTracking = gDevice.fTracking;
  // A mount parks as a slew (park returns at once, atpark false, slewing on); one that
  // says atpark from the start is still parking while it slews.
  if (gDevice.fParked && !gDevice.fSlewing) gDevice.fParkAsked = 0;
  status.fParked = gDevice.fParked && !gDevice.fSlewing;
  status.fParking = !status.fParked && (gDevice.fParkAsked || gDevice.fParked);
  status.fFocalLengthMillimetres = gDevice.fFocalLengthMillimetres;
  status.fMessage[0] = 0;
  status.fTrackRate = gDevice.fTrackRate;
  status.fHasSite = gDevice.fHasSite;
  status.fSiteLatitude = gDevice.fSiteLatitude;
  status.fSiteLongitude = gDevice.fSiteLongitude;
  status.fSiteElevationMetres = gDevice.fSiteElevationMetres;
  return status;
}

bool Unread(Reply inReply) { return (gUnread >> inReply) & 1; }

// What Open could not read is not "cannot": the command reaches the client, whose
// refusal names what is unknown.
const MountCapabilities& Capabilities() {
  static MountCapabilities sSaid;
  gDevice.fCan.fCanMoveAxis = (gDevice.fCanMovePrimary || gDevice.fCanMoveSecondary) && gDevice.fRateCount > 0;
  sSaid = gDevice.fCan;
  if (Unread(kReplyCanSync)) sSaid.fCanSync = 1;
  if (Unread(kReplyCanPark)) sSaid.fCanPark = 1;
  if (Unread(kReplyCanSetTracking)) sSaid.fCanSetTracking = 1;
  if (Unread(kReplyCanMovePrimary) || Unread(kReplyCanMoveSecondary)) sSaid.fCanMoveAxis = gDevice.fRateCount > 0;
  return sSaid;
}

// ---- Commands -----------------------------------------------------------------------------------

void AppendNumber(BoundedText* ioForm, const char* inName, double inValue, int inDecimals) {
  if (ioForm->fLength) TextAppend(ioForm, "&");
  TextAppend(ioForm, inName);
  TextAppend(ioForm, "=");
  TextAppendFixed(ioForm, inValue, inDecimals);
}

// Queues a PUT and sends what waits at once; a newer PUT of the same member (and
// axis) replaces one still queued.
bool PutRequest(QueueClass inClass, const Request& inRequest) {
  if (!gOpen || !Queue(inClass, inRequest)) return false;
  gLastPutAt = ClockSec();
  SendWaiting();
  return true;
}

bool PutFlag(const char* inMember, const char* inForm, Purpose inPurpose) {
  return PutRequest(kQueueCommand, MakeRequest(true, inMember, inForm, kReplyNone, inPurpose));
}

// A PUT with two numbers in its form, as a move's place.
Request PlaceRequest(const char* inMember, double inRightAscension, double inDeclination) {
  BoundedText form;
  TextClear(&form);
  AppendNumber(&form, "RightAscension", inRightAscension / kRadiansPerHour, 9);
  AppendNumber(&form, "Declination", inDeclination / kRadiansPerDegree, 9);
  return MakeRequest(true, inMember, form.fText, kReplyNone, kForMove);
}

bool Put(const char* inMember, const char* inName, double inValue, int inDecimals, Purpose inPurpose) {
  BoundedText form;
  TextClear(&form);
  AppendNumber(&form, inName, inValue, inDecimals);
  return PutFlag(inMember, form.fText, inPurpose);
}

struct Needed {
  Reply fReply;
  const char* fWhat;  // what it is, for the notice
};

// A move whose frame or method Open could not read is not sent: the notice names
// what is unknown and the server's words for it.
bool Refused(const char* inMove, const Needed* inNeeded, int inCount) {
  for (int i = 0; i < inCount; ++i) {
    if (!(gUnread & (1UL << inNeeded[i].fReply))) continue;
    BoundedText text;
    TextClear(&text);
    TextAppend(&text, "The ");
    TextAppend(&text, inMove);
    TextAppend(&text, " was not sent: ");
    TextAppend(&text, inNeeded[i].fWhat);
    TextAppend(&text, " could not be read when the mount was opened (");
    TextAppend(&text, gUnreadWhy[inNeeded[i].fReply]);
    TextAppend(&text, "). Open it again to read it.");
    AddFault(kFaultNotice, text.fText);
    return true;
  }
  return false;
}

// The limit of a synchronous slew: it answers when it has ended.
double SlewSeconds(double inRightAscension, double inDeclination) {
  double degreesPerSecond = kAssumedSlewDegreesPerSecond;
  if (gDevice.fRateCount && gDevice.fRates[gDevice.fRateCount - 1] > degreesPerSecond)
    degreesPerSecond = gDevice.fRates[gDevice.fRateCount - 1];
  double degrees = 180.0;
  if (gDevice.fHasRightAscension && gDevice.fHasDeclination)
    degrees = eraSeps(gDevice.fRightAscension, gDevice.fDeclination, inRightAscension, inDeclination) / kRadiansPerDegree;
  return kRequestSeconds + 2.0 * degrees / degreesPerSecond + kSlewSettleSeconds;
}

// A mount that can switch its tracking tracks before a move, as a synch requires.
void TrackFirst() {
  // Relies on the last tracking reading. The queue keeps its order, so tracking is switched on
  // before the move queued after it.
  if (gDevice.fCan.fCanSetTracking && !gDevice.fTracking) PutFlag("tracking", "Tracking=True", kForCommand);
}

bool Slew(double inRightAscension, double inDeclination) {
  if (!gOpen) return false;
  const Needed needed[] = {{kReplyFrame, "the mount's equatorial system (equatorialsystem)"},
                           {kReplyCanSlewAsync, "whether it slews asynchronously (canslewasync)"}};
  if (Refused("slew", needed, 2)) return false;
  TrackFirst();
  Request slew = PlaceRequest(gDevice.fCan.fCanSlewAsync ? "slewtocoordinatesasync" : "slewtocoordinates",
                              inRightAscension, inDeclination);
  if (!gDevice.fCan.fCanSlewAsync) slew.fLimit = SlewSeconds(inRightAscension, inDeclination);
  if (!PutRequest(kQueueCommand, slew)) return false;
  gGoto = Goto{1, 0, inRightAscension, inDeclination};
  return true;
}

bool Sync(double inRightAscension, double inDeclination) {
  if (!gOpen) return false;
  const Needed needed[] = {{kReplyFrame, "the mount's equatorial system (equatorialsystem)"},
                           {kReplyCanSync, "whether it can synch (cansync)"}};
  if (Refused("synch", needed, 2)) return false;
  TrackFirst();
  return PutRequest(kQueueCommand, PlaceRequest("synctocoordinates", inRightAscension, inDeclination));
}

// Stop goes before everything queued, at once. A parked mount has nothing to stop
// (and refuses abortslew).
void Abort() {
  EndGoto();
  gAxesMoving = 0;
  if (gDevice.fParked) return;
  PutRequest(kQueueUrgent, MakeRequest(true, "abortslew", "", kReplyNone, kForCommand));
}

// UTCDate in ISO 8601: 2026-12-24T21:15:00.250Z
void SetTime(double inUtcJulianDate, double) {
  BoundedText utc;
  TextClear(&utc);
  if (!TextAppendUtc(&utc, inUtcJulianDate, 3)) return;
  TextAppend(&utc, "Z");
  BoundedText form;
  TextClear(&form);
  TextAppend(&form, "UTCDate=");
  TextAppendFormEncoded(&form, utc.fText);
  PutFlag("utcdate", form.fText, kForDate);
}

// Alpaca's longitude runs from -180 to 180 degrees, east positive.
void SetSite(double inLatitude, double inLongitude, double inElevationMetres) {
  const double longitude = eraAnpm(inLongitude) / kRadiansPerDegree;
  Put("sitelatitude", "SiteLatitude", inLatitude / kRadiansPerDegree, 8, kForSite);
  Put("sitelongitude", "SiteLongitude", longitude, 8, kForSite);
  Put("siteelevation", "SiteElevation", inElevationMetres, 2, kForSite);
  // The site the mount now holds, as far as the plug-in knows.
  TakeSitePart(1, &gDevice.fSiteLatitude, inLatitude);
  TakeSitePart(2, &gDevice.fSiteLongitude, eraAnpm(inLongitude));
  TakeSitePart(4, &gDevice.fSiteElevationMetres, inElevationMetres);
}

bool Park(bool inPark) {
  const Needed needed[] = {{kReplyCanPark, "whether it can park (canpark)"}};
  if (Refused(inPark ? "park" : "unpark", needed, 1) || !gDevice.fCan.fCanPark) return false;
  if (inPark) EndGoto();
  gDevice.fParkAsked = inPark;
  return PutFlag(inPark ? "park" : "unpark", "", kForCommand);
}

bool SetTracking(bool inOn) {
  const Needed needed[] = {{kReplyCanSetTracking, "whether it can switch its tracking (cansettracking)"}};
  if (Refused("tracking change", needed, 1) || !gDevice.fCan.fCanSetTracking) return false;
  return PutFlag("tracking", inOn ? "Tracking=True" : "Tracking=False", kForCommand);
}

int RateCount() { return gDevice.fRateCount; }

const char* RateName(int inRate) { return inRate >= 0 && inRate < gDevice.fRateCount ? gDevice.fRateNames[inRate] : ""; }

// Axis 0 is the primary (right ascension: east-west), 1 the secondary (north-south).
bool MoveAxis(MountAxis inAxis, int inDirection, int inRate) {
  const bool primary = inAxis == kAxisEastWest;
  const Needed needed[] = {{primary ? kReplyCanMovePrimary : kReplyCanMoveSecondary,
                            "whether it can move that axis (canmoveaxis)"}};
  // A release of a nudge that was never sent is no news.
  if (Unread(needed[0].fReply) && (!inDirection || Refused("nudge", needed, 1))) return false;
  if (!(primary ? gDevice.fCanMovePrimary : gDevice.fCanMoveSecondary)) return false;
  if (inDirection && (inRate < 0 || inRate >= gDevice.fRateCount)) return false;
  const double rate = inDirection ? (inDirection > 0 ? 1 : -1) * gDevice.fRates[inRate] : 0.0;
  if (!gOpen) return false;
  BoundedText form;
  TextClear(&form);
  TextAppend(&form, primary ? "Axis=0" : "Axis=1");
  AppendNumber(&form, "Rate", rate, 8);
  // A release goes before everything queued, at once, and replaces its press if that waits.
  if (!PutRequest(inDirection ? kQueueCommand : kQueueUrgent,
                  MakeRequest(true, "moveaxis", form.fText, kReplyNone, kForCommand, primary ? 0 : 1)))
    return false;
  const unsigned char bit = static_cast<unsigned char>(1 << inAxis);
  gAxesMoving = static_cast<unsigned char>(inDirection ? gAxesMoving | bit : gAxesMoving & ~bit);
  return true;
}

int TrackRateCount() { return gDevice.fTrackRateCount; }

const char* TrackRateName(int inRate) {
  return inRate >= 0 && inRate < gDevice.fTrackRateCount ? kDriveRateNames[gDevice.fTrackRates[inRate]] : "";
}

// Takes an index into the mount's list and sends the rate's own number: with the list 0, 2 index 1
// sends TrackingRate=2.
bool SetTrackRate(int inRate) {
  if (inRate < 0 || inRate >= gDevice.fTrackRateCount) return false;
  BoundedText form;
  TextClear(&form);
  TextAppend(&form, "TrackingRate=");
  TextAppendLong(&form, gDevice.fTrackRates[inRate]);
  if (!PutFlag("trackingrate", form.fText, kForCommand)) return false;
  // Poll does not read the tracking rate, so the new choice is noted here as soon as it is queued.
  gDevice.fTrackRate = static_cast<signed char>(inRate);
  return true;
}

}  // namespace

extern const MountClient kAlpacaClient = {
    .fId = "Alpaca",
    .fDisplayName = "ASCOM Alpaca",
    .fDefaultSettings = AlpacaDefaultSettings,
    .fLoadSettings = AlpacaLoadSettings,
    .fSaveSettings = AlpacaSaveSettings,
    .fPage = &kAlpacaPage,
    .fStart = Start,  // GET connected, on a kept-alive link
    .fAdvanceOpen = AdvanceOpen,  // PUT connected, then the device's members
    .fWait = Wait,  // sleeps on the socket
    .fClose = Close,  // PUT connected=False if Open connected it
    .fAbandon = Abandon,  // the socket dropped, nothing sent
    .fPoll = Poll,  // devicestate, or the state's members one by one
    .fDescribe = Describe,  // the device number and the server
    .fLabel = Label,  // GET name
    .fListTelescopes = ListTelescopes,  // discovery and /management/v1/configureddevices
    .fStatus = Status,  // rightascension, declination, slewing, atpark...
    .fCapabilities = Capabilities,  // cansync, canslewasync, canpark, cansettracking, canmoveaxis
    .fSlew = Slew,  // slewtocoordinatesasync (or slewtocoordinates)
    .fSync = Sync,  // synctocoordinates
    .fAbort = Abort,  // abortslew
    .fSetTime = SetTime,  // utcdate
    .fSetSite = SetSite,  // sitelatitude, sitelongitude, siteelevation
    .fPark = Park,  // park, unpark
    .fSetTracking = SetTracking,  // tracking
    .fRateCount = RateCount,  // axisrates
    .fRateName = RateName,  // from the rates, in degrees a second
    .fMoveAxis = MoveAxis,  // moveaxis
    .fTrackRateCount = TrackRateCount,  // trackingrates
    .fTrackRateName = TrackRateName,  // its DriveRates, plain
    .fSetTrackRate = SetTrackRate,  // trackingrate
};
