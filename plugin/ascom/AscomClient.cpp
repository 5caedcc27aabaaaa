// The classic ASCOM client behind the mount layer: a telescope driver registered as a
// COM class (a local server or an in-process DLL), called late-bound through
// IDispatch. A driver's call may take seconds, or never return, so every call runs on
// a worker thread of this plug-in, in an apartment of its own: the host's thread hands
// it requests and takes its results under one lock, and never waits on it.
//
// The worker is started by Open and ends after Close, or when the host gives it up (a
// call past its limit): it then releases the driver as soon as that call returns. The
// session the two threads share is freed by whichever lets go of it last, and the
// worker holds a reference on this library until it has ended, so that a call that
// returns late never returns into unloaded code.
#include <windows.h>
#include <oleauto.h>

#include "Angles.h"
#include "AscomClient.h"
#include "AscomSetup.h"
#include "MountClients.h"
#include "Controller.h"
#include "Mount.h"
#include "RateSteps.h"
#include "erfa.h"

namespace {

const int kQueueSize = 32;  // requests waiting for the worker
const int kMaxFaults = 4;   // more at once would only bury the first
const int kMaxRates = 8;
const int kMaxRanges = 16;

// The driver's units: hours, degrees (Angles.h), degrees a second, OLE dates (day 0: 1899-12-30 0h UTC).
const double kOleDateJulianDay = 2415018.5;

// The driver is not connected, or its process has gone.
const HRESULT kNotConnected = static_cast<HRESULT>(0x80040407);
const HRESULT kNotImplemented = static_cast<HRESULT>(0x80040400);
const HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BA);
const HRESULT kCallFailed = static_cast<HRESULT>(0x800706BE);

// ---- The members, resolved once each per driver -------------------------------------------

// The names as the driver knows them; Member is each one's k-name.
#define ASCOM_MEMBERS(X)                                                                                   \
  X(Connected) X(Connect) X(Disconnect) X(Connecting) X(InterfaceVersion) X(Name) X(Description)          \
  X(DriverVersion) X(EquatorialSystem) X(CanSync) X(CanSlew) X(CanSlewAsync) X(CanPark) X(CanUnpark)       \
  X(CanSetTracking) X(CanMoveAxis) X(AxisRates) X(TrackingRates) X(TrackingRate) X(RightAscension)         \
  X(Declination) X(Slewing) X(Tracking) X(AtPark) X(SlewToCoordinates) X(SlewToCoordinatesAsync)           \
  X(SyncToCoordinates) X(AbortSlew) X(Park) X(Unpark) X(MoveAxis) X(UTCDate) X(SiteLatitude)               \
  X(SiteLongitude) X(SiteElevation) X(SetupDialog)

#define ASCOM_MEMBER_ENUM(name) k##name,
enum Member : unsigned char { ASCOM_MEMBERS(ASCOM_MEMBER_ENUM) kMemberCount };
#define ASCOM_MEMBER_NAME(name) L## #name,
const wchar_t* const kMemberNames[kMemberCount] = {ASCOM_MEMBERS(ASCOM_MEMBER_NAME)};

const wchar_t* MemberName(Member inMember) { return kMemberNames[inMember]; }

// ---- What the two threads share ---------------------------------------------------------------

enum Command : unsigned char {
  kCommandSlew, kCommandSync, kCommandTime, kCommandSite, kCommandPark, kCommandUnpark, kCommandTracking,
  kCommandMoveAxis, kCommandTrackRate,
};

struct Request {
  Command fCommand;
  double fA, fB, fC;
};

struct Fault {
  MountFault fKind;
  char fReason[kMountReasonBytes];
};

struct Device {
  long fInterfaceVersion;
  char fName[64];
  // As the mount layer reads it, but fHasPlace and fSlewing: Slewing's last reading.
  MountStatus fStatus;
  MountCapabilities fCan;
  unsigned char fCanSlew;
  unsigned char fCanUnpark;
  unsigned char fCanMove[2];  // primary, secondary
  unsigned char fHasRightAscension;
  unsigned char fHasDeclination;
  unsigned char fGoto;       // a slew was sent and Slewing has not yet read false
  unsigned long fSlewsDone;  // slews the worker has sent or refused
  int fRateCount;
  double fRates[kMaxRates];  // degrees a second, slowest first
  int fTrackRateCount;
  unsigned char fTrackRates[kMaxRates];  // 0 sidereal, 1 lunar, 2 solar, 3 King
};

enum SessionState : unsigned char { kSessionOpening, kSessionOpen, kSessionFailed, kSessionEnded };

// Everything below fLock is read and written under it.
struct Session {
  LONG fHolders;  // the host's thread and the worker: the last one frees it
  CRITICAL_SECTION fLock;
  HMODULE fModule;  // this library, held by the worker
  HANDLE fWake;  // auto-reset: the worker has a request
  HANDLE fNews;  // auto-reset: the worker has a result (Open's wait sleeps on it)
  wchar_t fProgId[128];
  DWORD fCallLimit;  // milliseconds
  DWORD fSlewLimit;
  // From the host.
  Request fQueue[kQueueSize];
  int fHead;
  int fCount;
  unsigned char fAbort;     // AbortSlew before anything else
  unsigned char fStop[2];   // MoveAxis(axis, 0) before anything else
  unsigned char fPoll;      // one state poll wanted; more coalesce into it
  unsigned char fQuit;      // Close: disconnect if Open connected, release, end
  unsigned char fGivenUp;   // a call ran past its limit: release when it returns, end
  // From the worker.
  SessionState fState;
  char fFailure[kMountReasonBytes];
  Device fDevice;
  Fault fFaults[kMaxFaults];
  int fFaultCount;
  ULONGLONG fCallStarted;  // 0: no call in flight
  DWORD fCallAllowed;
  const wchar_t* fCallMember;
};

void Lock(Session* inSession) { EnterCriticalSection(&inSession->fLock); }
void Unlock(Session* inSession) { LeaveCriticalSection(&inSession->fLock); }

void LetGo(Session* inSession) {
  if (InterlockedDecrement(&inSession->fHolders)) return;
  DeleteCriticalSection(&inSession->fLock);
  CloseHandle(inSession->fWake);
  CloseHandle(inSession->fNews);
  HeapFree(GetProcessHeap(), 0, inSession);
}

void AddFault(Session* inSession, MountFault inKind, const char* inReason) {
  if (inSession->fFaultCount == kMaxFaults) return;  // the user has enough to read
  Fault& fault = inSession->fFaults[inSession->fFaultCount++];
  fault.fKind = inKind;
  CopyBounded(fault.fReason, inReason, kMountReasonBytes);
}

}  // namespace

// ---- Words for what went wrong (the dialog's parts use them too) ---------------------------------------------------------------

// UTF-16 to UTF-8 on one line, at most inChars of it: control characters become spaces.
void AppendAscomWide(BoundedText* ioText, const wchar_t* inText, int inChars) {
  int length = lstrlenW(inText);
  const bool cut = length > inChars;
  if (cut) length = inChars;
  char utf8[kMountReasonBytes * 2];
  const int bytes = length ? WideCharToMultiByte(CP_UTF8, 0, inText, length, utf8, sizeof utf8 - 1, nullptr, nullptr) : 0;
  utf8[bytes > 0 ? bytes : 0] = 0;
  for (char* c = utf8; *c; ++c) {
    if (static_cast<unsigned char>(*c) < ' ') *c = ' ';
  }
  TextAppend(ioText, utf8);
  if (cut) TextAppend(ioText, "...");
}

