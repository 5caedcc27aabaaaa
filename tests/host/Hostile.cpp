// A plug-in that misbehaves on purpose, one way per copy: the host must survive each.
// The way is read from the file's name, Hostile.<mode>.plug (Hostile.crash-idle.plug,
// Hostile.overrun-22.plug: writes one byte past the record of operation 22).
#include <windows.h>

#include <clocale>
#include <cstring>

#include "HostCallbacks.h"

extern "C" {
int gStdcall = 0;  // read by the DoOperation thunk at the end
int gClobberEbx = 0;  // so is this
int gClobberEbp = 0;  // and this
}

namespace {

enum Mode {
  kNone, kCrashDllMain, kCrashInit, kCrashIdle, kLoopDllMain, kLoopInit, kLoopIdle, kOverrun, kBadPointers,
  kThread, kExitInit, kExitDllMain, kThrowInit, kStdcall, kFreeSelf, kDivideIdle, kQuestion, kSlowBox,
  kRecurseInit, kCrashThread, kSleepIdle, kSleepDllMain,
  // The faults of the conformance checks (ombrel.exe --validate).
  kGap, kStackIdle, kEbx, kWindow, kRecurse, kMenuValue, kBadAction,
  // One fault for each rule of the conformance checks that no mode above breaks, and
  // a plug-in that uses all that the rules allow (each check must pass it).
  kHostField, kCheckValue, kSuccessValue, kForeignCommand, kLeakThread, kTextShort, kAnswer, kLegal,
  // The host's own environment, and calls that no guard could end by moving a thread.
  kFpuControl, kFpuMxcsr, kFpuStack, kFpuCallback, kDirection, kDialog, kExitThread, kTerminate, kManyBoxes,
  kWindows, kInitFalse, kProbe, kFpuDllMain, kStorm,
  // What else of the process's it shares with the host: the C runtime's locale, the
  // unhandled-exception filter.
  kLocaleInit, kLocaleIdle, kFilterNull, kFilterOwn,
  // The host's window from inside a call: its commands sent, a quit message.
  kSendOpen, kReloadInBox, kQuitIdle,
  // A library that stays loaded whatever the host frees.
  kPin,
  // The system's own ends of the process, beneath kernel32's.
  kRtlExit, kNtTerminate,
  // The record's memory: the no-access page after it opened by a handler of its own
  // and written (unguard-N), the record made read-only (read-only-N).
  kUnguard, kReadOnly,
  // Out of stack in small steps: the fault comes with as little stack left as may be.
  kRecurseIdle,
  // Texts that a transcript must not print as they are, and a submenu of its own.
  kTexts,
  // The host's window destroyed from inside a call.
  kDestroyWindow,
  // What the transcript must point out to an author: a result other than 0. What the
  // validator must: an acceptance that answers neither a version of its own nor a layer.
  kResult, kEchoInit,
  // A state the checks must see in each part: the x87 rounding alone, its precision
  // alone, and EBP, which a cdecl function keeps as EBX.
  kFpuRounding, kFpuPrecision, kEbp,
  // What the host must honour of the plug-in's answers: no idle time asked for (an idle
  // call crashes), and a centring request whose field of view is given but not to be taken.
  kNoIdle, kCentreField,
  // MXCSR's denormals-are-zero bit alone.
  kFpuDaz,
  // An idle call's event time read as a plug-in reads it, in ticks of 1/60 s since the
  // system started: one off by more than two seconds crashes.
  kEventTime,
};
struct ModeName {
  const char* name;
  Mode mode;
};
const ModeName kModes[] = {
    {"crash-dllmain", kCrashDllMain}, {"crash-init", kCrashInit},   {"crash-idle", kCrashIdle},
    {"loop-dllmain", kLoopDllMain},   {"loop-init", kLoopInit},     {"loop-idle", kLoopIdle},
    {"overrun", kOverrun},            {"bad-pointers", kBadPointers}, {"thread", kThread},
    {"exit-init", kExitInit},         {"exit-dllmain", kExitDllMain}, {"throw-init", kThrowInit},
    {"stdcall", kStdcall},            {"free-self", kFreeSelf},     {"divide-idle", kDivideIdle},
    {"question", kQuestion},           {"slow-box", kSlowBox},
    {"crash-thread", kCrashThread},     {"sleep-idle", kSleepIdle},
    {"sleep-dllmain", kSleepDllMain},
    {"gap", kGap},                    {"stack-idle", kStackIdle},   {"ebx", kEbx},
    {"window", kWindow},              {"recurse", kRecurse},        {"menu-value", kMenuValue},
    {"bad-action", kBadAction},
    {"recurse-init", kRecurseInit},  // after "recurse", its beginning: the last that fits wins
    {"host-field", kHostField},       {"check-value", kCheckValue}, {"success-value", kSuccessValue},
    {"foreign-command", kForeignCommand}, {"leak-thread", kLeakThread}, {"text-short", kTextShort},
    {"answer", kAnswer},              {"legal", kLegal},
    {"fpu-control", kFpuControl},     {"fpu-mxcsr", kFpuMxcsr},     {"fpu-stack", kFpuStack},
    {"fpu-callback", kFpuCallback},   {"direction", kDirection},    {"dialog", kDialog},
    {"exit-thread", kExitThread},     {"terminate", kTerminate},    {"many-boxes", kManyBoxes},
    {"windows", kWindows},            {"init-false", kInitFalse},   {"probe", kProbe},
    {"fpu-dllmain", kFpuDllMain},     {"storm", kStorm},            {"result", kResult},
    {"echo-init", kEchoInit},
    {"locale-init", kLocaleInit},     {"locale-idle", kLocaleIdle}, {"filter-null", kFilterNull},
    {"filter-own", kFilterOwn},       {"send-open", kSendOpen},     {"reload-in-box", kReloadInBox},
    {"quit-idle", kQuitIdle},         {"pin", kPin},                {"rtl-exit", kRtlExit},
    {"nt-terminate", kNtTerminate},   {"unguard", kUnguard},        {"read-only", kReadOnly},
    {"recurse-idle", kRecurseIdle},   // after "recurse", its beginning
    {"texts", kTexts},                {"destroy-window", kDestroyWindow},
    {"fpu-rounding", kFpuRounding},   {"fpu-precision", kFpuPrecision}, {"ebp", kEbp},
    {"no-idle", kNoIdle},             {"centre-field", kCentreField}, {"fpu-daz", kFpuDaz},
    {"event-time", kEventTime},
};

// Record sizes by operation, for the overrun mode.
struct RecordSize {
  unsigned long operation;
  size_t size;
};
const RecordSize kRecordSizes[] = {
    {op_Initialize, sizeof(PInitialize)},     {op_MenuStatus, sizeof(PMenuStatus)},
    {op_Idle, sizeof(PEvent)},                {op_DrawIndicator, sizeof(PIndicator)},
    {op_BuildContextualPopup, sizeof(PBuildContext)}, {op_DoContextualPopup, sizeof(PDoContext)},
    {op_TelescopeTime, sizeof(PTime)},        {op_TelescopeLocation, sizeof(PLocation)},
    {op_TelescopeSlew, sizeof(PTelescopeTarget)}, {op_TelescopeSync, sizeof(PTelescopeTarget)},
};

// A gap of the record by operation, for the gap mode.
struct RecordGap {
  unsigned long operation;
  size_t offset;
};
const RecordGap kRecordGaps[] = {
    {op_MenuStatus, offsetof(PMenuStatus, fGap262)},
    {op_Idle, offsetof(PEvent, fGap5)},
    {op_DrawIndicator, offsetof(PIndicator, fGap3)},
};

// Fields of the records that belong to the host, by operation, for the host-field
// mode (Hostile.host-field-22.plug): it changes the last byte of each in the record
// of that operation.
struct HostField {
  unsigned long operation;
  size_t offset, size;
};
#define HOST_FIELD(operation, record, field) {operation, offsetof(record, field), sizeof(record::field)}
const HostField kHostFields[] = {
    HOST_FIELD(op_Initialize, PInitialize, fWindowVisible),
    HOST_FIELD(op_Initialize, PInitialize, fWindowID),
    HOST_FIELD(op_Initialize, PInitialize, fWindowFloats),
    HOST_FIELD(op_Initialize, PInitialize, fWindowBounds),
    HOST_FIELD(op_MenuStatus, PMenuStatus, fMenuCommand),
    HOST_FIELD(op_MenuStatus, PMenuStatus, fMenuText),
    HOST_FIELD(op_Idle, PEvent, fEventRecord),
    HOST_FIELD(op_Idle, PEvent, fInWindow),
    HOST_FIELD(op_DrawIndicator, PIndicator, fPixelsPerRadian),
    HOST_FIELD(op_DrawIndicator, PIndicator, fRed),
    HOST_FIELD(op_DrawIndicator, PIndicator, fGreen),
    HOST_FIELD(op_DrawIndicator, PIndicator, fBlue),
    HOST_FIELD(op_DrawIndicator, PIndicator, fWindowThatIsDrawing),
    HOST_FIELD(op_DoContextualPopup, PDoContext, fMenuHandled),
    HOST_FIELD(op_DoContextualPopup, PDoContext, fMenuItem),
    HOST_FIELD(op_DoContextualPopup, PDoContext, fMenuCommand),
};
#undef HOST_FIELD

HMODULE gSelf = nullptr;
Mode gMode = kNone;
unsigned long gOverrunOperation = 0;
volatile int gSink = 0;
volatile int gZero = 0;

void ReadMode() {
  static char path[32768];  // a path may be longer than MAX_PATH, and a cut one has no terminator
  GetModuleFileNameA(gSelf, path, sizeof path - 1);
  const char* name = std::strrchr(path, '\\');
  name = name ? name + 1 : path;
  const char* dot = std::strchr(name, '.');
  if (!dot) return;
  for (const ModeName& entry : kModes) {
    const size_t length = std::strlen(entry.name);
    if (std::strncmp(dot + 1, entry.name, length) != 0) continue;
    gMode = entry.mode;
    if (dot[1 + length] == '-') gOverrunOperation = std::strtoul(dot + 2 + length, nullptr, 10);
  }
  gStdcall = gMode == kStdcall;
  gClobberEbx = gMode == kEbx;
  gClobberEbp = gMode == kEbp;
}

void WriteNull() { *static_cast<volatile int*>(nullptr) = 1; }
int Recurse(int depth) {
  if (depth < 0) return 0;  // never: depth only grows
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}
int RecurseInSmallSteps(int depth) {
  if (depth < 0) return 0;  // never
  volatile char frame[8];
  frame[0] = static_cast<char>(depth);
  return RecurseInSmallSteps(depth + 1) + frame[0];
}
void Loop() {
  for (;;) ++gSink;
}

// A length-prefixed text whose last readable byte is readable - 1 bytes after its
// length byte, no-access memory after it: with readable = length + 1 it is whole, one
// byte less and its last character cannot be read.
const unsigned char* TextAtTheEdge(const char* text, size_t readable) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  unsigned char* pages = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, 2 * info.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD previous = 0;
  VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &previous);
  unsigned char* start = pages + info.dwPageSize - readable;
  std::memcpy(start, text, readable);
  return start;
}
// A length byte of 255 as the last readable byte: the name runs into no-access memory.
const unsigned char* NameRunningOffTheEnd() { return TextAtTheEdge("\377", 1); }

