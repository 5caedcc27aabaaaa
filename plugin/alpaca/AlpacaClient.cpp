// The ASCOM Alpaca client behind the mount layer: each mount command becomes an HTTP
// request to one telescope device of an Alpaca server, and the device's state is
// read back by polling on the host's idle calls. One request is in flight at a time
// on one kept-alive connection; what waits is queued. Every answer is checked (HTTP
// status, JSON, ClientTransactionID, ErrorNumber, the value's type and range) and
// every failure becomes one piece of news for the steps.
#include <math.h>

#include "AlpacaDiscovery.h"
#include "Angles.h"
#include "AlpacaHttp.h"
#include "Controller.h"
#include "MountClients.h"
#include "AlpacaClient.h"
#include "TcpLink.h"
#include "cJSON.h"
#include "erfa.h"

namespace {

const double kOpenSeconds = 5.0;
const double kRequestSeconds = 4.0;  // per request, once sent
const double kPollSeconds = 0.25;    // a status cycle starts at most this often
const double kConnectedRecheckSeconds = 0.1;
const long kOpenReadBytes = 256 * 1024;
const double kOnTargetRadians = 60.0 * kRadiansPerArcsecond;  // a goto without a slewing report ends this near
const long kErrorNotConnected = 0x407;
const double kSiderealDegreesPerSecond = 0.0041780745823;
const int kMaxRates = 8;
const int kQueueSize = 24;
const int kMaxFaults = 4;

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
};

// What a failure means.
enum Purpose : unsigned char {
  kForOpen,          // Open fails with it
  kForOpenOptional,  // a member the mount may lack: its default stays
  kForPoll,          // one notice, until the read succeeds again
  kForCommand,       // a refused command
  kForDate,          // the date refused
  kForSite,          // the site refused
  kForMove,          // a refused move: the goto ends
};