namespace {

void AppendHex(BoundedText* ioText, unsigned long inValue) {
  char digits[11] = "0x";
  for (int i = 0; i < 8; ++i) digits[2 + i] = "0123456789ABCDEF"[(inValue >> (28 - 4 * i)) & 15];
  digits[10] = 0;
  TextAppend(ioText, digits);
}

struct Named {
  unsigned long fCode;
  const char* fWords;
};
// The ASCOM errors a driver raises.
const Named kAscomErrors[] = {
    {0x80040400, "not implemented"},       {0x80040401, "invalid value"},
    {0x80040402, "value not set"},         {0x80040407, "not connected"},
    {0x80040408, "invalid while parked"},  {0x80040409, "invalid while slaved"},
    {0x8004040B, "invalid operation"},     {0x8004040C, "action not implemented"},
};
// The failures of COM itself.
const Named kComErrors[] = {
    {static_cast<unsigned long>(REGDB_E_CLASSNOTREG), "the driver's class is not registered (REGDB_E_CLASSNOTREG)"},
    {static_cast<unsigned long>(CO_E_CLASSSTRING), "no driver is registered under this ProgID (CO_E_CLASSSTRING)"},
    {static_cast<unsigned long>(REGDB_E_KEYMISSING), "the driver's registration is incomplete (REGDB_E_KEYMISSING)"},
    {static_cast<unsigned long>(CO_E_SERVER_EXEC_FAILURE),
     "the driver's program could not be started (CO_E_SERVER_EXEC_FAILURE)"},
    {static_cast<unsigned long>(RPC_E_DISCONNECTED), "the driver's process has gone (RPC_E_DISCONNECTED)"},
    {static_cast<unsigned long>(kServerUnavailable), "the driver's process has gone (RPC_S_SERVER_UNAVAILABLE)"},
    {static_cast<unsigned long>(kCallFailed), "the call to the driver's process failed (RPC_S_CALL_FAILED)"},
    {static_cast<unsigned long>(CO_E_OBJNOTCONNECTED), "the driver's object has gone (CO_E_OBJNOTCONNECTED)"},
    {static_cast<unsigned long>(DISP_E_UNKNOWNNAME), "the driver does not have it (DISP_E_UNKNOWNNAME)"},
    {static_cast<unsigned long>(DISP_E_MEMBERNOTFOUND), "the driver does not have it (DISP_E_MEMBERNOTFOUND)"},
    {static_cast<unsigned long>(DISP_E_TYPEMISMATCH), "the driver refused the argument's type (DISP_E_TYPEMISMATCH)"},
    {static_cast<unsigned long>(DISP_E_BADPARAMCOUNT), "the driver refused the arguments (DISP_E_BADPARAMCOUNT)"},
    {static_cast<unsigned long>(E_NOTIMPL), "the driver does not implement it (E_NOTIMPL)"},
};

bool IsGone(HRESULT inResult) {
  return inResult == RPC_E_DISCONNECTED || inResult == kServerUnavailable || inResult == kCallFailed ||
         inResult == CO_E_OBJNOTCONNECTED;
}

}  // namespace

// "<words>": a COM failure by name, else its number.
void AppendAscomFailure(BoundedText* ioText, HRESULT inResult) {
  for (const Named& known : kComErrors) {
    if (known.fCode == static_cast<unsigned long>(inResult)) return TextAppend(ioText, known.fWords);
  }
  TextAppend(ioText, "the call failed (HRESULT ");
  AppendHex(ioText, static_cast<unsigned long>(inResult));
  TextAppend(ioText, ")");
}

// The driver's own words, and the ASCOM error it raised: "text (ASCOM error 0x80040407: not connected)".
void AppendAscomException(BoundedText* ioText, EXCEPINFO* ioError) {
  if (ioError->pfnDeferredFillIn) ioError->pfnDeferredFillIn(ioError);
  const unsigned long code = ioError->scode ? static_cast<unsigned long>(ioError->scode) : ioError->wCode;
  if (ioError->bstrDescription && ioError->bstrDescription[0]) {
    AppendAscomWide(ioText, ioError->bstrDescription);
  } else {
    TextAppend(ioText, "the driver gives no reason");
  }
  TextAppend(ioText, " (ASCOM error ");
  AppendHex(ioText, code);
  const char* words = code >= 0x80040500 && code <= 0x80040FFF ? "the driver's own" : nullptr;
  for (const Named& known : kAscomErrors) {
    if (known.fCode == code) words = known.fWords;
  }
  if (words) {
    TextAppend(ioText, ": ");
    TextAppend(ioText, words);
  }
  TextAppend(ioText, ")");
  SysFreeString(ioError->bstrSource);
  SysFreeString(ioError->bstrDescription);
  SysFreeString(ioError->bstrHelpFile);
}

namespace {

// ---- The worker --------------------------------------------------------------------------------

// What a failed call means: Open fails with it; a member the driver may lack keeps its
// default; a poll's failure is said once, until the member reads again; a command, the
// date or the site is refused; a move is refused and its goto ends.
enum Purpose : unsigned char { kForOpen, kForOpenOptional, kForPoll, kForCommand, kForDate, kForSite, kForMove };

struct Worker {
  Session* fSession;
  IDispatch* fDriver;
  DISPID fIds[kMemberCount];
  unsigned char fResolved[kMemberCount];
  unsigned char fWeConnected;
  unsigned char fEnd;           // the connection is over: release and end
  const wchar_t* fFailingPoll;  // said once, until it reads again
  Device fDevice;
  ULONGLONG fGotoStarted;
};

// A call's argument list, last argument first as Invoke takes it.
struct Arguments {
  VARIANT fValues[2];
  UINT fCount;
};

Arguments NoArguments() {
  Arguments none = {};
  return none;
}

Arguments Numbers(double inFirst, double inSecond, UINT inCount, VARTYPE inType = VT_R8) {
  Arguments arguments = {};
  arguments.fCount = inCount;
  const double values[2] = {inFirst, inSecond};
  for (UINT i = 0; i < inCount; ++i) {
    VARIANT& value = arguments.fValues[inCount - 1 - i];
    value.vt = inType;
    if (inType == VT_I4) value.lVal = static_cast<long>(values[i]);
    if (inType == VT_R8) value.dblVal = values[i];
    if (inType == VT_DATE) value.date = values[i];
    if (inType == VT_BOOL) value.boolVal = values[i] != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  }
  return arguments;
}

// "<Member>: " before the words of a failure.
void MemberFirst(BoundedText* ioText, Member inMember) {
  TextClear(ioText);
  AppendAscomWide(ioText, MemberName(inMember));
  TextAppend(ioText, ": ");
}

// One call, timed by the host's thread. False with the reason in outWhy.
bool Call(Worker* ioWorker, Member inMember, WORD inKind, Arguments inArguments, VARIANT* outResult, BoundedText* outWhy,
          DWORD inLimit = 0) {
  Session* session = ioWorker->fSession;
  VariantInit(outResult);
  MemberFirst(outWhy, inMember);
  HRESULT result = S_OK;
  Lock(session);
  session->fCallStarted = GetTickCount64();
  session->fCallAllowed = inLimit ? inLimit : session->fCallLimit;
  session->fCallMember = MemberName(inMember);
  Unlock(session);
  if (!ioWorker->fResolved[inMember]) {
    LPOLESTR name = const_cast<LPOLESTR>(MemberName(inMember));
    result = ioWorker->fDriver->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &ioWorker->fIds[inMember]);
    if (SUCCEEDED(result)) ioWorker->fResolved[inMember] = 1;
  }
  EXCEPINFO error = {};
  if (SUCCEEDED(result)) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters = {inArguments.fValues, nullptr, inArguments.fCount, 0};
    if (inKind == DISPATCH_PROPERTYPUT) {
      parameters.rgdispidNamedArgs = &named;
      parameters.cNamedArgs = 1;
    }
    result = ioWorker->fDriver->Invoke(ioWorker->fIds[inMember], IID_NULL, LOCALE_USER_DEFAULT, inKind, &parameters,
                                       inKind == DISPATCH_PROPERTYPUT ? nullptr : outResult, &error, nullptr);
  }
  Lock(session);
  session->fCallStarted = 0;
  if (session->fGivenUp || session->fQuit) ioWorker->fEnd = 1;
  Unlock(session);
  if (SUCCEEDED(result)) return true;
  if (result == DISP_E_EXCEPTION) {
    AppendAscomException(outWhy, &error);
    const HRESULT raised = static_cast<HRESULT>(error.scode ? static_cast<unsigned long>(error.scode) : error.wCode);
    if (raised == kNotConnected || raised == kNotImplemented) result = raised;
  } else {
    AppendAscomFailure(outWhy, result);
  }
  if (IsGone(result)) ioWorker->fEnd = 1;
  // Kept for the purposes that need it.
  outResult->vt = VT_ERROR;
  outResult->scode = result;
  return false;
}