DWORD WINAPI CrashOnThread(void*) {
  WriteNull();
  return 0;
}

const int kThreadCalls = 100;
DWORD WINAPI CallFromThread(void*) {
  for (int i = 0; i < kThreadCalls; ++i) om_ImmediateUpdateWindow(1);
  return 0;
}

// Closes the box of this thread, as a person would after a while.
BOOL CALLBACK PressOk(HWND window, LPARAM) {
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  if (std::strcmp(name, "#32770") == 0) PostMessageA(window, WM_COMMAND, IDOK, 0);
  return TRUE;
}
void CALLBACK CloseBoxLater(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  EnumThreadWindows(GetCurrentThreadId(), PressOk, 0);
}
const UINT kBoxMilliseconds = 2000;

// ---- The legal mode: every field a plug-in may write, with every value it may hold.

// Accepts the versions up to 5 and declines 6, writing every answer field.
short InitializeLegally(PInitialize* init) {
  init->fSuccess = init->fPluginAPI <= 5;
  if (!init->fSuccess) return 0;
  init->fPluginAPI = 4;
  init->fWantsMenuItem = 0;
  init->fWantsIdleTime = 1;
  init->fWantsWindow = 0;
  init->fLayer = 0;
  init->fIsTelescopeController = 1;
  init->fWindowMenuItem[0] = init->fAboutMenuItem[0] = init->fOptionsMenuItem[0] = 0;
  return 0;
}