struct Request {
  unsigned char fPut;
  const char* fMember;
  char fForm[192];  // without ClientID and ClientTransactionID
  Reply fReply;
  Purpose fPurpose;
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
  char fRateNames[kMaxRates][16];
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

TcpLink gLink = TCP_LINK_CLOSED;
HttpResponse gResponse;
char gHost[256];
long gPort = 0;
long gDeviceNumber = 0;
unsigned long gClientId = 0;
unsigned long gTransaction = 0;

Request gQueue[kQueueSize];
int gQueueHead = 0;
int gQueueCount = 0;
Request gInFlight;
unsigned char gBusy = 0;
unsigned char gRetried = 0;
unsigned char gReused = 0;  // the request went on a connection that had carried one before
double gSentAt = 0.0;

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
double gOpenStart = 0.0;
double gAskAgainAt = 0.0;  // when Open reads Connected again; 0: not waiting
double gLastCycle = -1.0;
char gOpenFailure[kMountReasonBytes];

MountStatus gStatus;

// ---- Faults --------------------------------------------------------------------------------

void AddFault(MountFault inKind, const char* inReason) {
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
  gQueueHead = gQueueCount = 0;
  gBusy = 0;
}

void Forget() {
  ForgetRequests();
  gOpen = 0;
  gOpening = 0;
  gWeConnected = 0;
  gGoto.fActive = 0;
}

bool Queue(bool inPut, const char* inMember, const char* inForm, Reply inReply, Purpose inPurpose) {
  if (gQueueCount == kQueueSize) return false;
  Request& request = gQueue[(gQueueHead + gQueueCount) % kQueueSize];
  request.fPut = inPut;
  request.fMember = inMember;
  CopyBounded(request.fForm, inForm, sizeof request.fForm);
  request.fReply = inReply;
  request.fPurpose = inPurpose;
  ++gQueueCount;
  return true;
}

void Read(const char* inMember, Reply inReply, Purpose inPurpose) { Queue(false, inMember, "", inReply, inPurpose); }

bool TakeBytes(void*, const char* inData, int inLength, char* outReason, int inReasonSize) {
  if (!gBusy) {
    CopyBounded(outReason, "the server sent bytes that no request asked for", inReasonSize);
    return false;
  }
  if (HttpFeed(&gResponse, inData, inLength)) return true;
  CopyBounded(outReason, gResponse.fFault, inReasonSize);
  return false;
}

// The link is down or broken: Open fails, an open mount is closed.
void LinkLost(const char* inReason) {
  TcpClose(&gLink);
  if (gOpening) {
    CopyBounded(gOpenFailure, inReason, kMountReasonBytes);
  } else if (gOpen) {
    AddFault(kFaultLinkLost, inReason);
  }
  Forget();
}

bool SendInFlight() {
  char reason[kMountReasonBytes];
  gReused = gLink.fState != kLinkClosed;
  if (!gReused && !TcpStart(&gLink, gHost, gPort, TakeBytes, nullptr, reason, sizeof reason)) {
    LinkLost(reason);
    return false;
  }
  BoundedText path;
  TextClear(&path);
  TextAppend(&path, "/api/v1/telescope/");
  TextAppendLong(&path, gDeviceNumber);
  TextAppend(&path, "/");
  TextAppend(&path, gInFlight.fMember);
  BoundedText form;
  TextClear(&form);
  TextAppend(&form, gInFlight.fForm);
  if (gInFlight.fForm[0]) TextAppend(&form, "&");
  TextAppend(&form, "ClientID=");
  TextAppendLong(&form, static_cast<long>(gClientId));
  TextAppend(&form, "&ClientTransactionID=");
  TextAppendLong(&form, static_cast<long>(++gTransaction));
  BoundedText request;
  HttpRequestText(gInFlight.fPut, path.fText, form.fText, gHost, gPort, &request);
  HttpBegin(&gResponse);
  gBusy = 1;
  gSentAt = ClockSec();
  TcpSend(&gLink, request.fText, request.fLength);
  return true;
}

void SendNext() {
  if (gBusy || !gQueueCount) return;
  gInFlight = gQueue[gQueueHead];
  gQueueHead = (gQueueHead + 1) % kQueueSize;
  --gQueueCount;
  gRetried = 0;
  SendInFlight();
}

// ---- Replies ----------------------------------------------------------------------------------

void EndGoto() { gGoto.fActive = 0; }

void RequestFailed(const char* inWhy, long inErrorNumber) {
  char reason[kMountReasonBytes];
  MemberReason(gInFlight.fMember, inWhy, reason);
  if (inErrorNumber == kErrorNotConnected && gOpen) {
    TcpClose(&gLink);
    Forget();
    AddFault(kFaultDeviceGone, reason);
    return;
  }
  switch (gInFlight.fPurpose) {
    case kForOpen:
      if (gOpening) CopyBounded(gOpenFailure, reason, kMountReasonBytes);
      ForgetRequests();
      break;
    case kForOpenOptional:
      break;
    case kForPoll:
      if (gInFlight.fReply == kReplyDeviceState) {
        gDevice.fUseDeviceState = 0;  // the single members say the same
        break;
      }
      if (gFailingPoll != gInFlight.fMember) AddFault(kFaultCommand, reason);
      gFailingPoll = gInFlight.fMember;
      break;
    case kForMove:
      EndGoto();
      AddFault(kFaultMoveRefused, reason);
      break;
    case kForCommand:
      gDevice.fParkAsked = 0;  // a refused park is not under way
      AddFault(kFaultCommand, reason);
      break;
    case kForDate:
      AddFault(kFaultDateRefused, reason);
      break;
    case kForSite:
      AddFault(kFaultSiteRefused, reason);
      break;
  }
}

bool ReadBool(const cJSON* inValue, unsigned char* outFlag) {
  if (!cJSON_IsBool(inValue)) return false;
  *outFlag = cJSON_IsTrue(inValue) ? 1 : 0;
  return true;
}

bool ReadNumber(const cJSON* inValue, double inLowest, double inHighest, double* outNumber) {
  if (!cJSON_IsNumber(inValue)) return false;
  const double value = inValue->valuedouble;
  if (!(value >= inLowest && value <= inHighest)) return false;
  *outNumber = value;
  return true;
}

void SetPlace(double* ioAngle, unsigned char* ioHas, double inAngle) {
  if (!*ioHas || *ioAngle != inAngle) gPlaceChanged = 1;
  *ioAngle = inAngle;
  *ioHas = 1;
}

void CheckGotoEnd() {
  if (!gGoto.fActive || gDevice.fSlewing || !gDevice.fHasRightAscension || !gDevice.fHasDeclination) return;
  const double distance =
      eraSeps(gDevice.fRightAscension, gDevice.fDeclination, gGoto.fRightAscension, gGoto.fDeclination);
  if (distance < kOnTargetRadians) EndGoto();
}

void AddRate(double inDegreesPerSecond) {
  if (!(inDegreesPerSecond > 0) || gDevice.fRateCount == kMaxRates) return;
  int at = 0;
  while (at < gDevice.fRateCount && gDevice.fRates[at] < inDegreesPerSecond) ++at;
  if (at < gDevice.fRateCount && gDevice.fRates[at] == inDegreesPerSecond) return;
  for (int i = gDevice.fRateCount; i > at; --i) gDevice.fRates[i] = gDevice.fRates[i - 1];
  gDevice.fRates[at] = inDegreesPerSecond;
  ++gDevice.fRateCount;
}

// AxisRates: [{"Minimum": deg/s, "Maximum": deg/s}...]; each end of a range is a rate.
bool TakeRates(const cJSON* inValue) {
  if (!cJSON_IsArray(inValue)) return false;
  gDevice.fRateCount = 0;
  const cJSON* range = nullptr;
  cJSON_ArrayForEach(range, inValue) {
    double lowest = 0, highest = 0;
    if (!ReadNumber(cJSON_GetObjectItem(range, "Minimum"), 0, 360, &lowest) ||
        !ReadNumber(cJSON_GetObjectItem(range, "Maximum"), lowest, 360, &highest))
      return false;
    AddRate(lowest);
    AddRate(highest);
  }
  // Named as multiples of the sidereal rate: "0.5x", "16x".
  for (int i = 0; i < gDevice.fRateCount; ++i) {
    const double times = gDevice.fRates[i] / kSiderealDegreesPerSecond;
    BoundedText name;
    TextClear(&name);
    TextAppendFixed(&name, times, times < 10 ? 1 : 0);
    TextAppend(&name, "x");
    CopyBounded(gDevice.fRateNames[i], name.fText, sizeof gDevice.fRateNames[i]);
  }
  return true;
}

struct StateName {
  const char* fName;
  Reply fReply;
};
const StateName kStateNames[] = {{"RightAscension", kReplyRightAscension}, {"Declination", kReplyDeclination},
                                 {"Slewing", kReplySlewing}, {"Tracking", kReplyTracking}, {"AtPark", kReplyAtPark}};

bool TakeValue(Reply inReply, const cJSON* inValue);

// DeviceState: [{"Name": ..., "Value": ...}...]; names it does not know are skipped.
bool TakeDeviceState(const cJSON* inValue) {
  if (!cJSON_IsArray(inValue)) return false;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, inValue) {
    const cJSON* name = cJSON_GetObjectItem(item, "Name");
    if (!cJSON_IsString(name)) return false;
    for (const StateName& known : kStateNames) {
      if (SameText(name->valuestring, known.fName) && !TakeValue(known.fReply, cJSON_GetObjectItem(item, "Value")))
        return false;
    }
  }
  return true;
}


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
  }
  return false;
}