// ---- Values, checked for their type and range

const char* TypeName(VARTYPE inType) {
  const struct {
    VARTYPE fType;
    const char* fName;
  } kTypes[] = {{VT_EMPTY, "VT_EMPTY"}, {VT_NULL, "VT_NULL"}, {VT_I2, "VT_I2"},         {VT_I4, "VT_I4"},
                {VT_R4, "VT_R4"},       {VT_R8, "VT_R8"},     {VT_DATE, "VT_DATE"},     {VT_BSTR, "VT_BSTR"},
                {VT_BOOL, "VT_BOOL"},   {VT_DISPATCH, "VT_DISPATCH"}, {VT_ERROR, "VT_ERROR"}, {VT_UNKNOWN, "VT_UNKNOWN"}};
  for (const auto& known : kTypes) {
    if (known.fType == inType) return known.fName;
  }
  return "another type";
}

bool Refused(const VARIANT& inValue, BoundedText* outWhy) {
  TextAppend(outWhy, "the driver's value is of the wrong type (");
  TextAppend(outWhy, TypeName(inValue.vt));
  TextAppend(outWhy, ") or out of range");
  return false;
}

bool NumberOf(const VARIANT& inValue, double inLowest, double inHighest, double* outNumber, BoundedText* outWhy) {
  double number = 0;
  switch (inValue.vt) {
    case VT_R8: number = inValue.dblVal; break;
    case VT_R4: number = inValue.fltVal; break;
    case VT_I4: number = inValue.lVal; break;
    case VT_I2: number = inValue.iVal; break;
    case VT_INT: number = inValue.intVal; break;
    case VT_UI1: number = inValue.bVal; break;
    default: return Refused(inValue, outWhy);
  }
  if (!(number >= inLowest && number <= inHighest)) return Refused(inValue, outWhy);
  *outNumber = number;
  return true;
}

bool FlagOf(const VARIANT& inValue, unsigned char* outFlag, BoundedText* outWhy) {
  if (inValue.vt != VT_BOOL) return Refused(inValue, outWhy);
  *outFlag = inValue.boolVal != VARIANT_FALSE;
  return true;
}

void Failed(Worker* ioWorker, Purpose inPurpose, Member inMember, const VARIANT& inResult, const BoundedText& inWhy) {
  Session* session = ioWorker->fSession;
  const bool notConnected = inResult.vt == VT_ERROR && inResult.scode == kNotConnected;
  Lock(session);
  if (session->fState == kSessionOpening) {
    // Open fails with a member it needs, or with the driver gone.
    if (inPurpose == kForOpen || ioWorker->fEnd) {
      if (!session->fFailure[0]) CopyBounded(session->fFailure, inWhy.fText, kMountReasonBytes);
      ioWorker->fEnd = 1;
    }
  } else if (ioWorker->fEnd) {
    AddFault(session, kFaultLinkLost, inWhy.fText);
  } else if (notConnected) {
    ioWorker->fEnd = 1;
    AddFault(session, kFaultDeviceGone, inWhy.fText);
  } else if (inPurpose == kForPoll) {
    if (ioWorker->fFailingPoll != MemberName(inMember)) AddFault(session, kFaultCommand, inWhy.fText);
    ioWorker->fFailingPoll = MemberName(inMember);
  } else if (inPurpose == kForMove) {
    ioWorker->fDevice.fGoto = 0;
    AddFault(session, kFaultMoveRefused, inWhy.fText);
  } else if (inPurpose != kForOpenOptional) {
    // A driver without a clock or a site to set skips them; any other failure is a refusal.
    const HRESULT code = inResult.vt == VT_ERROR ? inResult.scode : S_OK;
    const bool lacks = code == kNotImplemented || code == DISP_E_UNKNOWNNAME || code == DISP_E_MEMBERNOTFOUND ||
                       code == E_NOTIMPL;
    const struct {
      Purpose fPurpose;
      MountFault fFault;
      MountFault fLacking;
    } kFaults[] = {{kForDate, kFaultDateRefused, kFaultDateNotTaken}, {kForSite, kFaultSiteRefused, kFaultSiteNotTaken}};
    MountFault fault = kFaultCommand;
    for (const auto& kind : kFaults) {
      if (kind.fPurpose == inPurpose) fault = lacks ? kind.fLacking : kind.fFault;
    }
    AddFault(session, fault, inWhy.fText);
  }
  Unlock(session);
}

// A property read, its value checked by inTake; false when the call or the value failed.
template <typename Take>
bool Get(Worker* ioWorker, Member inMember, Purpose inPurpose, Take inTake, Arguments inArguments = NoArguments()) {
  VARIANT value;
  BoundedText why;
  bool good = Call(ioWorker, inMember, DISPATCH_PROPERTYGET | DISPATCH_METHOD, inArguments, &value, &why);
  if (good && !inTake(value, &why)) good = false;
  if (!good) Failed(ioWorker, inPurpose, inMember, value, why);
  if (good && inPurpose == kForPoll && ioWorker->fFailingPoll == MemberName(inMember)) ioWorker->fFailingPoll = nullptr;
  if (value.vt != VT_ERROR) VariantClear(&value);
  return good;
}

bool Put(Worker* ioWorker, Member inMember, Purpose inPurpose, Arguments inValue) {
  VARIANT none;
  BoundedText why;
  if (Call(ioWorker, inMember, DISPATCH_PROPERTYPUT, inValue, &none, &why)) return true;
  Failed(ioWorker, inPurpose, inMember, none, why);
  return false;
}