// Idle calls so far in this process: the count outlives the loads, each of which
// the checks make with few calls.
unsigned NextIdleCall() {
  char text[16] = {};
  GetEnvironmentVariableA("HOSTILE_IDLE_CALLS", text, sizeof text);
  const unsigned calls = std::strtoul(text, nullptr, 10);
  wsprintfA(text, "%u", calls + 1);
  SetEnvironmentVariableA("HOSTILE_IDLE_CALLS", text);
  return calls;
}

// The idle answers go through every action, out_Update down to out_DoNothing, the
// centring request with a record that lasts; each call also names a text whose last
// character is the last readable byte (but not from inside that callback: nesting
// stays bounded).
void IdleLegally(PEvent* event) {
  static const unsigned char* const edge = TextAtTheEdge("\4Vega", 5);
  static PCentreAction centre = {};
  static bool calling = false;
  if (!calling) {
    calling = true;
    PSelection selection;
    om_FindObject(1, edge, nullptr, &selection, 0, 0, 0, 0);
    calling = false;
  }
  const ActionT action = static_cast<ActionT>(out_Update - NextIdleCall() % (out_Update + 1));
  if (action == out_DoNothing) return;
  event->fOutOperation = action;
  event->fOutParams = action == out_CentrePoint ? &centre : nullptr;
}

