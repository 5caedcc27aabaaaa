#include "CallGuard.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "WideText.h"

namespace {

// The guard's view of one running call. The trampoline reads and writes the first
// three fields by offset.
struct GuardFrame {
  unsigned long savedEsp = 0;  // 0: the host's stack, its SEH record on top
  unsigned long savedEbp = 0;  // 4
  long stackDelta = 0;         // 8: stack pointer after the call minus before the arguments
  volatile LONG returning = 0; // 12: 1 once GuardAbandon runs: the thread has come back
  GuardFrame* outer = nullptr;
  volatile LONG ending = 0;    // 1 once something has ended the call early
  LONG serial = 0;             // tells one call from the next at the same place on the stack
  bool loader = false;         // LoadLibrary or FreeLibrary: DllMain runs behind the loader's own handler
  CallReport report;
};
static_assert(offsetof(GuardFrame, stackDelta) == 8 && offsetof(GuardFrame, returning) == 12,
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

void RecordException(GuardFrame* frame, const EXCEPTION_RECORD* record) {
  CallReport& report = frame->report;
  report.end = CallEnd::kCrashed;
  report.exceptionCode = record->ExceptionCode;
  report.instruction = record->ExceptionAddress;
  report.where = CallGuard::PlaceOf(record->ExceptionAddress);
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
// Whatever the callee did to the stack and the registers, the host's are restored.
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
  cld
  movl _gGuardFrame, %ecx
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
  RecordException(frame, record);
  GuardAbandon();
  return ExceptionContinueSearch;  // not reached
}

namespace {

// During a load or an unload only: the loader runs DllMain behind a handler of its
// own that would turn a crash into a failed load without saying where.
LONG CALLBACK OnLoaderFault(EXCEPTION_POINTERS* pointers) {
  GuardFrame* frame = gGuardFrame;
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (!frame || !frame->loader || GetCurrentThreadId() != gThread || !IsFault(record->ExceptionCode) ||
      SystemOrHostCode(record->ExceptionAddress) || !Claim(frame)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  RecordException(frame, record);
  pointers->ContextRecord->Eip = reinterpret_cast<DWORD>(&GuardAbandon);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Last chance for a thread other than the guarded one: a crash in the plug-in's code
// parks the thread for good and is kept for the host.
LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (GetCurrentThreadId() == gThread || SystemOrHostCode(record->ExceptionAddress)) {
    return gPreviousFilter ? gPreviousFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
  }
  if (InterlockedCompareExchange(&gThreadFaultState, 1, 0) == 0) {
    GuardFrame scratch;
    RecordException(&scratch, record);
    gThreadFault = scratch.report;
    gThreadFault.otherThread = true;
    InterlockedExchange(&gThreadFaultState, 2);
  }
  // Without its DllMain: the plug-in's code is not run again on this thread. A call
  // that waits for the thread comes back.
  TerminateThread(GetCurrentThread(), record->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

void __stdcall OnExitProcess(UINT code) {
  GuardFrame* frame = gGuardFrame;
  if (frame && GetCurrentThreadId() == gThread && Claim(frame)) {
    frame->report.end = CallEnd::kExited;
    frame->report.exitCode = code;
    GuardAbandon();
  }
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

// ExitProcess begins with a jump to OnExitProcess, which goes on to the system's
// RtlExitUserProcess, the function ExitProcess itself calls, when no call runs.
bool InterceptExitProcess() {
  void* exitProcess = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "ExitProcess"));
  gRealExit = reinterpret_cast<void(__stdcall*)(UINT)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlExitUserProcess")));
  if (!exitProcess || !gRealExit) return false;
  unsigned char jump[5] = {0xE9};
  const LONG offset = reinterpret_cast<LONG>(&OnExitProcess) - (reinterpret_cast<LONG>(exitProcess) + 5);
  std::memcpy(jump + 1, &offset, 4);
  DWORD previous = 0;
  if (!VirtualProtect(exitProcess, sizeof jump, PAGE_EXECUTE_READWRITE, &previous)) return false;
  std::memcpy(exitProcess, jump, sizeof jump);
  VirtualProtect(exitProcess, sizeof jump, previous, &previous);
  FlushInstructionCache(GetCurrentProcess(), exitProcess, sizeof jump);
  return true;
}

double Seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool InHostImage(DWORD address) { return ModuleOf(reinterpret_cast<const void*>(address)) == gHostImage; }

}  // namespace

std::string CallReport::Describe() const {
  char text[160];
  switch (end) {
    case CallEnd::kRan: return "ran";
    case CallEnd::kCrashed: {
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
    case CallEnd::kTimedOut:
      std::snprintf(text, sizeof text, "no return within %g s (at %s)", seconds, where.c_str());
      return text;
    case CallEnd::kExited:
      std::snprintf(text, sizeof text, "called ExitProcess(%lu)", exitCode);
      return text;
    case CallEnd::kAborted: return "called abort() (an uncaught C++ exception ends there)";
    case CallEnd::kBadConvention:
      std::snprintf(text, sizeof text,
                    "removed %ld bytes of arguments from the stack (a stdcall DoOperation; the host calls it cdecl)",
                    stackBytes);
      return text;
  }
  return "";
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
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gThreadHandle, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  timeout_ = timeoutSeconds;
  paused_ = std::move(paused);
  gVectoredHandler = AddVectoredExceptionHandler(1, OnLoaderFault);
  gPreviousFilter = SetUnhandledExceptionFilter(OnUnhandled);
  std::signal(SIGABRT, OnAbort);
  InterceptExitProcess();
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
  gGuardFrame = &frame;
  if (!frame.outer && InterlockedCompareExchange(&gWatchdogAsleep, 0, 1) == 1) SetEvent(gCallBegan);
  const unsigned long value = GuardTrampoline(function, argc, args);
  gGuardFrame = frame.outer;
  if (frame.ending) {
    // The watchdog only notes the address: naming its module takes the loader's lock.
    if (frame.report.where.empty()) frame.report.where = PlaceOf(frame.report.instruction);
    return frame.report;
  }
  if (result) *result = value;
  frame.report.stackBytes = frame.stackDelta + 4 * argc;
  if (frame.report.stackBytes != 0) frame.report.end = CallEnd::kBadConvention;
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

CallGuard::HostCode::HostCode() { InterlockedIncrement(&gHostDepth); }
CallGuard::HostCode::~HostCode() { InterlockedDecrement(&gHostDepth); }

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
  LONG watched = 0, moved = 0;  // moved: the serial of the call last cut short
  double elapsed = 0.0, last = Seconds(), movedAt = 0.0;
  CallReport movedReport;
  bool movedLoader = false;
  const HANDLE wakes[] = {guard->stop_, gCallBegan};
  for (;;) {
    // No call, nothing to watch (a call cut short has come back): sleep until one
    // begins. The flag first, then a second look, so that a call that began in
    // between is not missed.
    if (!gGuardFrame) {
      moved = 0;
      InterlockedExchange(&gWatchdogAsleep, 1);
      if (!gGuardFrame && WaitForMultipleObjects(2, wakes, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
      InterlockedExchange(&gWatchdogAsleep, 0);
      last = Seconds();
    }
    if (WaitForSingleObject(guard->stop_, kTickMilliseconds) != WAIT_TIMEOUT) break;
    GuardFrame* frame = gGuardFrame;
    const double now = Seconds();
    const LONG serial = frame ? frame->serial : 0;
    if (serial != watched) {
      watched = serial;
      elapsed = 0.0;
    } else if (frame && !(guard->paused_ && guard->paused_())) {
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
      guard->onStuck(movedReport);
      moved = 0;
      continue;
    }
    const bool threadFault = gThreadFaultState == 2;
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