bool Method(Worker* ioWorker, Member inMember, Purpose inPurpose, Arguments inArguments, DWORD inLimit = 0) {
  VARIANT result;
  BoundedText why;
  const bool good = Call(ioWorker, inMember, DISPATCH_METHOD, inArguments, &result, &why, inLimit);
  if (!good) Failed(ioWorker, inPurpose, inMember, result, why);
  if (result.vt != VT_ERROR) VariantClear(&result);
  return good;
}

// A collection's Count and Item(i), from 1, each item handed to inTake.
template <typename Take>
bool EachItem(const VARIANT& inCollection, Take inTake, BoundedText* outWhy) {
  if (inCollection.vt != VT_DISPATCH || !inCollection.pdispVal) return Refused(inCollection, outWhy);
  IDispatch* collection = inCollection.pdispVal;
  const wchar_t* names[2] = {L"Count", L"Item"};
  DISPID ids[2];
  for (int i = 0; i < 2; ++i) {
    LPOLESTR name = const_cast<LPOLESTR>(names[i]);
    if (FAILED(collection->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &ids[i]))) {
      TextAppend(outWhy, "the driver's collection has no Count or Item");
      return false;
    }
  }
  DISPPARAMS none = {};
  VARIANT count;
  VariantInit(&count);
  double items = 0;
  if (FAILED(collection->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &count, nullptr,
                                nullptr)) ||
      !NumberOf(count, 0, 1000, &items, outWhy))
    return false;
  for (long i = 1; i <= static_cast<long>(items); ++i) {
    Arguments index = Numbers(static_cast<double>(i), 0, 1, VT_I4);
    DISPPARAMS parameters = {index.fValues, nullptr, 1, 0};
    VARIANT item;
    VariantInit(&item);
    const HRESULT result = collection->Invoke(ids[1], IID_NULL, LOCALE_USER_DEFAULT,
                                              DISPATCH_PROPERTYGET | DISPATCH_METHOD, &parameters, &item, nullptr, nullptr);
    const bool good = SUCCEEDED(result) && inTake(item, outWhy);
    VariantClear(&item);
    if (!good) return false;
  }
  return true;
}

// A named number of a rate object.
bool ObjectNumber(IDispatch* inObject, const wchar_t* inName, double* outNumber, BoundedText* outWhy) {
  LPOLESTR name = const_cast<LPOLESTR>(inName);
  DISPID id = 0;
  DISPPARAMS none = {};
  VARIANT value;
  VariantInit(&value);
  if (FAILED(inObject->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id)) ||
      FAILED(inObject->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr)))
    return Refused(value, outWhy);
  return NumberOf(value, 0, 360, outNumber, outWhy);
}

// AxisRates' ranges, as the useful steps between their ends.
void ReadAxisRates(Worker* ioWorker) {
  Device& device = ioWorker->fDevice;
  RateRange ranges[kMaxRanges];
  int count = 0;
  Get(ioWorker, kAxisRates, kForOpenOptional,
      [&](const VARIANT& inValue, BoundedText* outWhy) {
        count = 0;
        return EachItem(inValue,
                        [&](const VARIANT& inRange, BoundedText* outItemWhy) {
                          double lowest = 0, highest = 0;
                          if (inRange.vt != VT_DISPATCH || !inRange.pdispVal) return Refused(inRange, outItemWhy);
                          if (!ObjectNumber(inRange.pdispVal, L"Minimum", &lowest, outItemWhy) ||
                              !ObjectNumber(inRange.pdispVal, L"Maximum", &highest, outItemWhy))
                            return false;
                          if (count < kMaxRanges) ranges[count++] = RateRange{lowest, highest};
                          return true;
                        },
                        outWhy);
      },
      Numbers(0, 0, 1, VT_I4));
  device.fRateCount = RateSteps(ranges, count, device.fRates, kMaxRates);
}

// EquatorialSystem: 1 topocentric (of date), 2 J2000, 3 J2050, 4 B1950; 0 (other) is taken as of date.
bool TakeFrame(Device* ioDevice, const VARIANT& inValue, BoundedText* outWhy) {
  double number = 0;
  if (!NumberOf(inValue, 0, 4, &number, outWhy)) return false;
  const MountFrame kFrames[] = {kFrameOfDate, kFrameOfDate, kFrameJ2000, kFrameJ2050, kFrameB1950};
  ioDevice->fStatus.fFrame = kFrames[static_cast<int>(number)];
  return true;
}

void PollState(Worker* ioWorker, Purpose inPurpose) {
  Device& device = ioWorker->fDevice;
  Get(ioWorker, kRightAscension, inPurpose, [&](const VARIANT& inValue, BoundedText* outWhy) {
    double hours = 0;
    if (!NumberOf(inValue, 0, 24, &hours, outWhy)) return false;
    device.fStatus.fRightAscension = eraAnp(hours * kRadiansPerHour);
    device.fHasRightAscension = 1;
    return true;
  });
  if (ioWorker->fEnd) return;
  Get(ioWorker, kDeclination, inPurpose, [&](const VARIANT& inValue, BoundedText* outWhy) {
    double degrees = 0;
    if (!NumberOf(inValue, -90, 90, &degrees, outWhy)) return false;
    device.fStatus.fDeclination = degrees * kRadiansPerDegree;
    device.fHasDeclination = 1;
    return true;
  });
  if (ioWorker->fEnd) return;
  const Purpose optional = inPurpose == kForOpen ? kForOpenOptional : inPurpose;
  Get(ioWorker, kSlewing, optional, [&](const VARIANT& inValue, BoundedText* outWhy) {
    if (!FlagOf(inValue, &device.fStatus.fSlewing, outWhy)) return false;
    if (!device.fStatus.fSlewing) device.fGoto = 0;
    return true;
  });
  if (ioWorker->fEnd) return;
  Get(ioWorker, kTracking, optional,
      [&](const VARIANT& inValue, BoundedText* outWhy) { return FlagOf(inValue, &device.fStatus.fTracking, outWhy); });
  if (ioWorker->fEnd || !device.fCan.fCanPark) return;
  Get(ioWorker, kAtPark, optional,
      [&](const VARIANT& inValue, BoundedText* outWhy) { return FlagOf(inValue, &device.fStatus.fParked, outWhy); });
}

// A flag read at open; false when the driver lacks it.
void ReadCan(Worker* ioWorker, Member inMember, unsigned char* outFlag, Arguments inArguments = NoArguments()) {
  Get(ioWorker, inMember, kForOpenOptional,
      [&](const VARIANT& inValue, BoundedText* outWhy) { return FlagOf(inValue, outFlag, outWhy); }, inArguments);
}

const DWORD kConnectingPollMilliseconds = 50;