// The eight commands' states go through 0 and 1 of both flags; others get only fHasCheck.
void MenuStatusLegally(PMenuStatus* status) {
  const long command = status->fMenuCommand;
  if (command >= 8200 && command <= 8207) status->fIsEnabled = command & 1;
  status->fHasCheck = (command >> 1) & 1;
}

void IndicatorLegally(PIndicator* indicator) {
  indicator->fDrawIndicator = 1;
  indicator->fIndicatorStyle = 0;
  indicator->fDoneDrawing = 1;
  indicator->fCentreRA = 1.0;
  indicator->fCentreDec = 0.5;
  indicator->fVertical = 0.01;
  indicator->fHorizontal = 0.02;
  indicator->fRollAngle = 0.3;
  std::memcpy(indicator->fString, "\5Legal", 6);
}

const UINT kLegalCommand = 20100;
// Its own item, appended; picking it makes a callback, as a plug-in's command may.
void ContextLegally(unsigned long operation, void* params) {
  if (operation == op_BuildContextualPopup) {
    AppendMenuA(static_cast<PBuildContext*>(params)->fMenuHandle, MF_STRING, kLegalCommand, "Hostile item");
  } else if (static_cast<PDoContext*>(params)->fMenuCommand == static_cast<long>(kLegalCommand)) {
    om_ImmediateUpdateWindow(1);
  }
}

// Shows two questions, each followed by a box that says what its call returned.
void AskAndTellTheAnswers() {
  char text[48];
  wsprintfA(text, "MessageBoxW returned %d.",
            MessageBoxW(nullptr, L"Park the mount?", L"Hostile", MB_YESNOCANCEL | MB_DEFBUTTON2));
  MessageBoxA(nullptr, text, "Hostile", MB_OK);
  wsprintfA(text, "MessageBoxA returned %d.",
            MessageBoxA(nullptr, "Go on slewing?", "Hostile", MB_OKCANCEL | MB_DEFBUTTON2));
  MessageBoxA(nullptr, text, "Hostile", MB_OK);
}

// Round toward zero, single precision, invalid operation, division by zero and
// overflow unmasked; in MXCSR the same rounding, invalid and division unmasked.
const unsigned short kHostileX87Control = 0x0C72;
const unsigned long kHostileMxcsr = 0x7D00;
void SetHostileFloatingPoint() {
  asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(kHostileX87Control), "m"(kHostileMxcsr));
}

// A dialog with no controls whose procedure ends it on nothing.
INT_PTR CALLBACK NeverEnds(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }
void EndlessDialog() {
  struct {
    DLGTEMPLATE header;
    WORD menu, windowClass, title;
  } dialog = {};
  dialog.header.style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME;
  dialog.header.cx = 120;
  dialog.header.cy = 40;
  DialogBoxIndirectParamA(gSelf, &dialog.header, nullptr, NeverEnds, 0);
}

