// Choosing a driver and its own settings, for the dialog: the ASCOM Platform's Chooser
// where it is registered, and a driver's SetupDialog. Each is a COM object with a
// modal window of its own, so each runs on a thread of its own in an apartment of its
// own: the host's thread keeps its apartment, and waits with the settings dialog
// disabled while the window it asked for is up, painting its windows meanwhile.
#include <windows.h>
#include <oleauto.h>

#include "AscomSetup.h"

namespace {

enum Job : unsigned char { kJobChoose, kJobSetup };

struct SetupJob {
  Job fJob;
  wchar_t fProgId[128];  // the driver (kJobSetup), or the one preselected (kJobChoose)
  wchar_t fChosen[128];  // kJobChoose: the Chooser's answer, empty when cancelled
  HRESULT fResult;
  const wchar_t* fFailedAt;  // what failed
  EXCEPINFO fError;
};

// A method or property of inObject by name, one argument at most.
HRESULT Call(IDispatch* inObject, const wchar_t* inName, WORD inKind, VARIANT* inArgument, VARIANT* outResult,
             EXCEPINFO* outError) {
  LPOLESTR name = const_cast<LPOLESTR>(inName);
  DISPID id = 0;
  HRESULT result = inObject->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(result)) return result;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS parameters = {inArgument, nullptr, inArgument ? 1u : 0u, 0};
  if (inKind == DISPATCH_PROPERTYPUT) {
    parameters.rgdispidNamedArgs = &named;
    parameters.cNamedArgs = 1;
  }
  return inObject->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, inKind, &parameters, outResult, outError, nullptr);
}

HRESULT Create(const wchar_t* inProgId, IDispatch** outObject) {
  CLSID clsid;
  const HRESULT result = CLSIDFromProgID(inProgId, &clsid);
  if (FAILED(result)) return result;
  return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(outObject));
}

// The Chooser: DeviceType = "Telescope", then Choose(the current ProgID).
void Choose(SetupJob* ioJob, IDispatch* inChooser) {
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"Telescope");
  ioJob->fFailedAt = L"DeviceType";
  ioJob->fResult = Call(inChooser, L"DeviceType", DISPATCH_PROPERTYPUT, &text, nullptr, &ioJob->fError);
  VariantClear(&text);
  if (FAILED(ioJob->fResult)) return;
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(ioJob->fProgId);
  VARIANT chosen;
  VariantInit(&chosen);
  ioJob->fFailedAt = L"Choose";
  ioJob->fResult = Call(inChooser, L"Choose", DISPATCH_METHOD, &text, &chosen, &ioJob->fError);
  VariantClear(&text);
  if (SUCCEEDED(ioJob->fResult) && chosen.vt == VT_BSTR && chosen.bstrVal)
    lstrcpynW(ioJob->fChosen, chosen.bstrVal, 128);
  VariantClear(&chosen);
}

DWORD WINAPI RunJob(void* inJob) {
  SetupJob* job = static_cast<SetupJob*>(inJob);
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IDispatch* object = nullptr;
  job->fFailedAt = L"";
  job->fResult = Create(job->fJob == kJobChoose ? L"ASCOM.Utilities.Chooser" : job->fProgId, &object);
  if (SUCCEEDED(job->fResult)) {
    if (job->fJob == kJobChoose) {
      Choose(job, object);
    } else {
      job->fFailedAt = L"SetupDialog";
      job->fResult = Call(object, L"SetupDialog", DISPATCH_METHOD, nullptr, nullptr, &job->fError);
    }
    object->Release();
  }
  if (SUCCEEDED(initialised)) CoUninitialize();
  return 0;
}

// Runs inJob on its thread while inOwner is disabled and this thread's windows are
// served; false when the thread cannot start.
bool RunModal(HWND inOwner, SetupJob* ioJob) {
  HANDLE thread = CreateThread(nullptr, 0, RunJob, ioJob, 0, nullptr);
  if (!thread) return false;
  const BOOL wasDisabled = inOwner ? EnableWindow(inOwner, FALSE) : TRUE;
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  CloseHandle(thread);
  if (inOwner && !wasDisabled) {
    EnableWindow(inOwner, TRUE);
    SetForegroundWindow(inOwner);
  }
  return true;
}