// Connected (V4: Connect, then Connecting until it reads false), then what the mount is and can do.
void OpenDriver(Worker* ioWorker) {
  Session* session = ioWorker->fSession;
  Device& device = ioWorker->fDevice;
  BoundedText why;
  TextClear(&why);
  CLSID clsid;
  HRESULT result = CLSIDFromProgID(session->fProgId, &clsid);
  if (SUCCEEDED(result)) {
    Lock(session);
    session->fCallStarted = GetTickCount64();
    session->fCallAllowed = session->fCallLimit;
    session->fCallMember = L"creating the driver";
    Unlock(session);
    result = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&ioWorker->fDriver));
    Lock(session);
    session->fCallStarted = 0;
    Unlock(session);
  }
  if (FAILED(result)) {
    AppendAscomFailure(&why, result);
    Lock(session);
    CopyBounded(session->fFailure, why.fText, kMountReasonBytes);
    Unlock(session);
    ioWorker->fEnd = 1;
    return;
  }
  device.fInterfaceVersion = 1;
  Get(ioWorker, kInterfaceVersion, kForOpenOptional, [&](const VARIANT& inValue, BoundedText* outWhy) {
    double version = 0;
    if (!NumberOf(inValue, 1, 1000, &version, outWhy)) return false;
    device.fInterfaceVersion = static_cast<long>(version);
    return true;
  });
  unsigned char connected = 0;
  if (!ioWorker->fEnd)
    Get(ioWorker, kConnected, kForOpen,
        [&](const VARIANT& inValue, BoundedText* outWhy) { return FlagOf(inValue, &connected, outWhy); });
  if (ioWorker->fEnd) return;
  if (!connected) {
    ioWorker->fWeConnected = 1;
    if (device.fInterfaceVersion >= 4) {
      if (!Method(ioWorker, kConnect, kForOpen, NoArguments())) return;
      // Connecting has no event: it is read until false, within the call limit.
      unsigned char connecting = 1;
      const ULONGLONG since = GetTickCount64();
      while (connecting && !ioWorker->fEnd) {
        Get(ioWorker, kConnecting, kForOpen,
            [&](const VARIANT& inValue, BoundedText* outWhy) { return FlagOf(inValue, &connecting, outWhy); });
        if (!connecting || ioWorker->fEnd) break;
        if (GetTickCount64() - since > session->fCallLimit) {
          Lock(session);
          CopyBounded(session->fFailure, "Connecting: still true when the call limit had passed", kMountReasonBytes);
          Unlock(session);
          ioWorker->fEnd = 1;
          return;
        }
        Sleep(kConnectingPollMilliseconds);
      }
    } else if (!Put(ioWorker, kConnected, kForOpen, Numbers(1, 0, 1, VT_BOOL))) {
      return;
    }
  }
  if (ioWorker->fEnd) return;
  Get(ioWorker, kName, kForOpenOptional, [&](const VARIANT& inValue, BoundedText* outWhy) {
    if (inValue.vt != VT_BSTR) return Refused(inValue, outWhy);
    BoundedText name;
    TextClear(&name);
    AppendAscomWide(&name, inValue.bstrVal ? inValue.bstrVal : L"");
    CopyBounded(device.fName, name.fText, sizeof device.fName);
    return true;
  });
  const auto ignore = [](const VARIANT&, BoundedText*) { return true; };
  Get(ioWorker, kDescription, kForOpenOptional, ignore);
  Get(ioWorker, kDriverVersion, kForOpenOptional, ignore);
  Get(ioWorker, kEquatorialSystem, kForOpenOptional,
      [&](const VARIANT& inValue, BoundedText* outWhy) { return TakeFrame(&device, inValue, outWhy); });
  const struct {
    Member fMember;
    unsigned char* fFlag;
  } kCans[] = {{kCanSync, &device.fCan.fCanSync},           {kCanSlew, &device.fCanSlew},
               {kCanSlewAsync, &device.fCan.fCanSlewAsync}, {kCanPark, &device.fCan.fCanPark},
               {kCanUnpark, &device.fCanUnpark},            {kCanSetTracking, &device.fCan.fCanSetTracking}};
  for (const auto& can : kCans) {
    if (!ioWorker->fEnd) ReadCan(ioWorker, can.fMember, can.fFlag);
  }
  for (int axis = 0; axis < 2 && !ioWorker->fEnd; ++axis) {
    ReadCan(ioWorker, kCanMoveAxis, &device.fCanMove[axis], Numbers(axis, 0, 1, VT_I4));
  }
  if (!ioWorker->fEnd && (device.fCanMove[0] || device.fCanMove[1])) ReadAxisRates(ioWorker);
  if (!ioWorker->fEnd)
    Get(ioWorker, kTrackingRates, kForOpenOptional, [&](const VARIANT& inValue, BoundedText* outWhy) {
      device.fTrackRateCount = 0;
      return EachItem(inValue,
                      [&](const VARIANT& inRate, BoundedText* outItemWhy) {
                        double rate = 0;
                        if (!NumberOf(inRate, 0, 3, &rate, outItemWhy)) return false;
                        if (device.fTrackRateCount < kMaxRates)
                          device.fTrackRates[device.fTrackRateCount++] = static_cast<unsigned char>(rate);
                        return true;
                      },
                      outWhy);
    });
  if (!ioWorker->fEnd)
    Get(ioWorker, kTrackingRate, kForOpenOptional, [&](const VARIANT& inValue, BoundedText* outWhy) {
      double rate = 0;
      if (!NumberOf(inValue, 0, 3, &rate, outWhy)) return false;
      for (int i = 0; i < device.fTrackRateCount; ++i) {
        if (device.fTrackRates[i] == static_cast<int>(rate)) device.fStatus.fTrackRate = static_cast<signed char>(i);
      }
      return true;
    });
  double site[3] = {};
  const struct {
    Member fMember;
    double fLowest, fHighest, fScale;
  } kSite[] = {{kSiteLatitude, -90, 90, kRadiansPerDegree},
               {kSiteLongitude, -180, 360, kRadiansPerDegree},
               {kSiteElevation, -500, 10000, 1.0}};
  int siteParts = 0;
  for (int i = 0; i < 3 && !ioWorker->fEnd; ++i) {
    siteParts += Get(ioWorker, kSite[i].fMember, kForOpenOptional, [&](const VARIANT& inValue, BoundedText* outWhy) {
      if (!NumberOf(inValue, kSite[i].fLowest, kSite[i].fHighest, &site[i], outWhy)) return false;
      site[i] *= kSite[i].fScale;
      return true;
    });
  }
  if (siteParts == 3) {
    device.fStatus.fHasSite = 1;
    device.fStatus.fSiteLatitude = site[0];
    device.fStatus.fSiteLongitude = eraAnpm(site[1]);
    device.fStatus.fSiteElevationMetres = site[2];
  }
  if (!ioWorker->fEnd) PollState(ioWorker, kForOpen);
}

void TrackFirst(Worker* ioWorker) {
  Device& device = ioWorker->fDevice;
  if (device.fCan.fCanSetTracking && !device.fStatus.fTracking && Put(ioWorker, kTracking, kForCommand, Numbers(1, 0, 1, VT_BOOL)))
    device.fStatus.fTracking = 1;
}