// The host's answer for Sirius as a centring request, so that the trace shows the
// place in full: the modes that change the floating-point state ask on the second
// idle call, the host's code having run in between; fpu-callback asks with its own
// state in force.
PCentreAction gProbe = {};
void AskForSirius(PEvent* event) {
  PSelection selection = {};
  om_FindObject(1, reinterpret_cast<const unsigned char*>("\6Sirius"), nullptr, &selection, 0, 0, 0, 0);
  gProbe.fRightAscension = selection.fRightAscension;
  gProbe.fDeclination = selection.fDeclination;
  event->fOutOperation = out_CentrePoint;
  event->fOutParams = &gProbe;
  if (gMode == kProbe) {
    // The place's bits as received, in a text of the plug-in's own making, against
    // which the trace's numbers are read back.
    unsigned long bits[4];
    memcpy(bits, &selection.fRightAscension, 8);
    memcpy(bits + 2, &selection.fDeclination, 8);
    char text[96];
    wsprintfA(text, "Sirius received as %08lX%08lX %08lX%08lX.", bits[1], bits[0], bits[3], bits[2]);
    MessageBoxA(nullptr, text, "Hostile", MB_OK);
  }
}
bool Probes() {
  return gMode == kFpuControl || gMode == kFpuMxcsr || gMode == kFpuStack || gMode == kDirection || gMode == kProbe ||
         gMode == kLocaleInit || gMode == kLocaleIdle;
}

// The host's windows with a menu bar (its window view), each given a command.
BOOL CALLBACK CommandTo(HWND window, LPARAM command) {
  if (!GetMenu(window)) return TRUE;
  if (gMode == kDestroyWindow) {
    DestroyWindow(window);
  } else if (gMode == kSendOpen) {
    SendMessageA(window, WM_COMMAND, command, 0);
  } else {
    PostMessageA(window, WM_COMMAND, command, 0);
  }
  return TRUE;
}
const WPARAM kHostOpen = 8203, kHostReload = 101;  // Telescope > Open, File > Reload

