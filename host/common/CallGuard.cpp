#include "CallGuard.h"

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "Decimal.h"
#include "WideText.h"

namespace {

// The guard's view of one running call. The trampoline reads and writes the first
// three fields by offset.
struct GuardFrame {
  unsigned long savedEsp = 0;  // 0: the host's stack, its SEH record on top
  unsigned long savedEbp = 0;  // 4
  long stackDelta = 0;         // 8: stack pointer after the call minus before the arguments
  volatile LONG returning = 0; // 12: 1 once GuardAbandon runs: the thread has come back
  unsigned long flagsAfter = 0;  // 16: EFLAGS as the callee returned
  unsigned long mxcsrAfter = 0;  // 20
  unsigned short x87After[14] = {};  // 24: FNSTENV's image: control word, status word, tag word, ...
  GuardFrame* outer = nullptr;
  volatile LONG ending = 0;    // 1 once something has ended the call early
  LONG serial = 0;             // tells one call from the next at the same place on the stack
  ULONGLONG began = 0;         // GetTickCount64 as the call began: a memory read, no system call
  bool loader = false;         // LoadLibrary or FreeLibrary: DllMain runs behind the loader's own handler
  CallReport report;
};
static_assert(offsetof(GuardFrame, stackDelta) == 8 && offsetof(GuardFrame, returning) == 12 &&
                  offsetof(GuardFrame, flagsAfter) == 16 && offsetof(GuardFrame, mxcsrAfter) == 20 &&
                  offsetof(GuardFrame, x87After) == 24,
              "the trampoline's offsets");

DWORD gThread = 0;          // the thread whose calls are guarded
HANDLE gThreadHandle = nullptr;
volatile LONG gHostDepth = 0;
HANDLE gWatchdogRunning = nullptr;  // set by the watchdog as it starts
volatile LONG gCallSerial = 0;
HMODULE gHostImage = nullptr;
PVOID gVectoredHandler = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER gPreviousFilter = nullptr;
// The first crash on a thread of the plug-in: 0 none, 1 being written, 2 kept, 3 taken.
volatile LONG gThreadFaultState = 0;
CallReport gThreadFault;
void(__stdcall* gRealExit)(UINT) = nullptr;
LONG(__stdcall* gNtTerminateProcess)(HANDLE, LONG) = nullptr;
FloatingState gHostState;
std::string gHostLocale;
unsigned short gHostX87Control = 0;
unsigned long gHostMxcsr = 0;

const unsigned short kX87ControlBits = 0x1F3F;  // exception masks, precision, rounding (bit 12 is ignored)
const unsigned long kMxcsrControlBits = 0xFFC0;  // DAZ, masks, rounding, FZ; below are the sticky flags
const unsigned long kDirectionFlag = 0x400;

// Registers in use by an x87 tag word (two bits each, 3 = empty).
int StackDepth(unsigned short tags) {
  int depth = 0;
  for (int i = 0; i < 8; ++i) depth += ((tags >> (2 * i)) & 3) != 3;
  return depth;
}

FloatingState CurrentState() {
  FloatingState state;
  unsigned short env[14] = {};
  unsigned long mxcsr = 0, flags = 0;
  asm volatile("fnstenv %0\n\tfldcw %0" : "+m"(env));  // FNSTENV masks every exception: the control word back
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
  state.x87Control = env[0];
  state.x87Stack = StackDepth(env[4]);
  state.mxcsr = mxcsr;
  state.direction = (flags & kDirectionFlag) != 0;
  return state;
}

// The host's environment back: an empty x87 stack with no exception pending, the
// host's control words, DF clear.
void RestoreHostState() {
  asm volatile("fninit\n\tfldcw %0\n\tldmxcsr %1\n\tcld" : : "m"(gHostX87Control), "m"(gHostMxcsr));
}

// Claims the right to end the call early: the first of a crash, the watchdog, an
// exit or an abort wins.
bool Claim(GuardFrame* frame) { return InterlockedCompareExchange(&frame->ending, 1, 0) == 0; }

struct ExceptionName {
  DWORD code;
  const char* name;
};
// The faults of plug-in code itself, the ones the vectored handler takes in DllMain.
const ExceptionName kFaults[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
    {EXCEPTION_INT_OVERFLOW, "integer overflow"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "array bounds exceeded"},
    {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned data"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating-point division by zero"},
    {EXCEPTION_FLT_INVALID_OPERATION, "invalid floating-point operation"},
};
const ExceptionName kOtherExceptions[] = {
    {EXCEPTION_BREAKPOINT, "breakpoint"},
    {0xE06D7363, "C++ exception (Visual C++)"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "non-continuable exception"},
};

const char* FaultName(DWORD code) {
  for (const ExceptionName& entry : kFaults) {
    if (entry.code == code) return entry.name;
  }
  for (const ExceptionName& entry : kOtherExceptions) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

bool IsFault(DWORD code) {
  for (const ExceptionName& entry : kFaults) {
    if (entry.code == code) return true;
  }
  return false;
}

// From the memory map, not the loader: the watchdog asks while the guarded thread,
// which may hold the loader's lock, is suspended.
HMODULE ModuleOf(const void* address) {
  MEMORY_BASIC_INFORMATION region = {};
  if (!VirtualQuery(address, &region, sizeof region) || region.Type != MEM_IMAGE) return nullptr;
  return static_cast<HMODULE>(region.AllocationBase);
}

// Code of the system or of the host: a fault there during a load is the loader's
// business (it answers with an error), not a fault of the plug-in's code.
bool SystemOrHostCode(const void* address) {
  const HMODULE module = ModuleOf(address);
  if (!module) return false;
  if (module == gHostImage) return true;
  // Only the start counts: the buffer's last character stays the terminator.
  wchar_t path[MAX_PATH] = {}, windows[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH - 1);
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  return length > 0 && CompareStringOrdinal(path, static_cast<int>(length), windows, static_cast<int>(length), TRUE) ==
                           CSTR_EQUAL;
}

// named: the place is named here. On the guarded thread it is named once the call is
// back on the host's stack: a thread out of stack has little left for the handler,
// and naming a module takes some (and the loader's lock).
void RecordException(GuardFrame* frame, const EXCEPTION_RECORD* record, bool named) {
  CallReport& report = frame->report;
  report.end = CallEnd::kCrashed;
  report.exceptionCode = record->ExceptionCode;
  report.instruction = record->ExceptionAddress;
  if (named) report.where = CallGuard::PlaceOf(record->ExceptionAddress);
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    report.access = static_cast<int>(record->ExceptionInformation[0]);
    report.target = reinterpret_cast<const void*>(record->ExceptionInformation[1]);
  }
}

}  // namespace