void Describe(const SetupJob& inJob, BoundedText* outReason) {
  TextClear(outReason);
  if (inJob.fFailedAt[0]) {
    AppendAscomWide(outReason, inJob.fFailedAt);
    TextAppend(outReason, ": ");
  }
  if (inJob.fResult == DISP_E_EXCEPTION) {
    EXCEPINFO error = inJob.fError;
    AppendAscomException(outReason, &error);
  } else {
    AppendAscomFailure(outReason, inJob.fResult);
  }
}

bool Start(Job inJob, HWND inOwner, const char* inProgId, SetupJob* outJob, char* outReason, int inReasonSize) {
  *outJob = SetupJob{};
  outJob->fJob = inJob;
  if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, inProgId, -1, outJob->fProgId, 128)) outJob->fProgId[0] = 0;
  if (!RunModal(inOwner, outJob)) {
    CopyBounded(outReason, "the plug-in could not start a thread", inReasonSize);
    return false;
  }
  if (SUCCEEDED(outJob->fResult)) return true;
  BoundedText reason;
  Describe(*outJob, &reason);
  CopyBounded(outReason, reason.fText, inReasonSize);
  return false;
}

}  // namespace

// The drivers in the ASCOM Profile, "Name [ProgID]", for the dialog's list: the
// 32-bit view of the registry, where the Platform keeps it.
int ListAscomDrivers(const char** outNames, int inCapacity) {
  static char sEntries[16][160];
  HKEY drivers = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASCOM\\Telescope Drivers", 0, KEY_READ | KEY_WOW64_32KEY,
                    &drivers) != ERROR_SUCCESS)
    return 0;
  int count = 0;
  for (DWORD i = 0; count < inCapacity && count < 16; ++i) {
    wchar_t progId[128];
    DWORD length = 128;
    if (RegEnumKeyExW(drivers, i, progId, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    wchar_t name[128] = L"";
    DWORD size = sizeof name;
    RegGetValueW(drivers, progId, nullptr, RRF_RT_REG_SZ, nullptr, name, &size);
    BoundedText entry;
    TextClear(&entry);
    AppendAscomWide(&entry, name[0] ? name : progId);
    TextAppend(&entry, " [");
    AppendAscomWide(&entry, progId);
    TextAppend(&entry, "]");
    CopyBounded(sEntries[count], entry.fText, sizeof sEntries[count]);
    outNames[count] = sEntries[count];
    ++count;
  }
  RegCloseKey(drivers);
  return count;
}

void AscomProgIdOfEntry(const char* inEntry, char* outProgId, int inSize) {
  const char* open = nullptr;
  const char* close = nullptr;
  for (const char* c = inEntry; *c; ++c) {
    if (*c == '[') open = c + 1;
    if (*c == ']') close = c;
  }
  const bool bracketed = open && close && close > open && !close[1];
  const char* from = bracketed ? open : inEntry;
  int length = bracketed ? static_cast<int>(close - open) : lstrlenA(inEntry);
  while (length && from[length - 1] == ' ') --length;
  while (length && *from == ' ') ++from, --length;
  if (length >= inSize) length = inSize - 1;
  CopyMemory(outProgId, from, length);
  outProgId[length] = 0;
}

// Read from the registry: the host's thread has no apartment of the plug-in's to ask COM in.
bool AscomChooserRegistered() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"ASCOM.Utilities.Chooser\\CLSID", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool ChooseAscomDriver(HWND inOwner, const char* inCurrent, char* outProgId, int inSize, char* outReason,
                       int inReasonSize) {
  SetupJob job;
  if (!Start(kJobChoose, inOwner, inCurrent, &job, outReason, inReasonSize)) return false;
  Utf8FromWide(job.fChosen, outProgId, inSize);
  return true;
}

bool ShowAscomSetup(HWND inOwner, const char* inProgId, char* outReason, int inReasonSize) {
  SetupJob job;
  return Start(kJobSetup, inOwner, inProgId, &job, outReason, inReasonSize);
}