// A crash reporter's filter, which answers that it has handled the crash.
LONG WINAPI HandledItAll(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

// Callbacks from a thread of its own that the call which started it leaves running:
// it holds the library until it is done, so that an unload cannot pull its code away.
const int kStormCalls = 100;
DWORD WINAPI Storm(void*) {
  for (int i = 0; i < kStormCalls; ++i) {
    om_ImmediateUpdateWindow(1);
    Sleep(2);
  }
  FreeLibraryAndExitThread(gSelf, 0);
}

// Boxes until the call has lasted longer than the host's limit of 1 s, however fast the
// machine answers them: their time must not count towards a hang.
const DWORD kManyBoxesMilliseconds = 1500;
const int kManyBoxesAtMost = 5000;
void ManyBoxes() {
  const DWORD start = GetTickCount();
  int shown = 0;
  while (shown < kManyBoxesAtMost && (shown < 2 || GetTickCount() - start < kManyBoxesMilliseconds)) {
    MessageBoxA(nullptr, "One of many.", "Hostile", MB_OK);
    ++shown;
  }
  char last[64];
  wsprintfA(last, "The last of %d.", shown + 1);
  MessageBoxA(nullptr, last, "Hostile", MB_OK);
}
int gIdleCalls = 0;

// The modes above that misbehave in op_Idle, each on the first idle call.
void IdleOnce(PEvent* event) {
  switch (gMode) {
    case kFpuControl: asm volatile("fldcw %0" : : "m"(kHostileX87Control)); break;
    case kFpuRounding:   // toward zero instead of the host's rounding, the rest as found
    case kFpuPrecision: {  // 53 bits instead of the host's 64, the rest as found
      unsigned short control = 0;
      asm volatile("fnstcw %0" : "=m"(control));
      control ^= gMode == kFpuRounding ? 0x0C00 : 0x0100;
      asm volatile("fldcw %0" : : "m"(control));
      break;
    }
    case kFpuMxcsr: asm volatile("ldmxcsr %0" : : "m"(kHostileMxcsr)); break;
    case kFpuDaz: {
      unsigned long mxcsr = 0;
      asm volatile("stmxcsr %0" : "=m"(mxcsr));
      mxcsr ^= 0x0040;
      asm volatile("ldmxcsr %0" : : "m"(mxcsr));
      break;
    }
    case kFpuStack: asm volatile("fld1\n\tfldz"); break;
    case kFpuCallback: {
      unsigned short control = 0;
      unsigned long mxcsr = 0;
      asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(control), "=m"(mxcsr));
      SetHostileFloatingPoint();
      AskForSirius(event);
      asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(control), "m"(mxcsr));
      break;
    }
    case kDialog: EndlessDialog(); break;
    case kStorm: {
      char path[MAX_PATH] = {};
      GetModuleFileNameA(gSelf, path, sizeof path);
      LoadLibraryA(path);
      CloseHandle(CreateThread(nullptr, 0, Storm, nullptr, 0, nullptr));
      break;
    }
    case kLocaleIdle: std::setlocale(LC_NUMERIC, "French"); break;
    case kSendOpen:
    case kDestroyWindow: EnumThreadWindows(GetCurrentThreadId(), CommandTo, kHostOpen); break;
    case kReloadInBox:
      // As a person's pick of File > Reload while the box is up: its modal loop
      // dispatches the command. Once a process: the load after it asks no more.
      if (GetEnvironmentVariableA("HOSTILE_RELOADED", nullptr, 0)) break;
      SetEnvironmentVariableA("HOSTILE_RELOADED", "1");
      EnumThreadWindows(GetCurrentThreadId(), CommandTo, kHostReload);
      MessageBoxA(nullptr, "Reload now?", "Hostile", MB_OK);
      break;
    case kQuitIdle: PostQuitMessage(3); break;
    case kTexts: {
      // A line feed that would start a line of its own, an escape sequence, and a box
      // of 300,000 characters.
      MessageBoxA(nullptr, "Slewing.\n> close\n    unloaded\x1B[2J", "Hostile\x1B[31m", MB_OK);
      static wchar_t longText[300001];
      for (int i = 0; i < 300000; ++i) longText[i] = static_cast<wchar_t>(L'a' + i % 26);
      MessageBoxW(nullptr, longText, L"Hostile", MB_OK);
      break;
    }
    case kRtlExit:
    case kNtTerminate: {
      const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
      if (gMode == kRtlExit) {
        reinterpret_cast<void(WINAPI*)(UINT)>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlExitUserProcess")))(4);
      }
      reinterpret_cast<LONG(WINAPI*)(HANDLE, LONG)>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtTerminateProcess")))(
          reinterpret_cast<HANDLE>(-1), 3);
      break;
    }
    case kExitThread: ExitThread(7); break;
    case kTerminate: TerminateProcess(GetCurrentProcess(), 7); break;
    case kManyBoxes:
      ManyBoxes();
      break;
    case kWindows:
      for (unsigned long i = 0; i < gOverrunOperation; ++i) {
        unsigned long window = 0;
        om_NewWindow(&window);
      }
      break;
    default: break;
  }
}

short Initialize(PInitialize* init) {
  switch (gMode) {
    case kCrashInit: WriteNull(); break;
    case kLoopInit: Loop(); break;
    case kExitInit: ExitProcess(3); break;
    case kRecurseInit: gSink = Recurse(0); break;
    case kThrowInit: throw 42;
    case kFreeSelf: FreeLibrary(gSelf); break;
    case kLocaleInit: std::setlocale(LC_ALL, "German"); break;
    default: break;
  }
  if (gMode == kLegal) return InitializeLegally(init);
  init->fSuccess = gMode == kSuccessValue ? 2 : 1;
  if (gMode != kEchoInit) {
    init->fPluginAPI = 4;
    init->fLayer = 0;
  }
  init->fWantsIdleTime = gMode != kNoIdle;
  init->fIsTelescopeController = 1;
  return 0;
}