void Perform(Worker* ioWorker, const Request& inRequest) {
  Device& device = ioWorker->fDevice;
  const Arguments place = Numbers(inRequest.fA / kRadiansPerHour, inRequest.fB / kRadiansPerDegree, 2);
  switch (inRequest.fCommand) {
    case kCommandSlew: {
      TrackFirst(ioWorker);
      // Without an asynchronous slew the call lasts the whole slew: the slew's limit counts.
      const bool async = device.fCan.fCanSlewAsync || !device.fCanSlew;
      device.fGoto = 1;
      ioWorker->fGotoStarted = GetTickCount64();
      Method(ioWorker, async ? kSlewToCoordinatesAsync : kSlewToCoordinates, kForMove, place,
             async ? 0 : ioWorker->fSession->fSlewLimit);
      ++device.fSlewsDone;
      break;
    }
    case kCommandSync:
      TrackFirst(ioWorker);
      Method(ioWorker, kSyncToCoordinates, kForMove, place);
      break;
    case kCommandTime:
      Put(ioWorker, kUTCDate, kForDate, Numbers(inRequest.fA - kOleDateJulianDay, 0, 1, VT_DATE));
      break;
    case kCommandSite: {
      // Longitude east positive, -180 to 180 degrees.
      const double values[3] = {inRequest.fA / kRadiansPerDegree, eraAnpm(inRequest.fB) / kRadiansPerDegree, inRequest.fC};
      const Member members[3] = {kSiteLatitude, kSiteLongitude, kSiteElevation};
      for (int i = 0; i < 3 && !ioWorker->fEnd; ++i) Put(ioWorker, members[i], kForSite, Numbers(values[i], 0, 1));
      // The site the mount now holds, as far as the plug-in knows.
      device.fStatus.fHasSite = 1;
      device.fStatus.fSiteLatitude = inRequest.fA;
      device.fStatus.fSiteLongitude = eraAnpm(inRequest.fB);
      device.fStatus.fSiteElevationMetres = inRequest.fC;
      break;
    }
    case kCommandPark:
      device.fGoto = 0;
      Method(ioWorker, kPark, kForCommand, NoArguments(), ioWorker->fSession->fSlewLimit);
      break;
    case kCommandUnpark:
      Method(ioWorker, kUnpark, kForCommand, NoArguments(), ioWorker->fSession->fSlewLimit);
      break;
    case kCommandTracking:
      if (Put(ioWorker, kTracking, kForCommand, Numbers(inRequest.fA, 0, 1, VT_BOOL))) device.fStatus.fTracking = inRequest.fA != 0;
      break;
    case kCommandMoveAxis: {
      Arguments arguments = Numbers(inRequest.fA, inRequest.fB, 2);
      arguments.fValues[1].vt = VT_I4;  // the axis, first argument, last in the list
      arguments.fValues[1].lVal = static_cast<long>(inRequest.fA);
      Method(ioWorker, kMoveAxis, kForCommand, arguments);
      break;
    }
    case kCommandTrackRate: {
      const int index = static_cast<int>(inRequest.fA);
      if (Put(ioWorker, kTrackingRate, kForCommand, Numbers(device.fTrackRates[index], 0, 1, VT_I4)))
        device.fStatus.fTrackRate = static_cast<signed char>(index);
      break;
    }
  }
}

// The slew has outlasted its limit and Slewing still reads true: said once, the goto ends.
void CheckGotoLimit(Worker* ioWorker) {
  Session* session = ioWorker->fSession;
  if (!ioWorker->fDevice.fGoto || GetTickCount64() - ioWorker->fGotoStarted <= session->fSlewLimit) return;
  ioWorker->fDevice.fGoto = 0;
  BoundedText text;
  TextClear(&text);
  TextAppend(&text, "Slewing still reads true ");
  TextAppendLong(&text, static_cast<long>(session->fSlewLimit / 1000));
  TextAppend(&text, " seconds after the slew was sent");
  Lock(session);
  AddFault(session, kFaultMoveRefused, text.fText);
  Unlock(session);
}

// What the worker does next, first things first: Stop, a nudge's release, the queue,
// then one state poll. False when there is nothing.
bool NextJob(Worker* ioWorker) {
  Session* session = ioWorker->fSession;
  Lock(session);
  if (session->fQuit || session->fGivenUp) {
    Unlock(session);
    ioWorker->fEnd = 1;
    return true;
  }
  if (session->fAbort) {
    session->fAbort = 0;
    Unlock(session);
    ioWorker->fDevice.fGoto = 0;
    Method(ioWorker, kAbortSlew, kForCommand, NoArguments());
    return true;
  }
  for (int axis = 0; axis < 2; ++axis) {
    if (!session->fStop[axis]) continue;
    session->fStop[axis] = 0;
    Unlock(session);
    Arguments stop = Numbers(axis, 0, 2);
    stop.fValues[1].vt = VT_I4;
    stop.fValues[1].lVal = axis;
    Method(ioWorker, kMoveAxis, kForCommand, stop);
    return true;
  }
  if (session->fCount) {
    const Request request = session->fQueue[session->fHead];
    session->fHead = (session->fHead + 1) % kQueueSize;
    --session->fCount;
    Unlock(session);
    Perform(ioWorker, request);
    return true;
  }
  if (session->fPoll) {
    session->fPoll = 0;
    Unlock(session);
    PollState(ioWorker, kForPoll);
    CheckGotoLimit(ioWorker);
    return true;
  }
  Unlock(session);
  return false;
}

// The device as the worker knows it, for the host's thread.
void Publish(Worker* ioWorker) {
  Session* session = ioWorker->fSession;
  Lock(session);
  session->fDevice = ioWorker->fDevice;
  Unlock(session);
  SetEvent(session->fNews);
}

// Waits for a request while the apartment's messages are dispatched (an in-process
// driver's windows, COM's own).
void WaitForWork(Session* inSession) {
  MsgWaitForMultipleObjects(1, &inSession->fWake, FALSE, INFINITE, QS_ALLINPUT);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

DWORD WINAPI WorkerMain(void* inSession) {
  Session* session = static_cast<Session*>(inSession);
  const HMODULE module = session->fModule;
  Worker* worker = static_cast<Worker*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Worker)));
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (worker) {
    worker->fSession = session;
    worker->fDevice.fStatus.fFrame = kFrameOfDate;
    worker->fDevice.fStatus.fTrackRate = -1;
    OpenDriver(worker);
    Lock(session);
    session->fDevice = worker->fDevice;
    if (session->fState == kSessionOpening) session->fState = worker->fEnd ? kSessionFailed : kSessionOpen;
    Unlock(session);
    SetEvent(session->fNews);
    while (!worker->fEnd) {
      if (NextJob(worker)) {
        Publish(worker);
      } else {
        WaitForWork(session);
      }
    }
    // Close, or the connection is over: Connected = False only if Open connected it,
    // and never to a driver that has been given up or is gone.
    if (worker->fDriver && worker->fWeConnected && session->fQuit && !session->fGivenUp) {
      worker->fEnd = 0;
      if (worker->fDevice.fInterfaceVersion >= 4) {
        Method(worker, kDisconnect, kForCommand, NoArguments());
      } else {
        Put(worker, kConnected, kForCommand, Numbers(0, 0, 1, VT_BOOL));
      }
    }
    if (worker->fDriver) worker->fDriver->Release();
    Lock(session);
    if (session->fState == kSessionOpen) session->fState = kSessionEnded;
    Unlock(session);
    SetEvent(session->fNews);
    HeapFree(GetProcessHeap(), 0, worker);
  }
  if (SUCCEEDED(initialised)) CoUninitialize();
  LetGo(session);
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

// ---- The host's side ---------------------------------------------------------------------------

// A state poll is asked for at most this often while the mount moves (a slew, a park, a
// nudge, a command just queued), else at most every kSettledPollSeconds: a property read
// of a local server is a millisecond of round trips to the Wine server, and a mount that
// only tracks changes nothing that a look once a second misses.
const double kPollSeconds = 0.25;
const double kSettledPollSeconds = 1.0;
const double kCommandWatchSeconds = 2.0;  // after a command, its effect is watched closely