// The error's number in hexadecimal, as the Alpaca API writes them.
void AppendErrorNumber(BoundedText* ioText, long inNumber) {
  const char kHex[] = "0123456789ABCDEF";
  char digits[12];
  int count = 0;
  unsigned long value = static_cast<unsigned long>(inNumber);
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

void Evaluate() {
  BoundedText why;
  TextClear(&why);
  if (gResponse.fStatus != 200) {
    // The body of an HTTP error is the server's own words: plain text, or an Alpaca
    // reply whose ErrorMessage says them.
    TextAppend(&why, "HTTP ");
    TextAppendLong(&why, gResponse.fStatus);
    cJSON* reply = cJSON_ParseWithLength(gResponse.fBody, static_cast<size_t>(gResponse.fBodyLength));
    const cJSON* message = cJSON_GetObjectItem(reply, "ErrorMessage");
    if (cJSON_IsString(message) && message->valuestring[0]) {
      TextAppend(&why, ": ");
      TextAppend(&why, message->valuestring);
    } else if (!reply) {
      int end = 0;
      while (end < gResponse.fBodyLength && end < 200 && gResponse.fBody[end] != '\r' && gResponse.fBody[end] != '\n' &&
             gResponse.fBody[end])
        ++end;
      gResponse.fBody[end] = 0;
      if (end) TextAppend(&why, ": ");
      TextAppend(&why, gResponse.fBody);
    }
    cJSON_Delete(reply);
    return RequestFailed(why.fText, 0);
  }
  cJSON* root = cJSON_ParseWithLength(gResponse.fBody, static_cast<size_t>(gResponse.fBodyLength));
  if (!cJSON_IsObject(root)) {
    cJSON_Delete(root);
    return RequestFailed("the server's reply is not a JSON object", 0);
  }
  const cJSON* transaction = cJSON_GetObjectItem(root, "ClientTransactionID");
  const cJSON* errorNumber = cJSON_GetObjectItem(root, "ErrorNumber");
  const cJSON* errorMessage = cJSON_GetObjectItem(root, "ErrorMessage");
  long number = 0;
  if (transaction && !(cJSON_IsNumber(transaction) && transaction->valuedouble == static_cast<double>(gTransaction))) {
    TextAppend(&why, "the server's reply is for another request (ClientTransactionID ");
    if (cJSON_IsNumber(transaction)) TextAppendLong(&why, static_cast<long>(transaction->valuedouble));
    TextAppend(&why, ", not ");
    TextAppendLong(&why, static_cast<long>(gTransaction));
    TextAppend(&why, ")");
  } else if (errorNumber && !cJSON_IsNumber(errorNumber)) {
    TextAppend(&why, "the server's reply has a bad ErrorNumber");
  } else if (errorNumber && errorNumber->valuedouble != 0) {
    number = static_cast<long>(errorNumber->valuedouble);
    TextAppend(&why, cJSON_IsString(errorMessage) && errorMessage->valuestring[0] ? errorMessage->valuestring
                                                                                    : "the driver gives no reason");
    AppendErrorNumber(&why, number);
  } else if (!TakeValue(gInFlight.fReply, cJSON_GetObjectItem(root, "Value"))) {
    TextAppend(&why, "the server's Value is missing, of the wrong type or out of range");
  }
  cJSON_Delete(root);
  if (why.fLength) return RequestFailed(why.fText, number);
  if (gInFlight.fPurpose == kForPoll && gFailingPoll == gInFlight.fMember) gFailingPoll = nullptr;
}

void OpenReply();

// The response is whole: the connection is kept unless the server said otherwise.
void Finish() {
  gBusy = 0;
  if (gResponse.fClose) TcpClose(&gLink);
  Evaluate();
  if (gOpening) OpenReply();
}

// The server closed or broke the connection while a request was in flight.
void Broken(const char* inReason) {
  if (gLink.fPeerClosed && HttpEndOfStream(&gResponse)) return Finish();
  // A kept-alive connection that the server closed before it read the request:
  // the request goes again, once, on a new one.
  if (gReused && !gResponse.fAnyByte && !gRetried) {
    gRetried = 1;
    gBusy = 0;
    SendInFlight();
    return;
  }
  if (gResponse.fAnyByte) {
    // The connection is gone, but the server is there: the request fails, the next reconnects.
    gBusy = 0;
    const char* why = gResponse.fPhase == kHttpFailed ? gResponse.fFault : "the server's reply was cut short";
    RequestFailed(why, 0);
    if (gOpening) OpenReply();
    return;
  }
  LinkLost(inReason);
}

void Pump(long inMaxBytes) {
  if (gLink.fState != kLinkClosed) {
    char reason[kMountReasonBytes];
    if (!TcpPump(&gLink, inMaxBytes, reason, sizeof reason)) {
      if (gBusy) {
        Broken(reason);
      }  // idle: the server closed a kept-alive connection; the next request reconnects
    }
  }
  if (gBusy && gResponse.fPhase == kHttpDone) Finish();
  // While opening, Open's own 5 seconds count instead.
  if (gBusy && !gOpening && ClockSec() - gSentAt > kRequestSeconds) {
    char reason[kMountReasonBytes];
    MemberReason(gInFlight.fMember, "the server did not answer within 4 seconds", reason);
    LinkLost(reason);
  }
  // The next request goes out now, not at the next poll.
  if (!gBusy && gQueueCount) {
    SendNext();
    char reason[kMountReasonBytes];
    if (gBusy && gLink.fState != kLinkClosed && !TcpPump(&gLink, 0, reason, sizeof reason)) Broken(reason);
  }
}

// ---- Open ---------------------------------------------------------------------------------------

void QueueOpenReads() {
  Read("interfaceversion", kReplyInterfaceVersion, kForOpenOptional);
  Read("equatorialsystem", kReplyFrame, kForOpenOptional);
  Read("cansync", kReplyCanSync, kForOpenOptional);
  Read("canslewasync", kReplyCanSlewAsync, kForOpenOptional);
  Read("canpark", kReplyCanPark, kForOpenOptional);
  Read("cansettracking", kReplyCanSetTracking, kForOpenOptional);
  Queue(false, "canmoveaxis", "Axis=0", kReplyCanMovePrimary, kForOpenOptional);
  Queue(false, "canmoveaxis", "Axis=1", kReplyCanMoveSecondary, kForOpenOptional);
  Queue(false, "axisrates", "Axis=0", kReplyAxisRates, kForOpenOptional);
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
void OpenReply() {
  if (gOpenFailure[0] || gInFlight.fReply != kReplyConnected) return;
  if (gDevice.fConnected && (!gAskedConnect || ++gConnectedReads >= 2)) {
    QueueOpenReads();
  } else if (!gDevice.fConnected && !gAskedConnect) {
    gAskedConnect = 1;
    gWeConnected = 1;
    Queue(true, "connected", "Connected=True", kReplyNone, kForOpen);
    Read("connected", kReplyConnected, kForOpen);
  } else {
    if (!gDevice.fConnected) gConnectedReads = 0;
    gAskAgainAt = ClockSec() + kConnectedRecheckSeconds;
  }
}

void ResetDevice() {
  Device empty = {};
  gDevice = empty;
  gDevice.fFrame = kFrameOfDate;
  gDevice.fTrackRate = -1;
  Goto none = {};
  gGoto = none;
}

bool Start(const MountSettings& inSettings, char* outReason, int inReasonSize) {
  TcpClose(&gLink);
  Forget();
  ResetDevice();
  const AlpacaSettings& own = OwnSettings<AlpacaSettings>(inSettings, kAlpacaClient);
  CopyBounded(gHost, own.fHost, sizeof gHost);
  gPort = own.fPort;
  gDeviceNumber = own.fDevice;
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
  gOpenStart = ClockSec();
  Read("connected", kReplyConnected, kForOpen);
  SendNext();
  if (gOpening) return true;
  CopyBounded(outReason, gOpenFailure, inReasonSize);
  return false;
}

OpenStep AdvanceOpen(char* outReason, int inReasonSize) {
  if (gAskAgainAt && ClockSec() >= gAskAgainAt && !gBusy && !gQueueCount) {
    gAskAgainAt = 0;
    Read("connected", kReplyConnected, kForOpen);
  }
  Pump(kOpenReadBytes);
  if (gOpenFailure[0]) {
    CopyBounded(outReason, gOpenFailure, inReasonSize);
    return kOpenFailed;
  }
  if (!gBusy && !gQueueCount && !gAskAgainAt && gDevice.fConnected) {
    gOpening = 0;
    gOpen = 1;
    gFaultCount = 0;  // what an optional member lacked is no news
    gLastCycle = ClockSec();
    return kOpenDone;
  }
  if (ClockSec() - gOpenStart > kOpenSeconds) {
    const char* reason = "the server did not answer within 5 seconds";
    if (gLink.fState == kLinkConnecting) reason = "the server did not accept the connection within 5 seconds";
    if (gAskAgainAt) reason = "the device did not report connected within 5 seconds";
    CopyBounded(outReason, reason, inReasonSize);
    return kOpenFailed;
  }
  return kOpenPending;
}

void Wait(long inMilliseconds) { TcpWait(&gLink, inMilliseconds); }

void Close() {
  if (gOpen && gWeConnected && gLink.fState != kLinkConnecting) {
    // Sent if the socket takes it at once; nothing waits for the answer.
    ForgetRequests();
    gLink.fOutLength = 0;
    Queue(true, "connected", "Connected=False", kReplyNone, kForCommand);
    SendNext();
  }
  TcpClose(&gLink);
  Forget();
}

void Abandon() { TcpAbandon(&gLink); }

void Poll(long inMaxBytes, MountNews* outNews) {
  outNews->fFault = kFaultNone;
  outNews->fReason[0] = 0;
  if (gOpen && !gBusy && !gQueueCount && ClockSec() - gLastCycle >= kPollSeconds) {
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
  if (gOpen || gBusy || gQueueCount) Pump(inMaxBytes);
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

const MountCapabilities& Capabilities() {
  gDevice.fCan.fCanMoveAxis = (gDevice.fCanMovePrimary || gDevice.fCanMoveSecondary) && gDevice.fRateCount > 0;
  return gDevice.fCan;
}

// ---- Commands -----------------------------------------------------------------------------------

void AppendNumber(BoundedText* ioForm, const char* inName, double inValue, int inDecimals) {
  if (ioForm->fLength) TextAppend(ioForm, "&");
  TextAppend(ioForm, inName);
  TextAppend(ioForm, "=");
  TextAppendFixed(ioForm, inValue, inDecimals);
}

// A PUT with one or two numbers in its form.
bool PutFlag(const char* inMember, const char* inForm, Purpose inPurpose) {
  if (!gOpen || !Queue(true, inMember, inForm, kReplyNone, inPurpose)) return false;
  SendNext();
  return true;
}

bool Put(const char* inMember, const char* inName, double inValue, int inDecimals, Purpose inPurpose,
         const char* inSecondName = nullptr, double inSecondValue = 0) {
  BoundedText form;
  TextClear(&form);
  AppendNumber(&form, inName, inValue, inDecimals);
  if (inSecondName) AppendNumber(&form, inSecondName, inSecondValue, inDecimals);
  return PutFlag(inMember, form.fText, inPurpose);
}

// A mount that can switch its tracking tracks before a move, as a synch requires.
void TrackFirst() {
  if (gDevice.fCan.fCanSetTracking && !gDevice.fTracking) PutFlag("tracking", "Tracking=True", kForCommand);
}

bool Slew(double inRightAscension, double inDeclination) {
  if (!gOpen) return false;
  TrackFirst();
  const char* member = gDevice.fCan.fCanSlewAsync ? "slewtocoordinatesasync" : "slewtocoordinates";
  if (!Put(member, "RightAscension", inRightAscension / kRadiansPerHour, 9, kForMove, "Declination",
           inDeclination / kRadiansPerDegree))
    return false;
  gGoto = Goto{1, 0, inRightAscension, inDeclination};
  return true;
}

bool Sync(double inRightAscension, double inDeclination) {
  if (!gOpen) return false;
  TrackFirst();
  return Put("synctocoordinates", "RightAscension", inRightAscension / kRadiansPerHour, 9, kForMove, "Declination",
             inDeclination / kRadiansPerDegree);
}

void Abort() {
  EndGoto();
  PutFlag("abortslew", "", kForCommand);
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
  if (!gDevice.fCan.fCanPark) return false;
  if (inPark) EndGoto();
  gDevice.fParkAsked = inPark;
  return PutFlag(inPark ? "park" : "unpark", "", kForCommand);
}

bool SetTracking(bool inOn) {
  if (!gDevice.fCan.fCanSetTracking) return false;
  return PutFlag("tracking", inOn ? "Tracking=True" : "Tracking=False", kForCommand);
}

int RateCount() { return gDevice.fRateCount; }

const char* RateName(int inRate) { return inRate >= 0 && inRate < gDevice.fRateCount ? gDevice.fRateNames[inRate] : ""; }

// Axis 0 is the primary (right ascension: east-west), 1 the secondary (north-south).
bool MoveAxis(MountAxis inAxis, int inDirection, int inRate) {
  const bool primary = inAxis == kAxisEastWest;
  if (!(primary ? gDevice.fCanMovePrimary : gDevice.fCanMoveSecondary)) return false;
  if (inDirection && (inRate < 0 || inRate >= gDevice.fRateCount)) return false;
  const double rate = inDirection ? (inDirection > 0 ? 1 : -1) * gDevice.fRates[inRate] : 0.0;
  if (!gOpen) return false;
  BoundedText form;
  TextClear(&form);
  TextAppend(&form, primary ? "Axis=0" : "Axis=1");
  AppendNumber(&form, "Rate", rate, 8);
  return PutFlag("moveaxis", form.fText, kForCommand);
}

int TrackRateCount() { return gDevice.fTrackRateCount; }

const char* TrackRateName(int inRate) {
  return inRate >= 0 && inRate < gDevice.fTrackRateCount ? kDriveRateNames[gDevice.fTrackRates[inRate]] : "";
}

bool SetTrackRate(int inRate) {
  if (inRate < 0 || inRate >= gDevice.fTrackRateCount) return false;
  BoundedText form;
  TextClear(&form);
  TextAppend(&form, "TrackingRate=");
  TextAppendLong(&form, gDevice.fTrackRates[inRate]);
  if (!PutFlag("trackingrate", form.fText, kForCommand)) return false;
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
