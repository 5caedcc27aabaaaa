// A COM telescope driver for the ASCOM client's tests: a simulated mount behind a
// late-bound IDispatch with the ITelescope members a client calls (V3, and V4's
// Connect, Disconnect, Connecting and DeviceState where its mode says 4). Built twice
// from this file: a local server (.exe, its class named on its command line) and an
// in-process DLL. The test registers a class of its own per case; under that class's
// key it writes the driver's Mode (one way of misbehaving, or none) and Log, a file
// that gets one line per call ("GET Name", "PUT Name value", "CALL Name(args)").
//
// As the standard says: every member but the identity ones raises not-connected
// before Connected; a parked mount refuses moves; a slew runs at kSlewDegreesPerSecond
// and Slewing stays true until it is there.
#include <windows.h>
#include <oleauto.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <initializer_list>
#include <type_traits>

namespace {

enum Mode : int {
  kNormal,
  kVersion4,         // InterfaceVersion 4: Connect, Disconnect, Connecting, DeviceState
  kNotImplemented,   // the commands raise not-implemented though the Can... say true
  kBlocks,           // the slew returns after 30 s, or once the class's Hold event is set
  kOddTexts,         // every command raises, with long, empty and non-ASCII texts
  kWrongTypes,       // RightAscension a string
  kEmptyValue,       // Declination empty (VT_EMPTY)
  kSlewingNumber,    // Slewing a number, not a flag
  kSlewingStuck,     // Slewing true from the first slew on
  kVersion2,         // InterfaceVersion 2, without the later members
  kModalSetup,       // SetupDialog shows a box until someone closes it
  kConnectRaises,    // Connected = True raises a driver error
  kChooser,          // not a telescope: the stand-in of the Platform's Chooser
};
// The registered Mode texts and their modes. ReadClassSettings compares without regard to case,
// and a text that is not here means kNormal.
const struct {
  const wchar_t* fName;
  Mode fMode;
} kModes[] = {{L"normal", kNormal},           {L"v4", kVersion4},       {L"notimplemented", kNotImplemented},
              {L"blocks", kBlocks},           {L"oddtexts", kOddTexts}, {L"wrongtypes", kWrongTypes},
              {L"empty", kEmptyValue},        {L"slewingnumber", kSlewingNumber},
              {L"slewingstuck", kSlewingStuck}, {L"v2", kVersion2},     {L"modalsetup", kModalSetup},
              {L"connectraises", kConnectRaises}, {L"chooser", kChooser}};

// Begin turns the longer of the two axes' ways into the slew's duration with this.
const double kSlewDegreesPerSecond = 10.0;
// The ASCOM errors it raises; from 0x80040500 on, the driver's own.
enum AscomError : unsigned long {
  // These have the top bit set, so the enum is unsigned; Raise takes them as an HRESULT and puts
  // them into the exception's scode, not into Invoke's return value.
  kNotImplementedError = 0x80040400, kInvalidValue = 0x80040401, kNotConnectedError = 0x80040407,
  kParkedError = 0x80040408, kDriverError = 0x80040500,
};

// Counts the living dispatch objects, the Records handed out as results included. At zero a local
// server ends and the DLL may be unloaded, so a client that still holds a collection keeps either
// alive.
LONG gObjects = 0;
wchar_t gServerLog[MAX_PATH];  // the local server's one class's log, for its last line
bool gInProcess = false;
// The thread of WinMain's message loop, set before the class is registered: the last object's
// destructor posts WM_QUIT to it.
DWORD gServerThread = 0;

// ---- The log ----------------------------------------------------------------------------

// Opened for each line, so that a test may remove the file between two objects.
void LogLine(const wchar_t* inLog, const char* inText) {
  // An empty path means the class has no Log value, and nothing is written.
  if (!inLog[0]) return;
  // Append access alone puts each write at the end of the file, so lines from several objects or
  // processes follow one another. The sharing flags let the test read or delete the log while it
  // is open here.
  HANDLE log = CreateFileW(inLog, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  char line[320];
  // The largest buffer a caller fills has 300 bytes, so text, newline and null fit into 320 and
  // the returned length is the number of bytes to write.
  const int length = snprintf(line, sizeof line, "%s\n", inText);
  DWORD written = 0;
  WriteFile(log, line, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(log);
}

// What the test wrote under the class's key, HKCR\CLSID\{clsid}: each object keeps its
// own, as two classes may live in one process.
struct ClassSettings {
  Mode fMode;
  wchar_t fLog[MAX_PATH];
  wchar_t fChoice[128];   // the Chooser's answer (empty: cancelled)
  wchar_t fName[64];      // the telescope's Name
  wchar_t fState[MAX_PATH];  // a file of the mount's state, for a harness
  HANDLE fHold;           // "TestDriverHold{clsid}", manual-reset: set, a held slew returns
};

// Fills the defaults first and then lets the registry replace them: a value that is not under the
// key leaves the Name "Test Telescope", the Mode "normal" and the others empty. It also makes the
// hold event and writes the PID line, so it runs once for each object created.
void ReadClassSettings(REFCLSID inClass, ClassSettings* outSettings) {
  ClassSettings& settings = *outSettings;
  settings = ClassSettings{};
  wcscpy(settings.fName, L"Test Telescope");
  wchar_t guid[64];
  StringFromGUID2(inClass, guid, 64);
  wchar_t key[128];
  swprintf(key, 128, L"CLSID\\%ls", guid);
  wchar_t hold[128];
  swprintf(hold, 128, L"TestDriverHold%ls", guid);
  // Creates the event unset, or opens it if the test made it first. Each call gives a handle of
  // its own, which the Telescope closes in its destructor.
  settings.fHold = CreateEventW(nullptr, TRUE, FALSE, hold);
  wchar_t mode[64] = L"normal";
  const struct {
    const wchar_t* fValue;
    wchar_t* fText;
    DWORD fBytes;
  } kValues[] = {{L"Mode", mode, sizeof mode},
                 {L"Log", settings.fLog, sizeof settings.fLog},
                 {L"Choose", settings.fChoice, sizeof settings.fChoice},
                 {L"Name", settings.fName, sizeof settings.fName},
                 {L"State", settings.fState, sizeof settings.fState}};
  for (const auto& value : kValues) {
    // RegGetValueW replaces the size with the one it read, so each value starts again from its
    // buffer's full size in bytes.
    DWORD size = value.fBytes;
    RegGetValueW(HKEY_CLASSES_ROOT, key, value.fValue, RRF_RT_REG_SZ, nullptr, value.fText, &size);
  }
  settings.fMode = kNormal;
  for (const auto& entry : kModes) {
    if (!_wcsicmp(entry.fName, mode)) settings.fMode = entry.fMode;
  }
  char line[64];
  // For a local server this is the number the test may later end the process by; in-process it is
  // the number of the host program itself.
  sprintf(line, "PID %lu", GetCurrentProcessId());
  LogLine(settings.fLog, line);
}

// ---- A small dispatch object: named values, and optionally a collection ---------------------

// IUnknown and the type-less half of IDispatch, for the objects below.
class DispatchObject : public IDispatch {
 public:
  DispatchObject() { InterlockedIncrement(&gObjects); }
  // The local server ends with its last object.
  virtual ~DispatchObject() {
    // Only the object that brings the count to zero posts the quit, and never in-process, where
    // the message loop belongs to the host.
    if (!InterlockedDecrement(&gObjects) && !gInProcess) PostThreadMessageW(gServerThread, WM_QUIT, 0, 0);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID inIid, void** outObject) override {
    // Only these two interfaces are offered, so a client has to go through GetIDsOfNames and
    // Invoke.
    if (inIid == IID_IUnknown || inIid == IID_IDispatch) {
      *outObject = this;
      AddRef();
      return S_OK;
    }
    *outObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&fReferences); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone after the delete.
    const LONG left = InterlockedDecrement(&fReferences);
    if (!left) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* outCount) override {
    *outCount = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

 private:
  // Starts at one, the creator's own reference: it is either released or passed on with the
  // VARIANT that Object makes.
  LONG fReferences = 1;
};

// Serves as a collection (Count and Item), as a set of named values, or both. It holds at most
// four named values and eight items and does not check this, so a caller that adds more has to
// enlarge the arrays first. The largest use here is two names and five items.
class Record : public DispatchObject {
 public:
  ~Record() override {
    for (int i = 0; i < fCount; ++i) VariantClear(&fValues[i]);
    // Clearing frees a string and releases an object, so a collection takes its items with it.
    // With fItemCount at -1 the loop does not run.
    for (int i = 0; i < fItemCount; ++i) VariantClear(&fItems[i]);
  }
  // Copies the value, so the caller still owns and clears its own. The name is kept as a pointer
  // only and must outlive the record, as a literal does.
  void Set(const wchar_t* inName, VARIANT inValue) {
    fNames[fCount] = inName;
    VariantInit(&fValues[fCount]);
    VariantCopy(&fValues[fCount++], &inValue);
  }
  // fItemCount must have been set to 0 before: from -1 the first item would land in front of the
  // array. The copy takes its own reference to an object, so the caller releases the one it holds.
  void Add(VARIANT inItem) {
    VariantInit(&fItems[fItemCount]);
    VariantCopy(&fItems[fItemCount++], &inItem);
  }

  // 1 Count, 2 Item, 10+ the named values.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* inNames, UINT inCount, LCID, DISPID* outIds) override {
    // More than one name would mean named arguments, which these objects do not have.
    if (inCount != 1) return DISP_E_UNKNOWNNAME;
    *outIds = DISPID_UNKNOWN;
    if (fItemCount >= 0 && !_wcsicmp(inNames[0], L"Count")) *outIds = 1;
    if (fItemCount >= 0 && !_wcsicmp(inNames[0], L"Item")) *outIds = 2;
    // A value's id is 10 plus its place: in an axis range, Minimum is 10 and Maximum 11. Starting
    // at 10 keeps them clear of Count and Item.
    for (int i = 0; i < fCount; ++i) {
      if (!_wcsicmp(inNames[0], fNames[i])) *outIds = 10 + i;
    }
    return *outIds == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID inId, REFIID, LCID, WORD, DISPPARAMS* inParams, VARIANT* outResult,
                                   EXCEPINFO*, UINT*) override {
    // The members can only be read, so a call that wants no result has nothing to do.
    if (!outResult) return S_OK;
    VariantInit(outResult);
    if (inId == 1) {
      outResult->vt = VT_I4;
      outResult->lVal = fItemCount;
      return S_OK;
    }
    if (inId == 2) {
      VARIANT index;
      VariantInit(&index);
      // The index may come as any type that converts to a whole number, since a late-bound client
      // chooses its own.
      if (inParams->cArgs != 1 || FAILED(VariantChangeType(&index, &inParams->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
      // Items count from 1, as in COM collections: with five items 1 to 5 are valid, Item(1) is
      // fItems[0], and 0 or 6 gives DISP_E_BADINDEX.
      if (index.lVal < 1 || index.lVal > fItemCount) return DISP_E_BADINDEX;
      // The caller gets a copy with its own string or reference, and the collection keeps its
      // item.
      return VariantCopy(outResult, &fItems[index.lVal - 1]);
    }
    if (inId >= 10 && inId < 10 + fCount) return VariantCopy(outResult, &fValues[inId - 10]);
    return DISP_E_MEMBERNOTFOUND;
  }

  int fItemCount = -1;  // -1: not a collection

 private:
  const wchar_t* fNames[4] = {};
  VARIANT fValues[4];
  int fCount = 0;
  VARIANT fItems[8];
};

// The union is left unset: the caller has to fill the field that belongs to inType before the
// value is used.
VARIANT Typed(VARTYPE inType) {
  VARIANT value;
  VariantInit(&value);
  value.vt = inType;
  return value;
}

VARIANT Number(double inValue) {
  VARIANT value = Typed(VT_R8);
  value.dblVal = inValue;
  return value;
}

VARIANT Whole(long inValue) {
  VARIANT value = Typed(VT_I4);
  value.lVal = inValue;
  return value;
}

VARIANT Flag(bool inValue) {
  VARIANT value = Typed(VT_BOOL);
  // A VARIANT's true is -1, not 1, so a C++ bool cannot be stored as it is.
  value.boolVal = inValue ? VARIANT_TRUE : VARIANT_FALSE;
  return value;
}

VARIANT Text(const wchar_t* inText) {
  VARIANT value = Typed(VT_BSTR);
  // Allocates a new string, which belongs to whoever holds the VARIANT and is freed by
  // VariantClear.
  value.bstrVal = SysAllocString(inText);
  return value;
}

VARIANT Date(double inDate) {
  VARIANT value = Typed(VT_DATE);
  value.date = inDate;
  return value;
}

VARIANT Object(IDispatch* inObject) {
  VARIANT value = Typed(VT_DISPATCH);
  // Takes over the reference it is given without adding one: the single reference of a new Record
  // passes to the VARIANT, and clearing that releases it.
  value.pdispVal = inObject;
  return value;
}

// ---- The telescope --------------------------------------------------------------------------

enum Member : int {
  // The values double as the DISPIDs that clients get, and start at 1 because DISPID 0 means an
  // object's default member. The order matters in one place: Answer takes the commands before
  // kUTCDate for methods and those from kUTCDate on for properties. A new method flagged fCommand
  // therefore has to go before kUTCDate.
  kConnected = 1, kConnect, kDisconnect, kConnecting, kDeviceState, kName, kDescription, kDriverVersion,
  kDriverInfo, kInterfaceVersion, kSetupDialog, kEquatorialSystem, kCanSync, kCanSlew, kCanSlewAsync, kCanPark,
  kCanUnpark, kCanSetTracking, kCanMoveAxis, kAxisRates, kTrackingRates, kTrackingRate, kRightAscension,
  kDeclination, kSlewing, kTracking, kAtPark, kSlewToCoordinates, kSlewToCoordinatesAsync, kSyncToCoordinates,
  kAbortSlew, kPark, kUnpark, kMoveAxis, kUTCDate, kSiteLatitude, kSiteLongitude, kSiteElevation,
};
// The one list of what the telescope knows: GetIDsOfNames searches it by name, Find by id, and
// Answer takes its checks from the flags. A new member needs an entry here as well as a case in
// Answer.
const struct {
  const wchar_t* fName;
  Member fMember;
  bool fAnyTime;   // answered before Connected
  bool fFromV3;    // a V2 driver does not have it
  // Found in kVersion4 and in no other mode, whatever fFromV3 says.
  bool fFromV4;
  bool fCommand;   // raises not-implemented in kNotImplemented, odd texts in kOddTexts
} kMembers[] = {
    {L"Connected", kConnected, true, false, false, false},
    {L"Connect", kConnect, true, true, true, false},
    {L"Disconnect", kDisconnect, true, true, true, false},
    {L"Connecting", kConnecting, true, true, true, false},
    {L"DeviceState", kDeviceState, false, true, true, false},
    {L"Name", kName, true, false, false, false},
    {L"Description", kDescription, true, false, false, false},
    {L"DriverVersion", kDriverVersion, true, false, false, false},
    {L"DriverInfo", kDriverInfo, true, false, false, false},
    {L"InterfaceVersion", kInterfaceVersion, true, false, false, false},
    {L"SetupDialog", kSetupDialog, true, false, false, false},
    {L"EquatorialSystem", kEquatorialSystem, false, false, false, false},
    {L"CanSync", kCanSync, false, false, false, false},
    {L"CanSlew", kCanSlew, false, false, false, false},
    {L"CanSlewAsync", kCanSlewAsync, false, false, false, false},
    {L"CanPark", kCanPark, false, false, false, false},
    {L"CanUnpark", kCanUnpark, false, false, false, false},
    {L"CanSetTracking", kCanSetTracking, false, false, false, false},
    {L"CanMoveAxis", kCanMoveAxis, false, true, false, false},
    {L"AxisRates", kAxisRates, false, true, false, false},
    {L"TrackingRates", kTrackingRates, false, true, false, false},
    {L"TrackingRate", kTrackingRate, false, true, false, false},
    {L"RightAscension", kRightAscension, false, false, false, false},
    {L"Declination", kDeclination, false, false, false, false},
    {L"Slewing", kSlewing, false, false, false, false},
    {L"Tracking", kTracking, false, false, false, false},
    {L"AtPark", kAtPark, false, false, false, false},
    {L"SlewToCoordinates", kSlewToCoordinates, false, false, false, true},
    {L"SlewToCoordinatesAsync", kSlewToCoordinatesAsync, false, false, false, true},
    {L"SyncToCoordinates", kSyncToCoordinates, false, false, false, true},
    {L"AbortSlew", kAbortSlew, false, false, false, true},
    {L"Park", kPark, false, false, false, true},
    {L"Unpark", kUnpark, false, false, false, true},
    {L"MoveAxis", kMoveAxis, false, true, false, true},
    {L"UTCDate", kUTCDate, false, false, false, true},
    {L"SiteLatitude", kSiteLatitude, false, false, false, true},
    {L"SiteLongitude", kSiteLongitude, false, false, false, true},
    {L"SiteElevation", kSiteElevation, false, false, false, true},
};

// The long, empty and non-ASCII texts of kOddTexts, in turn.
const wchar_t kOddAccents[] = L"Montierung \u00fcberlastet: \u00e9t\u00e9 \u03a9 \u2603\r\n\tline two";

// A client's call goes from GetIDsOfNames, which gives the id, to Invoke, where Answer does the
// work and Publish writes the result for a harness. No timer runs: the mount moves only when
// Answer calls Advance, which works out the place from the time gone by. There are no locks, as
// both builds are set up for a single-threaded apartment, where an object's calls arrive on one
// thread.
class Telescope : public DispatchObject {
 public:
  explicit Telescope(const ClassSettings& inSettings) : fSettings(inSettings), fMode(inSettings.fMode) {}
  // The local server ends with its last object.
  ~Telescope() override {
    // Written before the base destructor can post WM_QUIT, so in a local server's log it comes
    // ahead of EXIT. The test's TearDown waits for this line.
    LogLine(fSettings.fLog, "RELEASED");
    CloseHandle(fSettings.fHold);
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* inNames, UINT inCount, LCID, DISPID* outIds) override {
    // Every id is set even when the call fails, so the client reads no leftover values.
    for (UINT i = 0; i < inCount; ++i) outIds[i] = DISPID_UNKNOWN;
    if (inCount != 1) return DISP_E_UNKNOWNNAME;
    for (const auto& member : kMembers) {
      if (_wcsicmp(inNames[0], member.fName)) continue;
      // A member the mode's version lacks is treated as a name never heard of: break skips the
      // rest of the table and goes on to the UNKNOWN line. In "v2", for example, MoveAxis ends
      // there.
      if ((fMode == kVersion2 && member.fFromV3) || (fMode != kVersion4 && member.fFromV4)) break;
      outIds[0] = member.fMember;
      return S_OK;
    }
    char line[128];
    sprintf(line, "UNKNOWN %ls", inNames[0]);
    LogLine(fSettings.fLog, line);
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID inId, REFIID, LCID, WORD inFlags, DISPPARAMS* inParams, VARIANT* outResult,
                                   EXCEPINFO* outError, UINT*) override {
    // The state is published after refused calls too, since Advance may have moved the mount
    // before the refusal.
    const HRESULT result = Answer(inId, inFlags, inParams, outResult, outError);
    Publish();
    return result;
  }

 private:
  // The order of the checks decides what a client sees. The call is logged first, so that refused
  // ones show in the log too; then the mount is brought up to date; then come the connection, the
  // mode's misbehaviour and the arguments. An unparseable argument to an unconnected telescope
  // thus raises not-connected, not a type mismatch.
  HRESULT Answer(DISPID inId, WORD inFlags, DISPPARAMS* inParams, VARIANT* outResult, EXCEPINFO* outError) {
    const auto* member = Find(inId);
    if (!member) return DISP_E_MEMBERNOTFOUND;
    const bool put = (inFlags & DISPATCH_PROPERTYPUT) != 0;
    Log(member->fName, inFlags, inParams);
    Advance();
    VARIANT ignored;
    // A client may pass no result for a method; the local takes its place, so the cases below need
    // no null check.
    if (!outResult) outResult = &ignored;
    VariantInit(outResult);
    if (!member->fAnyTime && !fConnected) return Raise(outError, kNotConnectedError, L"The telescope is not connected.");
    // UTCDate and the three Site properties are commands only when written: in "notimplemented",
    // GET SiteLatitude answers and PUT SiteLatitude raises. The methods before kUTCDate are caught
    // however they are called.
    if (member->fCommand && (put || member->fMember < kUTCDate)) {
      // AbortSlew goes on working in this mode; in kOddTexts it raises like the others.
      if (fMode == kNotImplemented && member->fMember != kAbortSlew) {
        wchar_t text[96];
        swprintf(text, 96, L"%ls is not implemented by this driver.", member->fName);
        return Raise(outError, kNotImplementedError, text);
      }
      if (fMode == kOddTexts) return RaiseOdd(outError);
    }
    double a = 0, b = 0;
    // Only a put must bring a value. A method called with too few arguments gets 0 for the others,
    // so the cases below do not see a missing one.
    if (!Arguments(inParams, put ? 1 : 0, &a, &b)) return DISP_E_TYPEMISMATCH;
    switch (member->fMember) {
      case kConnected:
        if (!put) return Set(outResult, Flag(fConnected));
        // Only setting it to True raises; a client can still write False.
        if (fMode == kConnectRaises && a) return Raise(outError, kDriverError, L"The mount does not answer on COM7.");
        // True arrives as -1 after the conversion, hence the test against zero and not against 1.
        fConnected = a != 0;
        return S_OK;
      case kConnect:
        // Connected is true at once, while Connecting lags behind: a client that polls Connecting
        // sees it finish on the third read.
        fConnected = true;
        fConnectingReads = 2;  // Connecting stays true for two reads
        return S_OK;
      case kDisconnect:
        fConnected = false;
        return S_OK;
      case kConnecting:
        // Counts down only while above zero: after Connect the reads give true (2 to 1), true (1
        // to 0), then false, and the counter stays at 0.
        return Set(outResult, Flag(fConnectingReads > 0 && fConnectingReads--));
      case kDeviceState:
        return Set(outResult, DeviceState());
      case kName:
        return Set(outResult, Text(fSettings.fName));
      case kDescription:
        return Set(outResult, Text(L"A simulated mount of the tests"));
      case kDriverVersion:
        return Set(outResult, Text(L"1.0"));
      case kDriverInfo:
        return Set(outResult, Text(L"Test driver"));
      case kInterfaceVersion:
        return Set(outResult, Whole(fMode == kVersion4 ? 4 : fMode == kVersion2 ? 2 : 3));
      case kSetupDialog:
        // The call does not return until the box is closed, so the client's thread waits in it; in
        // the other modes it returns at once.
        if (fMode == kModalSetup) MessageBoxW(nullptr, L"Test driver settings", L"Test Telescope Setup", MB_OK);
        return S_OK;
      case kEquatorialSystem:
        return Set(outResult, Whole(1));  // topocentric: the apparent place
      case kCanSync:
      case kCanSlew:
      case kCanSlewAsync:
      case kCanPark:
      case kCanUnpark:
      case kCanSetTracking:
      case kCanMoveAxis:
        return Set(outResult, Flag(true));
      case kAxisRates:
        return Set(outResult, AxisRates());
      case kTrackingRates:
        return Set(outResult, TrackingRates());
      case kTrackingRate:
        // Stored for reading back and for Publish; the simulated motion does not depend on it.
        if (put) fTrackingRate = static_cast<long>(a);
        return put ? S_OK : Set(outResult, Whole(fTrackingRate));
      case kRightAscension:
        // The right type would be a double; this gives the client a string that merely looks like
        // one.
        if (fMode == kWrongTypes) return Set(outResult, Text(L"5.5"));
        return Set(outResult, Number(fRightAscension));
      case kDeclination:
        if (fMode == kEmptyValue) return S_OK;  // VT_EMPTY
        return Set(outResult, Number(fDeclination));
      case kSlewing:
        if (fMode == kSlewingNumber) return Set(outResult, Whole(1));
        // Also true while either axis moves at a MoveAxis rate, and false again once both rates
        // are back at 0 and no slew runs.
        return Set(outResult, Flag(fSlewing || fRates[0] || fRates[1]));
      case kTracking:
        if (put) fTracking = a != 0;
        return put ? S_OK : Set(outResult, Flag(fTracking));
      case kAtPark:
        return Set(outResult, Flag(fParked));
      case kSlewToCoordinates:
      case kSlewToCoordinatesAsync:
        if (fParked) return Raise(outError, kParkedError, L"The mount is parked.");
        // Hours run from 0 up to but not including 24, degrees from -90 to 90 with both ends: 24 h
        // is refused, 23.999 h and the pole itself are taken.
        if (a < 0 || a >= 24 || b < -90 || b > 90) return Raise(outError, kInvalidValue, L"The place is out of range.");
        // Held before Begin, so the mount stands still and its slew time has not started. Event
        // set or 30 s over, the slew then goes ahead either way.
        if (fMode == kBlocks) WaitForSingleObject(fSettings.fHold, 30000);
        Begin(a, b);
        // The synchronous slew keeps the caller waiting for the whole computed time, then moves
        // the place on, since no later call may come to do it. The asynchronous one returns right
        // after Begin.
        if (member->fMember == kSlewToCoordinates) {
          Sleep(static_cast<DWORD>(fSlewSeconds * 1000));
          Advance();
        }
        return S_OK;
      case kSyncToCoordinates:
        if (fParked) return Raise(outError, kParkedError, L"The mount is parked.");
        // A sync changes where the mount believes it points, at once and without any motion.
        fRightAscension = a;
        fDeclination = b;
        return S_OK;
      case kAbortSlew:
        // The mount stays where the Advance at the start of this call has put it. In kSlewingStuck
        // the flag survives, so the abort seems to have no effect.
        if (fMode != kSlewingStuck) fSlewing = false;
        return S_OK;
      case kPark:
        // Parking takes no time and leaves the place as it is. It also ends tracking, which Unpark
        // does not switch on again: the client has to.
        fSlewing = false;
        fParked = true;
        fTracking = false;
        return S_OK;
      case kUnpark:
        fParked = false;
        return S_OK;
      case kMoveAxis:
        if (fParked) return Raise(outError, kParkedError, L"The mount is parked.");
        // Axis 0 is right ascension, axis 1 declination. The limit of 4 degrees a second, either
        // way, is the Maximum that AxisRates reports; change both together.
        if (a < 0 || a > 1 || fabs(b) > 4) return Raise(outError, kInvalidValue, L"The axis or rate is out of range.");
        // The rate holds until another MoveAxis replaces it: the client stops the axis by sending
        // 0.
        fRates[static_cast<int>(a)] = b;
        return S_OK;
      case kUTCDate:
        // Kept as given and not run on by the clock: a read returns the last date written, or 0
        // before the first.
        if (put) fDate = a;
        return put ? S_OK : Set(outResult, Date(fDate));
      case kSiteLatitude:
        if (put) fSite[0] = a;
        return put ? S_OK : Set(outResult, Number(fSite[0]));
      case kSiteLongitude:
        if (put) fSite[1] = a;
        return put ? S_OK : Set(outResult, Number(fSite[1]));
      case kSiteElevation:
        if (put) fSite[2] = a;
        return put ? S_OK : Set(outResult, Number(fSite[2]));
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  // The state for a harness, replaced whole: connected, the place and the target of
  // date (hours, degrees), the last UTCDate (an OLE date), the process, parked,
  // tracking and its rate (a DriveRates value), the axes' rates (degrees a second) and
  // the site (degrees, east positive; metres).
  void Publish() {
    const wchar_t* state = fSettings.fState;
    if (!state[0]) return;
    char text[512];
    // A line for each value, with its name first. The target stays 0 and 0 until the first slew,
    // as only Begin sets it.
    const int length = snprintf(text, sizeof text, "connected %d\nra %.9f\ndec %.9f\ntarget_ra %.9f\ntarget_dec %.9f\n"
                                "date %.9f\npid %lu\nparked %d\ntracking %d\ntracking_rate %ld\nrate_primary %.9g\n"
                                "rate_secondary %.9g\nlatitude %.9f\nlongitude %.9f\nelevation %.3f\n",
                                fConnected ? 1 : 0, fRightAscension, fDeclination, fTo[0], fTo[1], fDate,
                                GetCurrentProcessId(), fParked ? 1 : 0, fTracking ? 1 : 0, fTrackingRate, fRates[0],
                                fRates[1], fSite[0], fSite[1], fSite[2]);
    wchar_t part[MAX_PATH + 8];
    // Written under another name and then moved over the state file, so a reader finds the old
    // state or the new one and not half of one. If the move fails, the old state stays until the
    // next call publishes again.
    swprintf(part, MAX_PATH + 8, L"%ls.part", state);
    HANDLE file = CreateFileW(part, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(part, state, MOVEFILE_REPLACE_EXISTING);
  }

  // The table's struct has no name, so the return type is taken from an element. An id that is not
  // in the table gives null, which Answer turns into DISP_E_MEMBERNOTFOUND.
  static const std::remove_reference<decltype(kMembers[0])>::type* Find(DISPID inId) {
    for (const auto& member : kMembers) {
      if (member.fMember == inId) return &member;
    }
    return nullptr;
  }

  // Hands over the string or object inside the value without copying it: it belongs to the client
  // from here on and must not be cleared by the caller.
  static HRESULT Set(VARIANT* outResult, VARIANT inValue) {
    *outResult = inValue;
    return S_OK;
  }

  // Reports an error the way IDispatch does: Invoke returns DISP_E_EXCEPTION, and the code and the
  // texts travel in the EXCEPINFO, whose strings the client frees. A client that passes none
  // learns only that something was raised.
  static HRESULT Raise(EXCEPINFO* outError, HRESULT inCode, const wchar_t* inText) {
    if (outError) {
      // The fields not set below must be zero: a client calls pfnDeferredFillIn if it is not null.
      memset(outError, 0, sizeof *outError);
      outError->scode = inCode;
      outError->bstrSource = SysAllocString(L"TestDriver.Telescope");
      outError->bstrDescription = SysAllocString(inText);
    }
    return DISP_E_EXCEPTION;
  }

  // Takes the three texts in turn, each with a code of its own: the first refused command gets
  // 3000 characters, the second an empty text, the third the accents, the fourth the long one
  // again. The buffer is static, so its last element, which the loop does not touch, is the
  // terminating null.
  HRESULT RaiseOdd(EXCEPINFO* outError) {
    static wchar_t sLong[3001];
    switch (fOddTurn++ % 3) {
      case 0:
        for (int i = 0; i < 3000; ++i) sLong[i] = L"Long text. "[i % 11];
        return Raise(outError, kDriverError + 1, sLong);
      case 1:
        return Raise(outError, kDriverError + 2, L"");
      default:
        return Raise(outError, kDriverError + 3, kOddAccents);
    }
  }

  // Numbers from the arguments, last first (a put's value is its only one).
  static bool Arguments(const DISPPARAMS* inParams, UINT inWanted, double* outA, double* outB) {
    // IDispatch passes arguments in reverse. For SlewToCoordinates(5.5, -20), rgvarg[0] is -20 and
    // rgvarg[1] is 5.5; counting down from the end puts 5.5 into outA and -20 into outB. Arguments
    // after the second are ignored.
    double* targets[2] = {outA, outB};
    const UINT count = inParams->cArgs;
    for (UINT i = 0; i < count && i < 2; ++i) {
      VARIANT number;
      VariantInit(&number);
      const VARIANT& given = inParams->rgvarg[count - 1 - i];
      // An OLE date is already a double, counted in days, and is taken as it stands.
      if (given.vt == VT_DATE) {
        *targets[i] = given.date;
        continue;
      }
      // Whole numbers, flags and numeric text convert as well; what does not makes Answer refuse
      // the call with DISP_E_TYPEMISMATCH.
      if (FAILED(VariantChangeType(&number, const_cast<VARIANT*>(&given), 0, VT_R8))) return false;
      *targets[i] = number.dblVal;
    }
    return count >= inWanted;
  }

  void Log(const wchar_t* inName, WORD inFlags, const DISPPARAMS* inParams) {
    char line[256];
    // Late-bound clients often send the method and the get flag together: such a call is logged as
    // GET, even for a method, so a test should look for the kind its client really sends.
    const char* kind = inFlags & DISPATCH_PROPERTYPUT ? "PUT" : inFlags & DISPATCH_PROPERTYGET ? "GET" : "CALL";
    int length = sprintf(line, "%s %ls", kind, inName);
    // From the last element down to the first, which is the order the client wrote them in: "CALL
    // SlewToCoordinates 5.5 -20". The test inside i-- stops the unsigned index at 0.
    for (UINT i = inParams->cArgs; i-- > 0;) {
      const VARIANT& given = inParams->rgvarg[i];
      VARIANT number;
      VariantInit(&number);
      // Texts, dates and flags are picked out before the number branch, which would log True as
      // -1. A value that fits none of the branches is left out of the line.
      if (given.vt == VT_BSTR) {
        length += snprintf(line + length, sizeof line - length, " %ls", given.bstrVal ? given.bstrVal : L"");
      } else if (given.vt == VT_DATE) {
        length += sprintf(line + length, " date:%.6f", given.date);
      } else if (given.vt == VT_BOOL) {
        length += sprintf(line + length, " %s", given.boolVal ? "True" : "False");
      } else if (SUCCEEDED(VariantChangeType(&number, const_cast<VARIANT*>(&given), 0, VT_R8))) {
        length += sprintf(line + length, " %.9g", number.dblVal);
      }
    }
    LogLine(fSettings.fLog, line);
  }

  // Starts a slew from the current place; one under way is replaced, with its half-way place as
  // the new start.
  void Begin(double inRightAscension, double inDeclination) {
    fFrom[0] = fRightAscension;
    fFrom[1] = fDeclination;
    fTo[0] = inRightAscension;
    fTo[1] = inDeclination;
    // Hours times 15 are degrees, so both ways compare. From 3 h, -40 to 5 h, -30 they are 30 and
    // 10 degrees, and the longer gives 30 / 10 + 0.3 = 3.3 s. The way does not cross 24 h: from 23
    // h to 1 h it is 22 h back, as Advance moves it.
    const double dra = fabs(fTo[0] - fFrom[0]) * 15.0, ddec = fabs(fTo[1] - fFrom[1]);
    // The added 0.3 s makes even a slew to the same place last a moment and keeps the divisor in
    // Advance above zero.
    fSlewSeconds = (dra > ddec ? dra : ddec) / kSlewDegreesPerSecond + 0.3;
    fSlewStart = GetTickCount64();
    fSlewing = true;
  }

  // Motion since the last call: the slew's progress, the axes' rates.
  void Advance() {
    const ULONGLONG now = GetTickCount64();
    // Seconds since the call before this one, so the rates add up the same however often the
    // client polls.
    const double step = (now - fLastAdvance) / 1000.0;
    fLastAdvance = now;
    // Degrees a second over 15 give hours. Adding 24 before fmod brings a step below zero back
    // into range: -3 degrees a second for 10 s from 1 h is 1 - 2 + 24 = 23 h.
    fRightAscension = fmod(fRightAscension + fRates[0] * step / 15.0 + 24.0, 24.0);
    fDeclination += fRates[1] * step;
    // Declination stops at the poles instead of running over them.
    if (fDeclination > 90) fDeclination = 90;
    if (fDeclination < -90) fDeclination = -90;
    if (!fSlewing) return;
    // The share of the slew's time that has passed: 1.65 s into a slew of 3.3 s is 0.5, and from 3
    // h, -40 to 5 h, -30 the mount is then at 4 h, -35.
    const double part = (now - fSlewStart) / 1000.0 / fSlewSeconds;
    if (part >= 1.0) {
      // Set to the target itself, so that no rounding of the interpolation is left over. In
      // kSlewingStuck the flag stays and the place is set here again on each later call.
      fRightAscension = fTo[0];
      fDeclination = fTo[1];
      if (fMode != kSlewingStuck) fSlewing = false;
      return;
    }
    // Worked out from the slew's start and not from the last place, so errors do not add up; it
    // also replaces what the axis rates did above.
    fRightAscension = fFrom[0] + (fTo[0] - fFrom[0]) * part;
    fDeclination = fFrom[1] + (fTo[1] - fFrom[1]) * part;
  }

  VARIANT AxisRates() {
    Record* rates = new Record;
    // Makes the record a collection; Add needs the count at 0.
    rates->fItemCount = 0;
    Record* range = new Record;
    range->Set(L"Minimum", Number(0.5 * 0.0041780745823));
    range->Set(L"Maximum", Number(4.0));
    VARIANT item = Object(range);
    rates->Add(item);
    // The collection's copy holds a reference of its own, so this gives up the creator's and the
    // range lives exactly as long as the collection needs it. The collection's own single
    // reference goes out with the result.
    range->Release();
    return Object(rates);
  }

  VARIANT TrackingRates() {
    Record* rates = new Record;
    rates->fItemCount = 0;
    // The items are bare whole numbers, not objects with members as in AxisRates.
    for (long rate : {0L, 1L, 2L}) rates->Add(Whole(rate));
    return Object(rates);
  }

  VARIANT DeviceState() {
    Record* state = new Record;
    state->fItemCount = 0;
    // The values are numbers and flags, which own no memory, so nothing has to be cleared after
    // the loop.
    const struct {
      const wchar_t* fName;
      VARIANT fValue;
    } kState[] = {{L"RightAscension", Number(fRightAscension)}, {L"Declination", Number(fDeclination)},
                  {L"Slewing", Flag(fSlewing)}, {L"Tracking", Flag(fTracking)}, {L"AtPark", Flag(fParked)}};
    for (const auto& entry : kState) {
      Record* pair = new Record;
      VARIANT name = Text(entry.fName);
      pair->Set(L"Name", name);
      // Set has made its own copy of the string, so this one has to be freed here.
      VariantClear(&name);
      pair->Set(L"Value", entry.fValue);
      VARIANT item = Object(pair);
      state->Add(item);
      // The collection now holds the pair; without this release it would stay in gObjects and the
      // local server would not end.
      pair->Release();
    }
    return Object(state);
  }

  ClassSettings fSettings;
  Mode fMode;
  bool fConnected = false;
  // How many more reads of Connecting answer true.
  int fConnectingReads = 0;
  bool fSlewing = false;
  // A new telescope tracks, is not parked and is not connected.
  bool fTracking = true;
  bool fParked = false;
  long fTrackingRate = 0;
  double fRightAscension = 3.0;  // hours
  double fDeclination = -40.0;   // degrees
  // The running slew's two ends, each as hours and then degrees; they mean nothing before the
  // first Begin.
  double fFrom[2] = {}, fTo[2] = {};
  double fSlewSeconds = 0;
  ULONGLONG fSlewStart = 0;
  ULONGLONG fLastAdvance = GetTickCount64();
  double fRates[2] = {};  // degrees a second
  double fDate = 0;
  // Latitude and longitude in degrees, then elevation in metres, the order in which Answer and
  // Publish index it.
  double fSite[3] = {-30.0, 20.0, 1500.0};
  // Counted per object, so each telescope begins with the long text.
  int fOddTurn = 0;
};

// The Chooser's stand-in: DeviceType, and Choose(current) answering the class's Choose
// value (empty: the user cancelled).
class Chooser : public DispatchObject {
 public:
  explicit Chooser(const ClassSettings& inSettings) : fSettings(inSettings) {}
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* inNames, UINT inCount, LCID, DISPID* outIds) override {
    *outIds = DISPID_UNKNOWN;
    if (inCount == 1 && !_wcsicmp(inNames[0], L"DeviceType")) *outIds = 1;
    if (inCount == 1 && !_wcsicmp(inNames[0], L"Choose")) *outIds = 2;
    return *outIds == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID inId, REFIID, LCID, WORD inFlags, DISPPARAMS* inParams, VARIANT* outResult,
                                   EXCEPINFO*, UINT*) override {
    if (inId != 1 && inId != 2) return DISP_E_MEMBERNOTFOUND;
    // Both members take exactly one string, the value of DeviceType or the current choice of
    // Choose. Checking the type first is what allows bstrVal to be read below.
    if (inParams->cArgs != 1 || inParams->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    char line[300];
    snprintf(line, sizeof line, "%s %ls %ls", inFlags & DISPATCH_PROPERTYPUT ? "PUT" : "CALL",
             inId == 1 ? L"DeviceType" : L"Choose", inParams->rgvarg[0].bstrVal);
    LogLine(fSettings.fLog, line);
    // DeviceType is only logged. Choose answers with the registered text whatever the current
    // choice was, in a new string that the client frees.
    if (inId == 2 && outResult) *outResult = Text(fSettings.fChoice);
    return S_OK;
  }

 private:
  ClassSettings fSettings;
};

#ifndef TEST_DRIVER_DLL
// A local server with a State file ends, as a crash would end it, once a file of the
// state's name and ".quit" appears beside it (its harness's way to kill this process
// and no other): the folder's change notification wakes it.
DWORD WINAPI WatchForQuit(void* inState) {
  const wchar_t* state = static_cast<const wchar_t*>(inState);
  wchar_t folder[MAX_PATH], quit[MAX_PATH + 8];
  wcsncpy(folder, state, MAX_PATH - 1);
  folder[MAX_PATH - 1] = 0;
  // Cuts off the file name, as a notification watches a folder: for C:\run\mount.txt the folder is
  // C:\run and the awaited file C:\run\mount.txt.quit.
  if (wchar_t* slash = wcsrchr(folder, L'\\')) *slash = 0;
  swprintf(quit, MAX_PATH + 8, L"%ls.quit", state);
  // Set up before the first look for the file: one that appears between the look and the wait
  // still wakes the thread, and one that is already there is found at once.
  HANDLE change = FindFirstChangeNotificationW(folder, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  if (change == INVALID_HANDLE_VALUE) return 0;
  for (;;) {
    // Ends the process from this thread without destroying the telescope or returning from
    // WinMain, so the log gets neither RELEASED nor EXIT.
    if (GetFileAttributesW(quit) != INVALID_FILE_ATTRIBUTES) ExitProcess(9);
    if (WaitForSingleObject(change, INFINITE) != WAIT_OBJECT_0 || !FindNextChangeNotification(change)) return 0;
  }
}

// The state path for the watching thread. It is global because the thread reads it after
// CreateInstance has returned, and filled it also says that a watcher was started, so there is at
// most one per process.
wchar_t gWatched[MAX_PATH];
#endif

class Factory : public IClassFactory {
 public:
  explicit Factory(REFCLSID inClass) : fClass(inClass) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID inIid, void** outObject) override {
    if (inIid == IID_IUnknown || inIid == IID_IClassFactory) {
      *outObject = this;
      AddRef();
      return S_OK;
    }
    *outObject = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, as Release never deletes a factory: WinMain's lives on its stack until the loop
  // has ended, and the DLL's are kept.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* inOuter, REFIID inIid, void** outObject) override {
    if (inOuter) return CLASS_E_NOAGGREGATION;
    ClassSettings settings;
    // Read anew for each object, so a Mode changed in the registry applies from the next one on.
    ReadClassSettings(fClass, &settings);
    // WinMain writes the EXIT line when the object and its settings are gone, so the path is kept
    // here.
    wcscpy(gServerLog, settings.fLog);
#ifndef TEST_DRIVER_DLL
    if (settings.fState[0] && !gWatched[0]) {
      wcscpy(gWatched, settings.fState);
      // Closing the handle does not stop the thread; it only gives up a handle that nobody waits
      // on.
      CloseHandle(CreateThread(nullptr, 0, WatchForQuit, gWatched, 0, nullptr));
    }
#endif
    LogLine(settings.fLog, gInProcess ? "CREATED in-process" : "CREATED local server");
    DispatchObject* object = settings.fMode == kChooser ? static_cast<DispatchObject*>(new Chooser(settings))
                                                        : new Telescope(settings);
    // The object starts with the creator's reference and the query adds the client's. Releasing
    // the first leaves the client as sole owner or, if the interface was refused, deletes the
    // object.
    const HRESULT result = object->QueryInterface(inIid, outObject);
    object->Release();
    return result;
  }
  // Locks are not counted: the process lives by its objects alone.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  CLSID fClass;
};

}  // namespace

#ifdef TEST_DRIVER_DLL

// A factory each time (a few bytes each, kept): two classes may be asked for at once.
extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID inClass, REFIID inIid, void** outObject) {
  // Set before any object can exist, as the destructor and the CREATED line depend on it.
  gInProcess = true;
  return (new Factory(inClass))->QueryInterface(inIid, outObject);
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return gObjects ? S_FALSE : S_OK; }

#else

// The command line names the class: "TestDriver.exe {clsid} -Embedding".
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const wchar_t* line = GetCommandLineW();
  const wchar_t* open = wcschr(line, L'{');
  const wchar_t* close = open ? wcschr(open, L'}') : nullptr;
  if (!close) return 2;
  wchar_t text[64] = {};
  // Copies the class id with both braces, as CLSIDFromString expects it; the zeroed buffer
  // supplies the terminating null.
  wcsncpy(text, open, close - open + 1);
  CLSID clsid;
  if (FAILED(CLSIDFromString(text, &clsid))) return 2;
  // Needed before registration: from then on a client can create an object and release it, and its
  // end posts to this thread.
  gServerThread = GetCurrentThreadId();
  // In a single-threaded apartment the clients' calls arrive through the message loop below, and a
  // call that sleeps or waits holds up the ones after it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Factory factory(clsid);
  DWORD cookie = 0;
  // With REGCLS_SINGLEUSE one client gets this process's factory and the next request starts
  // another process, so ending one driver leaves the others running.
  if (FAILED(CoRegisterClassObject(clsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie))) return 3;
  MSG message;
  // Ends at the WM_QUIT of the last object, for which GetMessageW gives 0, or at an error, for
  // which it gives -1.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CoRevokeClassObject(cookie);
  CoUninitialize();
  char exit[64];
  // Tells KillDriver that this process ended by itself, so its number is not used to end whatever
  // process has it next.
  sprintf(exit, "EXIT %lu", GetCurrentProcessId());
  LogLine(gServerLog, exit);
  return 0;
}

#endif