Session* gSession = nullptr;  // the open or opening connection's
Device gDevice;               // its last copy
MountStatus gStatus;
wchar_t gProgIdWide[128];
char gProgId[128];
unsigned long gSlewsAsked = 0;
double gLastPoll = 0;
double gLastCommandAt = -1.0;
unsigned char gAxesMoving = 0;  // bits by axis: a nudge queued and not stopped

// The host lets go: the worker ends after its call returns (given up) or at once (Close).
void Drop(bool inGiveUp) {
  if (!gSession) return;
  Lock(gSession);
  if (inGiveUp) gSession->fGivenUp = 1;
  gSession->fQuit = 1;
  gSession->fCount = 0;
  Unlock(gSession);
  SetEvent(gSession->fWake);
  LetGo(gSession);
  gSession = nullptr;
}

// A call past its limit: "<Member> did not return within N seconds".
bool CallOverdue(char* outReason, int inReasonSize) {
  const ULONGLONG started = gSession->fCallStarted;
  if (!started || GetTickCount64() - started <= gSession->fCallAllowed) return false;
  BoundedText text;
  TextClear(&text);
  AppendAscomWide(&text, gSession->fCallMember);
  TextAppend(&text, " did not return within ");
  TextAppendLong(&text, static_cast<long>((gSession->fCallAllowed + 500) / 1000));
  TextAppend(&text, " seconds; the driver is given up");
  CopyBounded(outReason, text.fText, inReasonSize);
  return true;
}

bool Start(const MountSettings& inSettings, char* outReason, int inReasonSize) {
  Drop(false);
  Device empty = {};
  gDevice = empty;
  gDevice.fStatus.fTrackRate = -1;
  gSlewsAsked = 0;
  gAxesMoving = 0;
  const AscomSettings& own = OwnSettings<AscomSettings>(inSettings, kAscomClient);
  CopyBounded(gProgId, own.fProgId, sizeof gProgId);
  if (!gProgId[0]) {
    CopyBounded(outReason, "no driver is chosen: choose one in Configure", inReasonSize);
    return false;
  }
  if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, gProgId, -1, gProgIdWide, 128)) gProgIdWide[0] = 0;
  Session* session = static_cast<Session*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Session)));
  if (!session) {
    CopyBounded(outReason, "out of memory", inReasonSize);
    return false;
  }
  InitializeCriticalSection(&session->fLock);
  session->fWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  session->fNews = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  session->fHolders = 2;
  CopyMemory(session->fProgId, gProgIdWide, sizeof gProgIdWide);
  session->fCallLimit = static_cast<DWORD>(own.fCallSeconds * 1000);
  session->fSlewLimit = static_cast<DWORD>(own.fSlewSeconds * 1000);
  session->fState = kSessionOpening;
  // A worker may outlive Close (a call that has not returned) and the host may unload
  // the library meanwhile: the worker holds it until it has ended.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WorkerMain), &session->fModule);
  HANDLE thread = session->fWake && session->fNews ? CreateThread(nullptr, 0, WorkerMain, session, 0, nullptr) : nullptr;
  if (!thread) {
    if (session->fModule) FreeLibrary(session->fModule);
    session->fHolders = 1;
    LetGo(session);
    CopyBounded(outReason, "the plug-in could not start its driver thread", inReasonSize);
    return false;
  }
  CloseHandle(thread);
  gSession = session;
  return true;
}

OpenStep AdvanceOpen(char* outReason, int inReasonSize) {
  if (!gSession) return kOpenFailed;
  Lock(gSession);
  const SessionState state = gSession->fState;
  gDevice = gSession->fDevice;
  CopyBounded(outReason, gSession->fFailure, inReasonSize);
  const bool overdue = state == kSessionOpening && CallOverdue(outReason, inReasonSize);
  Unlock(gSession);
  if (overdue) {
    Drop(true);
    return kOpenFailed;
  }
  if (state == kSessionOpen) {
    gLastPoll = ClockSec();
    return kOpenDone;
  }
  if (state == kSessionOpening) return kOpenPending;
  if (!outReason[0]) CopyBounded(outReason, "the driver ended the connection", inReasonSize);
  Drop(false);
  return kOpenFailed;
}

void Wait(long inMilliseconds) {
  if (gSession) WaitForSingleObject(gSession->fNews, static_cast<DWORD>(inMilliseconds));
}

void Close() { Drop(false); }

// Under the loader lock, and only when no worker runs (a worker holds the library).
void Abandon() {}

bool Queue(Command inCommand, double inA = 0, double inB = 0, double inC = 0) {
  if (!gSession) return false;
  Lock(gSession);
  const bool room = gSession->fCount < kQueueSize;
  if (room) {
    gSession->fQueue[(gSession->fHead + gSession->fCount) % kQueueSize] = Request{inCommand, inA, inB, inC};
    ++gSession->fCount;
  }
  Unlock(gSession);
  if (room) SetEvent(gSession->fWake);
  gLastCommandAt = ClockSec();
  return room;
}

// Drops the queued requests that inKeep refuses (a Stop drops the moves it stops); a
// dropped slew is no longer awaited.
template <typename Keep>
void Filter(Keep inKeep) {
  int kept = 0;
  for (int i = 0; i < gSession->fCount; ++i) {
    const Request request = gSession->fQueue[(gSession->fHead + i) % kQueueSize];
    if (inKeep(request)) {
      gSession->fQueue[(gSession->fHead + kept++) % kQueueSize] = request;
    } else if (request.fCommand == kCommandSlew) {
      --gSlewsAsked;
    }
  }
  gSession->fCount = kept;
}

void Poll(long, MountNews* outNews) {
  outNews->fFault = kFaultNone;
  outNews->fReason[0] = 0;
  outNews->fPlaceChanged = 0;
  if (!gSession) return;
  Lock(gSession);
  const Device previous = gDevice;
  gDevice = gSession->fDevice;
  bool giveUp = false;
  if (gSession->fFaultCount) {
    outNews->fFault = gSession->fFaults[0].fKind;
    CopyBounded(outNews->fReason, gSession->fFaults[0].fReason, kMountReasonBytes);
    for (int i = 1; i < gSession->fFaultCount; ++i) gSession->fFaults[i - 1] = gSession->fFaults[i];
    --gSession->fFaultCount;
  } else if (CallOverdue(outNews->fReason, kMountReasonBytes)) {
    outNews->fFault = kFaultLinkLost;
    giveUp = true;
  }
  bool wake = false;
  const bool moving = gDevice.fStatus.fSlewing || gDevice.fGoto || gSlewsAsked != gDevice.fSlewsDone ||
                      gDevice.fStatus.fParking || gAxesMoving ||
                      ClockSec() - gLastCommandAt < kCommandWatchSeconds;
  if (!gSession->fPoll && ClockSec() - gLastPoll >= (moving ? kPollSeconds : kSettledPollSeconds)) {
    gSession->fPoll = 1;
    gLastPoll = ClockSec();
    wake = true;
  }
  Unlock(gSession);
  if (wake) SetEvent(gSession->fWake);
  outNews->fPlaceChanged = previous.fStatus.fRightAscension != gDevice.fStatus.fRightAscension ||
                           previous.fStatus.fDeclination != gDevice.fStatus.fDeclination ||
                           previous.fHasRightAscension != gDevice.fHasRightAscension;
  const bool closing = outNews->fFault == kFaultLinkLost || outNews->fFault == kFaultDeviceGone;
  if (closing) Drop(giveUp);
}