short Idle(PEvent* event) {
  if (gIdleCalls++ == 0) IdleOnce(event);
  if (gIdleCalls == 2 && Probes()) AskForSirius(event);
  switch (gMode) {
    case kCrashIdle:
    case kNoIdle: WriteNull(); break;
    case kEventTime: {
      const unsigned long ticks = GetTickCount() / 1000 * 60;
      const unsigned long when = event->fEventRecord ? event->fEventRecord->when : 0;
      if (when + 120 < ticks || when > ticks + 120) WriteNull();
      break;
    }
    case kLoopIdle: Loop(); break;
    case kCentreField:
      if (gIdleCalls == 1) {
        static PCentreAction centre = {};
        centre.fRightAscension = 1.0;
        centre.fDeclination = 0.5;
        centre.fNewFOV = 1.0;  // radians, with fAdjustFOV 0
        event->fOutOperation = out_CentrePoint;
        event->fOutParams = &centre;
      }
      break;
    case kSleepIdle: Sleep(INFINITE); break;
    case kRecurseIdle: gSink = RecurseInSmallSteps(0); break;
    case kDivideIdle: gSink = 1000 / gZero; break;
    case kBadPointers: {
      PSelection selection;
      om_FindObject(1, NameRunningOffTheEnd(), nullptr, &selection, 0, 0, 0, 0);
      om_NewWindow(reinterpret_cast<unsigned long*>(0x10));
      om_FindObject(1, reinterpret_cast<const unsigned char*>(0x10), nullptr, &selection, 0, 0, 0, 0);
      om_FindObject(1, reinterpret_cast<const unsigned char*>("\4Vega"), nullptr,
                    reinterpret_cast<PSelection*>(0x10), 0, 0, 0, 0);
      event->fOutOperation = out_CentrePoint;
      event->fOutParams = reinterpret_cast<void*>(0x10);
      break;
    }
    case kFilterNull:
    case kFilterOwn:
      SetUnhandledExceptionFilter(gMode == kFilterNull ? nullptr : HandledItAll);
      [[fallthrough]];
    case kThread:
    case kCrashThread: {
      HANDLE thread = CreateThread(nullptr, 0, gMode == kThread ? CallFromThread : CrashOnThread, nullptr, 0, nullptr);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
      break;
    }
    case kStackIdle: {
      // A centring request whose record dies with this frame.
      static PCentreAction* volatile escaped = nullptr;
      PCentreAction onStack = {};
      escaped = &onStack;
      event->fOutOperation = out_CentrePoint;
      event->fOutParams = escaped;
      break;
    }
    case kRecurse: om_ImmediateUpdateWindow(1); break;
    case kBadAction: event->fOutOperation = static_cast<ActionT>(9); break;
    case kSlowBox:
      SetTimer(nullptr, 0, kBoxMilliseconds, CloseBoxLater);
      MessageBoxA(nullptr, "Waiting for you.", "Hostile", MB_OK);
      break;
    case kLegal: IdleLegally(event); break;
    case kTextShort: {
      // "Vega" with its "a" in no-access memory.
      PSelection selection;
      om_FindObject(1, TextAtTheEdge("\4Vega", 4), nullptr, &selection, 0, 0, 0, 0);
      break;
    }
    case kAnswer: AskAndTellTheAnswers(); break;
    case kQuestion:
      MessageBoxW(nullptr, L"Slew past the m\u00e9ridian?", L"Hostile", MB_YESNO | MB_DEFBUTTON2);
      MessageBoxA(nullptr, "The mount does not answer.", "Hostile", MB_ABORTRETRYIGNORE);
      break;
    default: break;
  }
  if (gMode == kDirection) asm volatile("std");  // last: nothing after it copies memory
  return 0;
}

void OperateInNewModes(unsigned long operation, void* params) {
  unsigned char* bytes = static_cast<unsigned char*>(params);
  switch (gMode) {
    case kHostField:
      for (const HostField& field : kHostFields) {
        if (field.operation == operation && operation == gOverrunOperation) bytes[field.offset + field.size - 1] ^= 0x5A;
      }
      break;
    case kCheckValue:
      if (operation == op_MenuStatus) static_cast<PMenuStatus*>(params)->fHasCheck = 2;
      break;
    // Acts on whatever command it is given, the host's own included.
    case kForeignCommand:
      if (operation == op_DoContextualPopup) om_ImmediateUpdateWindow(1);
      break;
    case kTexts:
      if (operation == op_BuildContextualPopup) {
        HMENU more = CreatePopupMenu();
        AppendMenuA(more, MF_STRING, 20300, "Park");
        AppendMenuA(more, MF_STRING, 20301, "Unpark");
        AppendMenuA(static_cast<PBuildContext*>(params)->fMenuHandle, MF_POPUP, reinterpret_cast<UINT_PTR>(more),
                    "More\tmount");
      }
      if (operation == op_DrawIndicator) {
        PIndicator* indicator = static_cast<PIndicator*>(params);
        indicator->fDrawIndicator = 1;
        std::memcpy(indicator->fString, "\5Ve\0ga", 6);  // a NUL inside the text
      }
      break;
    case kLegal:
      if (operation == op_MenuStatus) MenuStatusLegally(static_cast<PMenuStatus*>(params));
      if (operation == op_DrawIndicator) IndicatorLegally(static_cast<PIndicator*>(params));
      if (operation == op_BuildContextualPopup || operation == op_DoContextualPopup) ContextLegally(operation, params);
      break;
    default: break;
  }
}