extern "C" {
GuardFrame* volatile gGuardFrame = nullptr;
// Between calls the watchdog sleeps until the next outermost call wakes it.
HANDLE gCallBegan = nullptr;
volatile LONG gWatchdogAsleep = 0;
unsigned long __cdecl GuardTrampoline(void* function, int argc, const unsigned long* args);
void __cdecl GuardAbandon();
EXCEPTION_DISPOSITION __cdecl GuardSehHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*);
}

// GuardTrampoline(function, argc, args): saves the callee-saved registers, pushes an
// SEH record, remembers the stack in gGuardFrame, pushes the arguments and calls.
// Whatever the callee did to the stack and the registers, the host's are restored;
// the flags and the floating-point environment it returned with are kept in the
// frame for Invoke to judge, before anything of the host's runs.
// GuardAbandon: the way back for a call that is cut short, from anywhere on the same
// stack below the trampoline; it answers 0.
asm(R"(
  .text
  .globl _GuardTrampoline
  .globl _GuardAbandon
_GuardTrampoline:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  pushl $_GuardSehHandler
  pushl %fs:0
  movl %esp, %fs:0
  movl _gGuardFrame, %eax
  movl %esp, 0(%eax)
  movl %ebp, 4(%eax)
  movl 12(%ebp), %ecx
  movl 16(%ebp), %esi
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  call *8(%ebp)
  movl _gGuardFrame, %ecx
  pushfl
  popl 16(%ecx)
  stmxcsr 20(%ecx)
  fnstenv 24(%ecx)
  cld
  movl %esp, %edx
  movl 0(%ecx), %esp
  movl 4(%ecx), %ebp
  subl %esp, %edx
  movl %edx, 8(%ecx)
  jmp 3f
_GuardAbandon:
  cld
  movl _gGuardFrame, %ecx
  movl $1, 12(%ecx)
  movl 0(%ecx), %esp
  movl 4(%ecx), %ebp
  xorl %eax, %eax
3:
  popl %fs:0
  addl $4, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

// Last in the chain of the guarded thread's SEH handlers: the plug-in's own frames
// have had their chance.
extern "C" EXCEPTION_DISPOSITION __cdecl GuardSehHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  GuardFrame* frame = gGuardFrame;
  if (!frame || GetCurrentThreadId() != gThread || !Claim(frame)) return ExceptionContinueSearch;
  RecordException(frame, record, false);
  GuardAbandon();
  return ExceptionContinueSearch;  // not reached
}