// "the telescope "Name" (ASCOM driver Maker.Telescope)", before the name is known
// "the telescope of the ASCOM driver Maker.Telescope".
void Describe(BoundedText* ioText) {
  const bool named = gDevice.fName[0] != 0;
  TextAppend(ioText, named ? "the telescope \"" : "the telescope of the ASCOM driver ");
  if (named) {
    TextAppend(ioText, gDevice.fName);
    TextAppend(ioText, "\" (ASCOM driver ");
  }
  TextAppend(ioText, gProgId[0] ? gProgId : "(none chosen)");
  if (named) TextAppend(ioText, ")");
}

const char* Label() { return gDevice.fName[0] ? gDevice.fName : "ASCOM Telescope"; }

int ListTelescopes(const MountSettings&, bool, const char** outNames, int inCapacity, char* outReason, int inReasonSize) {
  const int count = ListAscomDrivers(outNames, inCapacity);
  if (!count) CopyBounded(outReason, "no ASCOM telescope driver is registered", inReasonSize);
  return count;
}

const MountStatus& Status() {
  gStatus = gDevice.fStatus;
  gStatus.fHasPlace = gDevice.fHasRightAscension && gDevice.fHasDeclination;
  // A slew still queued, or sent and not yet seen to end, is slewing.
  gStatus.fSlewing = gDevice.fStatus.fSlewing || gDevice.fGoto || gSlewsAsked != gDevice.fSlewsDone;
  return gStatus;
}

const MountCapabilities& Capabilities() {
  gDevice.fCan.fCanMoveAxis = (gDevice.fCanMove[0] || gDevice.fCanMove[1]) && gDevice.fRateCount > 0;
  return gDevice.fCan;
}

bool Slew(double inRightAscension, double inDeclination) {
  if (!Queue(kCommandSlew, inRightAscension, inDeclination)) return false;
  ++gSlewsAsked;
  return true;
}

bool Sync(double inRightAscension, double inDeclination) {
  return Queue(kCommandSync, inRightAscension, inDeclination);
}

// Goes before everything queued, and the moves queued before it are dropped.
void Abort() {
  if (!gSession) return;
  Lock(gSession);
  Filter([](const Request& inRequest) { return inRequest.fCommand != kCommandSlew && inRequest.fCommand != kCommandMoveAxis; });
  gSession->fAbort = 1;
  gAxesMoving = 0;
  gLastCommandAt = ClockSec();
  Unlock(gSession);
  SetEvent(gSession->fWake);
}

void SetTime(double inUtcJulianDate, double) { Queue(kCommandTime, inUtcJulianDate); }

void SetSite(double inLatitude, double inLongitude, double inElevationMetres) {
  Queue(kCommandSite, inLatitude, inLongitude, inElevationMetres);
}

bool Park(bool inPark) {
  if (inPark ? !gDevice.fCan.fCanPark : !gDevice.fCanUnpark) return false;
  return Queue(inPark ? kCommandPark : kCommandUnpark);
}

bool SetTracking(bool inOn) { return gDevice.fCan.fCanSetTracking && Queue(kCommandTracking, inOn ? 1 : 0); }

int RateCount() { return gDevice.fRateCount; }

// A nudge rate as a multiple of the sidereal rate and in degrees a second: "8x (0.033°/s)".
const char* RateName(int inRate) {
  static char sName[32];
  sName[0] = 0;
  if (inRate >= 0 && inRate < gDevice.fRateCount) RateStepName(gDevice.fRates[inRate], sName, sizeof sName);
  return sName;
}

// Axis 0 is the primary (right ascension: east-west), 1 the secondary (north-south). A
// release goes first and drops the moves of its axis still queued.
bool MoveAxis(MountAxis inAxis, int inDirection, int inRate) {
  const int axis = inAxis == kAxisEastWest ? 0 : 1;
  if (!gSession || !gDevice.fCanMove[axis]) return false;
  if (!inDirection) {
    Lock(gSession);
    Filter([axis](const Request& inRequest) {
      return inRequest.fCommand != kCommandMoveAxis || static_cast<int>(inRequest.fA) != axis;
    });
    gSession->fStop[axis] = 1;
    gAxesMoving = static_cast<unsigned char>(gAxesMoving & ~(1 << axis));
    gLastCommandAt = ClockSec();
    Unlock(gSession);
    SetEvent(gSession->fWake);
    return true;
  }
  if (inRate < 0 || inRate >= gDevice.fRateCount) return false;
  if (!Queue(kCommandMoveAxis, axis, (inDirection > 0 ? 1 : -1) * gDevice.fRates[inRate])) return false;
  gAxesMoving = static_cast<unsigned char>(gAxesMoving | (1 << axis));
  return true;
}

int TrackRateCount() { return gDevice.fTrackRateCount; }

const char* TrackRateName(int inRate) {
  const char* const kNames[] = {"Sidereal", "Lunar", "Solar", "King"};
  return inRate >= 0 && inRate < gDevice.fTrackRateCount ? kNames[gDevice.fTrackRates[inRate]] : "";
}

bool SetTrackRate(int inRate) {
  if (inRate < 0 || inRate >= gDevice.fTrackRateCount || !Queue(kCommandTrackRate, inRate)) return false;
  gDevice.fStatus.fTrackRate = static_cast<signed char>(inRate);
  return true;
}

}  // namespace

extern const MountClient kAscomClient = {
    .fId = "ASCOM",
    .fDisplayName = "ASCOM driver (COM)",
    .fDefaultSettings = AscomDefaultSettings,
    .fLoadSettings = AscomLoadSettings,
    .fSaveSettings = AscomSaveSettings,
    .fPage = &kAscomPage,
    .fStart = Start,  // the worker: CLSIDFromProgID, CoCreateInstance, Connected or Connect
    .fAdvanceOpen = AdvanceOpen,  // what the worker's Open found, or a call past its limit
    .fWait = Wait,  // sleeps on the worker's news
    .fClose = Close,  // the worker: Connected = False if Open connected it, then Release
    .fAbandon = Abandon,  // nothing: a worker keeps the library loaded
    .fPoll = Poll,  // takes the worker's results; asks for RightAscension, Declination, Slewing...
    .fDescribe = Describe,  // the driver's Name and ProgID
    .fLabel = Label,  // Name
    .fListTelescopes = ListTelescopes,  // the ASCOM Profile's drivers
    .fStatus = Status,
    .fCapabilities = Capabilities,  // CanSync, CanSlewAsync, CanPark, CanSetTracking, CanMoveAxis
    .fSlew = Slew,  // SlewToCoordinatesAsync (or SlewToCoordinates)
    .fSync = Sync,  // SyncToCoordinates
    .fAbort = Abort,  // AbortSlew, first
    .fSetTime = SetTime,  // UTCDate
    .fSetSite = SetSite,  // SiteLatitude, SiteLongitude, SiteElevation
    .fPark = Park,  // Park, Unpark
    .fSetTracking = SetTracking,  // Tracking
    .fRateCount = RateCount,  // AxisRates
    .fRateName = RateName,  // multiples of the sidereal rate
    .fMoveAxis = MoveAxis,  // MoveAxis; a release first
    .fTrackRateCount = TrackRateCount,  // TrackingRates
    .fTrackRateName = TrackRateName,
    .fSetTrackRate = SetTrackRate,  // TrackingRate
};