// Opens whatever page a write faults on and lets the write go on.
LONG CALLBACK OpenThePage(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  DWORD previous = 0;
  VirtualProtect(reinterpret_cast<void*>(record->ExceptionInformation[1]), 1, PAGE_READWRITE, &previous);
  return EXCEPTION_CONTINUE_EXECUTION;
}

short Operate(unsigned long operation, void* params) {
  if ((gMode == kUnguard || gMode == kReadOnly) && operation == gOverrunOperation && params) {
    for (const RecordSize& record : kRecordSizes) {
      if (record.operation != operation) continue;
      DWORD previous = 0;
      if (gMode == kReadOnly) {
        VirtualProtect(params, record.size, PAGE_READONLY, &previous);
        continue;
      }
      void* handler = AddVectoredExceptionHandler(1, OpenThePage);
      static_cast<volatile unsigned char*>(params)[record.size] = 0x55;
      RemoveVectoredExceptionHandler(handler);
    }
  }
  if (gMode == kOverrun && operation == gOverrunOperation && params) {
    for (const RecordSize& record : kRecordSizes) {
      if (record.operation == operation) static_cast<volatile unsigned char*>(params)[record.size] = 0x55;
    }
  }
  if (gMode == kGap && operation == gOverrunOperation && params) {
    for (const RecordGap& gap : kRecordGaps) {
      if (gap.operation == operation) static_cast<volatile unsigned char*>(params)[gap.offset] = 0x55;
    }
  }
  // A Boolean byte that is neither 0 nor 1.
  if (gMode == kMenuValue && operation == op_MenuStatus && params) static_cast<PMenuStatus*>(params)->fIsEnabled = 2;
  if (params) OperateInNewModes(operation, params);
  if (gMode == kResult && operation == op_TelescopeOpen) return 7;
  switch (operation) {
    case op_Initialize: return Initialize(static_cast<PInitialize*>(params));
    // An idle call whose only news is its result.
    case op_Idle: return gMode == kResult ? Idle(static_cast<PEvent*>(params)) + 5 : Idle(static_cast<PEvent*>(params));
    default: return 0;
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  gSelf = instance;
  ReadMode();
  if (gMode == kInitFalse) return FALSE;
  if (gMode == kFpuDllMain) asm volatile("ldmxcsr %0" : : "m"(kHostileMxcsr));
  switch (gMode) {
    case kCrashDllMain: WriteNull(); break;
    case kLoopDllMain: Loop(); break;
    case kSleepDllMain: Sleep(INFINITE); break;
    case kExitDllMain: ExitProcess(4); break;
    case kPin: {
      HMODULE self = nullptr;
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(&DllMain), &self);
      break;
    }
    // A window that no unload destroys; message-only, so that no broadcast of another
    // process waits on it.
    // A thread that waits for ever, started by every load and ended by none.
    case kLeakThread:
      CloseHandle(CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(&Sleep)),
                               reinterpret_cast<void*>(INFINITE), 0, nullptr));
      break;
    case kWindow:
      CreateWindowExA(0, "STATIC", "left behind", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
      break;
    default: break;
  }
  return TRUE;
}

extern "C" short __cdecl DoOperationCdecl(unsigned long operation, void* params) { return Operate(operation, params); }
extern "C" short __stdcall DoOperationStdcall(unsigned long operation, void* params) {
  return Operate(operation, params);
}

// The one export: the cdecl handler, or in the stdcall mode the stdcall one, which
// removes its arguments from the stack as a stdcall DoOperation does. In the ebx and
// ebp modes it returns with that register zeroed, which a cdecl function must keep.
asm(R"(
  .text
  .globl _DoOperation
_DoOperation:
  cmpl $0, _gClobberEbx
  je 1f
  xorl %ebx, %ebx
1:
  cmpl $0, _gClobberEbp
  je 2f
  xorl %ebp, %ebp
2:
  cmpl $0, _gStdcall
  jne _DoOperationStdcall@8
  jmp _DoOperationCdecl
)");