namespace {

// Keeps the first crash of a thread of the plug-in's own and ends that thread where
// it is, without its DllMain: the plug-in's code is not run again on it. A call that
// waits for the thread comes back.
void EndCrashedThread(const EXCEPTION_RECORD* record) {
  if (InterlockedCompareExchange(&gThreadFaultState, 1, 0) == 0) {
    GuardFrame scratch;
    RecordException(&scratch, record, true);
    gThreadFault = scratch.report;
    gThreadFault.otherThread = true;
    InterlockedExchange(&gThreadFaultState, 2);
  }
  TerminateThread(GetCurrentThread(), record->ExceptionCode);
}

// Whether a handler of the plug-in's (not the system's, not the host's) is on this
// thread's chain of SEH frames: a fault may then be the plug-in's to handle.
bool PluginHandlerOnStack() {
  struct SehRecord {
    SehRecord* next;
    void* handler;
  };
  NT_TIB* tib = nullptr;
  asm("movl %%fs:0x18, %0" : "=r"(tib));
  int frames = 0;
  for (SehRecord* at = reinterpret_cast<SehRecord*>(tib->ExceptionList);
       at && at != reinterpret_cast<SehRecord*>(-1) && frames < 1000; at = at->next, ++frames) {
    if (reinterpret_cast<void*>(at) < tib->StackLimit || reinterpret_cast<void*>(at) >= tib->StackBase) return true;
    if (!SystemOrHostCode(at->handler)) return true;
  }
  return false;
}

// First in line for every exception of the process. On the guarded thread during a
// load or an unload: the loader runs DllMain behind a handler of its own that would
// turn a crash into a failed load without saying where. On any other thread, for a
// fault in the plug-in's code that nothing of the plug-in's handles: the thread's
// last chance would be the unhandled-exception filter, which the plug-in can replace.
LONG CALLBACK OnFirstChance(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (!IsFault(record->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  if (GetCurrentThreadId() != gThread) {
    if (!SystemOrHostCode(record->ExceptionAddress) && !PluginHandlerOnStack()) EndCrashedThread(record);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  GuardFrame* frame = gGuardFrame;
  if (!frame || !frame->loader || SystemOrHostCode(record->ExceptionAddress) || !Claim(frame)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  RecordException(frame, record, false);
  pointers->ContextRecord->Eip = reinterpret_cast<DWORD>(&GuardAbandon);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Last chance for a thread other than the guarded one whose fault the plug-in's own
// handlers passed on: a crash in the plug-in's code ends the thread and is kept.
LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (GetCurrentThreadId() == gThread || SystemOrHostCode(record->ExceptionAddress)) {
    return gPreviousFilter ? gPreviousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
  }
  EndCrashedThread(record);
  return EXCEPTION_CONTINUE_SEARCH;
}

// An end of the process from the guarded thread during a call ends the call instead.
void ExitDuringCall(UINT code, const char* function) {
  GuardFrame* frame = gGuardFrame;
  if (frame && GetCurrentThreadId() == gThread && Claim(frame)) {
    frame->report.end = CallEnd::kExited;
    frame->report.exitCode = code;
    frame->report.endedBy = function;
    GuardAbandon();
  }
}

void __stdcall OnExitProcess(UINT code) {
  ExitDuringCall(code, "ExitProcess");
  gRealExit(code);
}

void __stdcall OnRtlExitUserProcess(UINT code) {
  ExitDuringCall(code, "RtlExitUserProcess");
  gRealExit(code);
}

void OnAbort(int) {
  GuardFrame* frame = gGuardFrame;
  if (frame && GetCurrentThreadId() == gThread && Claim(frame)) {
    std::signal(SIGABRT, OnAbort);  // raise() set it back to the default
    frame->report.end = CallEnd::kAborted;
    GuardAbandon();
  }
}

// Its own process only: a null handle (every thread but this one, as the system's
// own exit does first) and another process's go through.
void TerminateDuringCall(HANDLE process, UINT code, const char* function) {
  GuardFrame* frame = gGuardFrame;
  if (frame && GetCurrentThreadId() == gThread && gHostDepth == 0 && process &&
      GetProcessId(process) == GetCurrentProcessId() && Claim(frame)) {
    frame->report.end = CallEnd::kTerminated;
    frame->report.exitCode = code;
    frame->report.endedBy = function;
    GuardAbandon();
  }
}

LONG __stdcall OnNtTerminateProcess(HANDLE process, LONG code) {
  TerminateDuringCall(process, static_cast<UINT>(code), "NtTerminateProcess");
  return gNtTerminateProcess(process, code);
}

BOOL __stdcall OnTerminateProcess(HANDLE process, UINT code) {
  TerminateDuringCall(process, code, "TerminateProcess");
  const LONG status = gNtTerminateProcess(process, static_cast<LONG>(code));
  if (status >= 0) return TRUE;
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// function begins with a jump to handler.
bool Redirect(void* function, void* handler) {
  if (!function) return false;
  unsigned char jump[5] = {0xE9};
  const LONG offset = reinterpret_cast<LONG>(handler) - (reinterpret_cast<LONG>(function) + 5);
  std::memcpy(jump + 1, &offset, 4);
  DWORD previous = 0;
  if (!VirtualProtect(function, sizeof jump, PAGE_EXECUTE_READWRITE, &previous)) return false;
  std::memcpy(function, jump, sizeof jump);
  VirtualProtect(function, sizeof jump, previous, &previous);
  FlushInstructionCache(GetCurrentProcess(), function, sizeof jump);
  return true;
}

// The instructions that begin the system's functions and mean the same wherever they
// are (no relative address): the prologues and system-call stubs of Windows 7 to 11
// and Wine. bytes[0..match) must be equal; the rest of length are operands.
struct Instruction {
  unsigned char length, match;
  unsigned char bytes[4];
};
const Instruction kMovable[] = {
    {2, 2, {0x8B, 0xFF}},              // mov edi, edi
    {1, 1, {0x55}},                    // push ebp
    {2, 2, {0x8B, 0xEC}},              // mov ebp, esp
    {2, 2, {0x89, 0xE5}},              // mov ebp, esp
    {1, 1, {0x53}}, {1, 1, {0x56}}, {1, 1, {0x57}}, {1, 1, {0x51}},  // push ebx, esi, edi, ecx
    {4, 4, {0x8D, 0x4C, 0x24, 0x04}},  // lea ecx, [esp+4]
    {3, 3, {0x83, 0xE4, 0xF0}},        // and esp, -16
    {3, 3, {0xFF, 0x71, 0xFC}},        // push [ecx-4]
    {3, 2, {0x83, 0xEC}},              // sub esp, imm8
    {2, 1, {0x6A}},                    // push imm8
    {5, 1, {0x68}},                    // push imm32
    {5, 1, {0xB8}},                    // mov eax, imm32 (a system call's number)
    {5, 1, {0xB9}}, {5, 1, {0xBA}},    // mov ecx, edx, imm32
};

// A way into function past the guard's jump: its first whole instructions, copied,
// then a jump back to the rest. Null when it begins with an instruction that cannot
// move.
void* ReachPastJump(void* function) {
  const unsigned char* code = static_cast<const unsigned char*>(function);
  size_t copied = 0;
  while (copied < 5) {
    const Instruction* found = nullptr;
    for (const Instruction& instruction : kMovable) {
      if (std::memcmp(code + copied, instruction.bytes, instruction.match) == 0) found = &instruction;
    }
    if (!found) return nullptr;
    copied += found->length;
  }
  unsigned char* way = static_cast<unsigned char*>(
      VirtualAlloc(nullptr, copied + 5, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
  if (!way) return nullptr;
  std::memcpy(way, code, copied);
  way[copied] = 0xE9;
  const LONG back = reinterpret_cast<LONG>(code + copied) - reinterpret_cast<LONG>(way + copied + 5);
  std::memcpy(way + copied + 1, &back, 4);
  FlushInstructionCache(GetCurrentProcess(), way, copied + 5);
  return way;
}

// ExitProcess and TerminateProcess, and the system's functions beneath them that a
// plug-in may call itself (RtlExitUserProcess, NtTerminateProcess), begin with a
// jump to the guard's handlers, which go on to the system's own when no call runs or
// the host itself ends the process. When ntdll's functions begin in a way that
// cannot be copied, only kernel32's are intercepted.
bool InterceptProcessEnds() {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll"), ntdll = GetModuleHandleW(L"ntdll.dll");
  void* exit = reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlExitUserProcess"));
  void* terminate = reinterpret_cast<void*>(GetProcAddress(ntdll, "NtTerminateProcess"));
  if (!exit || !terminate) return false;
  void* exitPast = ReachPastJump(exit);
  void* terminatePast = ReachPastJump(terminate);
  const bool beneath = exitPast && terminatePast;
  gRealExit = reinterpret_cast<void(__stdcall*)(UINT)>(beneath ? exitPast : exit);
  gNtTerminateProcess = reinterpret_cast<LONG(__stdcall*)(HANDLE, LONG)>(beneath ? terminatePast : terminate);
  bool redirected = Redirect(reinterpret_cast<void*>(GetProcAddress(kernel32, "ExitProcess")),
                             reinterpret_cast<void*>(&OnExitProcess)) &&
                    Redirect(reinterpret_cast<void*>(GetProcAddress(kernel32, "TerminateProcess")),
                             reinterpret_cast<void*>(&OnTerminateProcess));
  if (beneath) {
    redirected = Redirect(exit, reinterpret_cast<void*>(&OnRtlExitUserProcess)) &&
                 Redirect(terminate, reinterpret_cast<void*>(&OnNtTerminateProcess)) && redirected;
  }
  return redirected;
}

double Seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The box the guarded thread is making or showing (the last one), from the system's
// own notifications of its windows: from the moment it is made until it is gone, up
// to kBoxSeconds, and for kAfterBoxSeconds after (the box function returning, the
// next one setting up), its time does not count against the call. That covers a box
// the notice watcher answers at once, which is mostly made and taken down, and stops
// at a box that stays after its answer.
HHOOK gBoxHook = nullptr;
HWND volatile gBox = nullptr;
double volatile gBoxSince = 0.0, gBoxGone = -1.0;
const double kBoxSeconds = 1.0, kAfterBoxSeconds = 0.1;

bool BoxUnderWay(double now) { return (gBox && now - gBoxSince < kBoxSeconds) || now - gBoxGone < kAfterBoxSeconds; }

bool IsDialogClass(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return LOWORD(reinterpret_cast<ULONG_PTR>(name)) == 0x8002;  // WC_DIALOG's atom
  return lstrcmpW(name, L"#32770") == 0;
}

LRESULT CALLBACK OnWindowEvent(int code, WPARAM wParam, LPARAM lParam) {
  const HWND window = reinterpret_cast<HWND>(wParam);
  if (code == HCBT_CREATEWND && IsDialogClass(reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs->lpszClass)) {
    gBoxSince = Seconds();
    gBox = window;
  } else if (code == HCBT_DESTROYWND && window == gBox) {
    gBoxGone = Seconds();
    gBox = nullptr;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool InHostImage(DWORD address) { return ModuleOf(reinterpret_cast<const void*>(address)) == gHostImage; }

}  // namespace

std::string CallReport::Describe() const {
  char text[160];
  switch (end) {
    case CallEnd::kRan: return "ran";
    case CallEnd::kCrashed: {
      if (!misdeed.empty()) return misdeed;
      const char* name = FaultName(exceptionCode);
      std::string what = name ? name : "exception";
      if (!name) {
        std::snprintf(text, sizeof text, " 0x%08lX", exceptionCode);
        what += text;
      }
      if (access >= 0) {
        std::snprintf(text, sizeof text, " %s 0x%08lX", access == 1 ? "writing" : access == 8 ? "executing" : "reading",
                      reinterpret_cast<unsigned long>(target));
        what += text;
      }
      return what + " at " + where + (otherThread ? " (on a thread of its own)" : "");
    }
    case CallEnd::kTimedOut: return "no return within " + DecimalGeneral(seconds) + " s (at " + where + ")";
    case CallEnd::kExited:
      std::snprintf(text, sizeof text, "called %s(%lu)", endedBy ? endedBy : "ExitProcess", exitCode);
      return text;
    case CallEnd::kAborted: return "called abort() (an uncaught C++ exception ends there)";
    case CallEnd::kTerminated:
      std::snprintf(text, sizeof text, "called %s(%lu) on its own process", endedBy ? endedBy : "TerminateProcess",
                    exitCode);
      return text;
    case CallEnd::kThreadEnded:
      std::snprintf(text, sizeof text, "no return: the host's thread ended inside the call (ExitThread(%lu))", exitCode);
      return text;
    case CallEnd::kBadConvention:
      std::snprintf(text, sizeof text,
                    "removed %ld bytes of arguments from the stack (a stdcall DoOperation; the host calls it cdecl)",
                    stackBytes);
      return text;
  }
  return "";
}

bool FloatingState::SameAs(const FloatingState& other) const {
  return (x87Control & kX87ControlBits) == (other.x87Control & kX87ControlBits) &&
         (mxcsr & kMxcsrControlBits) == (other.mxcsr & kMxcsrControlBits) && x87Stack == other.x87Stack &&
         direction == other.direction && locale == other.locale && ownFilter == other.ownFilter && quit == other.quit;
}

std::string CallReport::DescribeState() const {
  std::string text;
  char part[80];
  auto add = [&](const char* phrase) { text += (text.empty() ? "" : ", ") + std::string(phrase); };
  if ((before.x87Control & kX87ControlBits) != (after.x87Control & kX87ControlBits)) {
    std::snprintf(part, sizeof part, "x87 control word 0x%04X -> 0x%04X", before.x87Control, after.x87Control);
    add(part);
  }
  if ((before.mxcsr & kMxcsrControlBits) != (after.mxcsr & kMxcsrControlBits)) {
    std::snprintf(part, sizeof part, "MXCSR 0x%04lX -> 0x%04lX", before.mxcsr, after.mxcsr);
    add(part);
  }
  if (after.x87Stack != before.x87Stack) {
    std::snprintf(part, sizeof part, "%d value%s left on the x87 stack", after.x87Stack, after.x87Stack == 1 ? "" : "s");
    add(part);
  }
  if (after.direction != before.direction) add("the direction flag left set");
  if (after.locale != before.locale) {
    add(("the C runtime's locale \"" + before.locale + "\" -> \"" + after.locale + "\"").c_str());
  }
  if (after.ownFilter != before.ownFilter) add("an unhandled-exception filter of its own");
  if (after.quit) {
    std::snprintf(part, sizeof part, "a quit message (PostQuitMessage(%lu))", after.quitCode);
    add(part);
  }
  return text;
}

std::string CallGuard::PlaceOf(const void* address) {
  char text[64];
  const HMODULE module = ModuleOf(address);
  if (!module) {
    std::snprintf(text, sizeof text, "0x%08lX (no module)", reinterpret_cast<unsigned long>(address));
    return text;
  }
  const std::wstring path = ModulePath(module);
  const size_t slash = path.find_last_of(L"\\/");
  std::snprintf(text, sizeof text, "+0x%lX",
                static_cast<unsigned long>(static_cast<const char*>(address) - reinterpret_cast<const char*>(module)));
  return Utf8(slash == std::wstring::npos ? path : path.substr(slash + 1)) + text;
}

CallGuard::~CallGuard() { Stop(); }

bool CallGuard::Start(double timeoutSeconds, std::function<bool()> paused) {
  if (gThread) return false;
  gThread = GetCurrentThreadId();
  gHostImage = GetModuleHandleW(nullptr);
  gThreadFaultState = 0;
  gHostState = CurrentState();
  gHostX87Control = gHostState.x87Control;
  gHostMxcsr = gHostState.mxcsr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gThreadHandle, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  timeout_ = timeoutSeconds;
  paused_ = std::move(paused);
  gHostLocale = std::setlocale(LC_ALL, nullptr);
  gHostState.locale = gHostLocale;
  gVectoredHandler = AddVectoredExceptionHandler(1, OnFirstChance);
  gPreviousFilter = SetUnhandledExceptionFilter(OnUnhandled);
  std::signal(SIGABRT, OnAbort);
  InterceptProcessEnds();
  gBoxHook = SetWindowsHookExW(WH_CBT, OnWindowEvent, nullptr, gThread);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gCallBegan = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  gWatchdogAsleep = 0;
  gWatchdogRunning = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  watchdog_ = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
  if (!watchdog_) return false;
  // A new thread takes the loader's lock for its attach notifications before it
  // runs: a load that hangs in DllMain right after Start would hold the watchdog
  // there for ever, so Start returns only once the watchdog runs (or has ended).
  const HANDLE started[] = {gWatchdogRunning, watchdog_};
  WaitForMultipleObjects(2, started, FALSE, INFINITE);
  CloseHandle(gWatchdogRunning);
  gWatchdogRunning = nullptr;
  return gVectoredHandler != nullptr;
}

void CallGuard::Stop() {
  if (!gThread) return;
  if (watchdog_) {
    SetEvent(stop_);
    WaitForSingleObject(watchdog_, INFINITE);
    CloseHandle(watchdog_);
    CloseHandle(stop_);
    CloseHandle(gCallBegan);
    watchdog_ = stop_ = gCallBegan = nullptr;
  }
  if (gBoxHook) UnhookWindowsHookEx(gBoxHook);
  gBoxHook = nullptr;
  gBox = nullptr;
  if (gVectoredHandler) RemoveVectoredExceptionHandler(gVectoredHandler);
  gVectoredHandler = nullptr;
  SetUnhandledExceptionFilter(gPreviousFilter);
  std::signal(SIGABRT, SIG_DFL);
  CloseHandle(gThreadHandle);
  gThreadHandle = nullptr;
  gThread = 0;
}

CallReport CallGuard::Invoke(void* function, int argc, const unsigned long* args, unsigned long* result, bool loader) {
  GuardFrame frame;
  frame.outer = gGuardFrame;
  frame.loader = loader;
  frame.serial = InterlockedIncrement(&gCallSerial);
  frame.began = GetTickCount64();
  gGuardFrame = &frame;
  if (!frame.outer && InterlockedCompareExchange(&gWatchdogAsleep, 0, 1) == 1) SetEvent(gCallBegan);
  const unsigned long value = GuardTrampoline(function, argc, args);
  RestoreHostState();
  gGuardFrame = frame.outer;
  // The locale and the filter before anything of the host's reads a number or a
  // thread of the plug-in crashes: a call cut short gets them back too.
  const char* locale = std::setlocale(LC_ALL, nullptr);
  frame.report.after.locale = locale ? locale : "";
  if (frame.report.after.locale != gHostLocale) std::setlocale(LC_ALL, gHostLocale.c_str());
  frame.report.after.ownFilter = SetUnhandledExceptionFilter(OnUnhandled) != OnUnhandled;
  // Posted messages only: a message sent from another thread is not handled here.
  MSG quit;
  if (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE | PM_QS_POSTMESSAGE)) {
    frame.report.after.quit = true;
    frame.report.after.quitCode = static_cast<unsigned long>(quit.wParam);
  }
  if (frame.ending) {
    // The watchdog only notes the address: naming its module takes the loader's lock.
    if (frame.report.where.empty()) frame.report.where = PlaceOf(frame.report.instruction);
    return frame.report;
  }
  if (result) *result = value;
  frame.report.stackBytes = frame.stackDelta + 4 * argc;
  if (frame.report.stackBytes != 0) frame.report.end = CallEnd::kBadConvention;
  frame.report.before = gHostState;
  frame.report.after.x87Control = frame.x87After[0];
  frame.report.after.x87Stack = StackDepth(frame.x87After[4]);
  frame.report.after.mxcsr = frame.mxcsrAfter;
  frame.report.after.direction = (frame.flagsAfter & kDirectionFlag) != 0;
  frame.report.stateChanged = !frame.report.after.SameAs(frame.report.before);
  return frame.report;
}

CallReport CallGuard::CallDoOperation(DoOperationProc proc, unsigned long operation, void* params, short* result) {
  const unsigned long args[] = {operation, reinterpret_cast<unsigned long>(params)};
  unsigned long value = 0;
  CallReport report = Invoke(reinterpret_cast<void*>(proc), 2, args, &value, false);
  if (report.end == CallEnd::kRan || report.end == CallEnd::kBadConvention) *result = static_cast<short>(value);
  return report;
}

namespace {
struct LoadRequest {
  const wchar_t* path;
  DWORD flags;
};
unsigned long __cdecl LoadThunk(const LoadRequest* request) {
  return reinterpret_cast<unsigned long>(LoadLibraryExW(request->path, nullptr, request->flags));
}
unsigned long __cdecl FreeThunk(HMODULE module) { return FreeLibrary(module); }
}  // namespace

CallReport CallGuard::Load(const std::wstring& path, DWORD flags, HMODULE* module) {
  const LoadRequest request = {path.c_str(), flags};
  const unsigned long args[] = {reinterpret_cast<unsigned long>(&request)};
  unsigned long value = 0;
  *module = nullptr;
  CallReport report = Invoke(reinterpret_cast<void*>(&LoadThunk), 1, args, &value, true);
  if (report.end == CallEnd::kRan) *module = reinterpret_cast<HMODULE>(value);
  return report;
}

CallReport CallGuard::Free(HMODULE module) {
  const unsigned long args[] = {reinterpret_cast<unsigned long>(module)};
  return Invoke(reinterpret_cast<void*>(&FreeThunk), 1, args, nullptr, true);
}

bool CallGuard::TakeThreadFault(CallReport* report) {
  if (InterlockedCompareExchange(&gThreadFaultState, 3, 2) != 2) return false;
  *report = gThreadFault;
  return true;
}

FloatingState CallGuard::HostState() { return gHostState; }

// FNSAVE keeps the plug-in's whole x87 state and leaves the unit initialised.
// Without a guard (a test host of the plug-in) there is no host state to put in.
CallGuard::HostCode::HostCode() : guarded_(gThread != 0) {
  InterlockedIncrement(&gHostDepth);
  if (!guarded_) return;
  unsigned long flags = 0;
  asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
  direction_ = (flags & kDirectionFlag) != 0;
  asm volatile("fnsave %0\n\tstmxcsr %1" : "=m"(x87_), "=m"(mxcsr_));
  RestoreHostState();
  const char* locale = std::setlocale(LC_ALL, nullptr);
  if (locale && gHostLocale != locale) {
    locale_ = locale;
    std::setlocale(LC_ALL, gHostLocale.c_str());
  }
}

CallGuard::HostCode::~HostCode() {
  if (!guarded_) {
    InterlockedDecrement(&gHostDepth);
    return;
  }
  if (!locale_.empty()) std::setlocale(LC_ALL, locale_.c_str());
  asm volatile("frstor %0\n\tldmxcsr %1" : : "m"(x87_), "m"(mxcsr_));
  if (direction_) asm volatile("std");
  InterlockedDecrement(&gHostDepth);
}

// Runs the clock of the innermost call; when it has run out, or a thread of the
// plug-in has crashed meanwhile, and the guarded thread is in plug-in code (not in
// the host's, not in a callback), moves that thread to GuardAbandon.
DWORD WINAPI CallGuard::Watch(void* self) {
  CallGuard* guard = static_cast<CallGuard*>(self);
  // Asked once before any call, so that whatever it loads is loaded before a
  // plug-in's DllMain can hold the loader's lock.
  if (guard->paused_) guard->paused_();
  SetEvent(gWatchdogRunning);
  const DWORD kTickMilliseconds = 20;
  const double kStuckSeconds = 1.0;  // a thread that can run has come back long before
  // A look for a call every quarter of the limit, from 250 ms to 2 s: a call first
  // seen at a look is timed from its start, so its limit still runs out on time.
  const double quarter = guard->timeout_ > 0.0 ? guard->timeout_ / 4.0 : 2.0;
  const DWORD kLingerMilliseconds = static_cast<DWORD>(1000.0 * (quarter < 0.25 ? 0.25 : quarter > 2.0 ? 2.0 : quarter));
  LONG watched = 0, moved = 0;  // moved: the serial of the call last cut short
  LONG lingered = 0;            // the serial of the last call when the watchdog last looked for one
  double elapsed = 0.0, last = Seconds(), movedAt = 0.0;
  CallReport movedReport;
  bool movedLoader = false;
  const HANDLE wakes[] = {guard->stop_, gCallBegan};
  for (;;) {
    // No call, nothing to watch (a call cut short has come back): sleep until one
    // begins. The flag first, then a second look, so that a call that began in
    // between is not missed. While calls keep coming (a window's beat: two short
    // calls 20 times a second) it stays up, unflagged, and looks every
    // kLingerMilliseconds, so that they do not each wake it: a call found at a look
    // has run since it began, less a box shown meanwhile.
    if (!gGuardFrame) {
      moved = 0;
      const LONG serial = gCallSerial;
      if (serial != lingered) {
        lingered = serial;
        if (WaitForSingleObject(guard->stop_, kLingerMilliseconds) != WAIT_TIMEOUT) break;
        last = Seconds();
        if (!gGuardFrame) continue;
      } else {
        InterlockedExchange(&gWatchdogAsleep, 1);
        if (!gGuardFrame && WaitForMultipleObjects(2, wakes, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
        InterlockedExchange(&gWatchdogAsleep, 0);
        last = Seconds();
      }
    }
    if (WaitForSingleObject(guard->stop_, kTickMilliseconds) != WAIT_TIMEOUT) break;
    GuardFrame* frame = gGuardFrame;
    // A guarded thread that ended inside a call took the call's frame with its stack:
    // nothing of it is read, and the host's outputs are written from here.
    if (frame && guard->onStuck && WaitForSingleObject(gThreadHandle, 0) == WAIT_OBJECT_0) {
      CallReport ended;
      ended.end = CallEnd::kThreadEnded;
      DWORD code = 0;
      GetExitCodeThread(gThreadHandle, &code);
      ended.exitCode = code;
      std::setlocale(LC_ALL, gHostLocale.c_str());
      guard->onStuck(ended);
      return 0;
    }
    const double now = Seconds();
    const LONG serial = frame ? frame->serial : 0;
    if (serial != watched) {
      watched = serial;
      elapsed = 0.0;
      // It began at most a look ago (the cap keeps a frame that has just ended, whose
      // start is another call's, from counting more).
      if (frame && !BoxUnderWay(now) && !(guard->paused_ && guard->paused_())) {
        const double ran = std::min(static_cast<double>(GetTickCount64() - frame->began) / 1000.0,
                                    kLingerMilliseconds / 1000.0 + 0.1);
        elapsed = std::max(0.0, std::min(ran, now - gBoxGone - kAfterBoxSeconds));
      }
    } else if (frame && !BoxUnderWay(now) && !(guard->paused_ && guard->paused_())) {
      elapsed += now - last;
    }
    last = now;
    if (moved && guard->onStuck && frame && frame->serial == moved && !frame->returning &&
        now - movedAt > kStuckSeconds) {
      SuspendThread(gThreadHandle);  // for good: it would come back into a host that is ending
      // The loader's lock may be the suspended thread's during a load: no names then.
      char address[16];
      std::snprintf(address, sizeof address, "0x%08lX", reinterpret_cast<unsigned long>(movedReport.instruction));
      if (movedReport.where.empty()) movedReport.where = movedLoader ? address : PlaceOf(movedReport.instruction);
      std::setlocale(LC_ALL, gHostLocale.c_str());
      guard->onStuck(movedReport);
      moved = 0;
      continue;
    }
    // Not inside the loader, whose lock the thread may hold: the crash is taken after.
    const bool threadFault = gThreadFaultState == 2 && frame && !frame->loader;
    const bool overdue = guard->timeout_ > 0.0 && elapsed >= guard->timeout_;
    if (!frame || !(overdue || threadFault) || gHostDepth > 0) continue;
    if (SuspendThread(gThreadHandle) == static_cast<DWORD>(-1)) continue;
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (gGuardFrame == frame && gHostDepth == 0 && !frame->ending && GetThreadContext(gThreadHandle, &context) &&
        !InHostImage(context.Eip) && (!threadFault || gThreadFaultState == 2) && Claim(frame)) {
      if (threadFault && InterlockedCompareExchange(&gThreadFaultState, 3, 2) == 2) {
        frame->report = gThreadFault;
      } else {
        frame->report.end = CallEnd::kTimedOut;
        frame->report.seconds = guard->timeout_;
        frame->report.instruction = reinterpret_cast<const void*>(context.Eip);
      }
      context.Eip = reinterpret_cast<DWORD>(&GuardAbandon);
      SetThreadContext(gThreadHandle, &context);
      moved = frame->serial;
      movedAt = now;
      movedReport = frame->report;
      movedLoader = frame->loader;
    }
    ResumeThread(gThreadHandle);
  }
  return 0;
}
