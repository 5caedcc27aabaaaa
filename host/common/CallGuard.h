// Runs calls into a plug-in so that nothing the plug-in does can take the host with
// it: a crash, a hang, a broken calling convention, abort() or ExitProcess() all come
// back to the caller as a CallReport, and the caller decides what to do next.
//
//   CallGuard guard;
//   guard.Start(10.0, [&] { return watcher.Waiting(); });
//   short result = 0;
//   CallReport report = guard.CallDoOperation(plugin.doOperation(), op_Idle, &record, &result);
//   if (report.end != CallEnd::kRan) fprintf(stderr, "%s crashed in op_Idle: %s\n", name, report.Describe().c_str());
//
// How: each call goes through a small trampoline that saves the host's stack and
// registers and pushes an SEH frame of its own, so an exception the plug-in does not
// handle reaches the guard, which abandons the plug-in's frames and returns through
// the trampoline. Faults in DllMain are caught by a vectored handler, because the
// loader would otherwise swallow them behind its own frame. A watchdog thread gives
// each call a time limit and, when it runs out, moves the calling thread back into
// the trampoline. ExitProcess, TerminateProcess and the system's functions beneath
// them (RtlExitUserProcess, NtTerminateProcess), and abort(), are intercepted while a
// call runs. A
// thread of the plug-in's own that crashes in its code with no handler of the
// plug-in's on its stack is ended there, its fault kept for TakeThreadFault, and a
// call under way is cut short with it: the vectored handler sees that first, so a
// plug-in that replaces the unhandled-exception filter changes nothing (the filter
// is put back after each call all the same, and the change reported).
//
// After any end but kRan the plug-in's state is unknown (its frames were cut off, it
// may hold locks, the loader may be half-way through a load): do not call it again,
// do not unload it; finish the host's own work and end the process with
// TerminateProcess. Calls are guarded on the thread that called Start; a guarded
// call made from inside a callback nests inside the one that is running.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "PluginRecords.h"

enum class CallEnd {
  kRan,           // returned normally
  kCrashed,       // an exception (access violation, ...) the plug-in did not handle
  kTimedOut,      // still running when the time limit ran out
  kExited,        // called ExitProcess (or exit) during the call
  kAborted,       // called abort() (an uncaught C++ exception ends there)
  kBadConvention,  // returned with the stack moved: a stdcall function called as cdecl
  kTerminated,     // called TerminateProcess on its own process during the call
  kThreadEnded     // ended the guarded thread itself (ExitThread): the call can never return
};

// The floating-point environment and the direction flag, which a cdecl callee must
// hand back as it found them, and what else of the process's the host relies on and a
// plug-in shares: the C runtime's locale (msvcrt's, one for the process: the host's
// numbers are locale-free, but not every library's) and the unhandled-exception
// filter (the guard's, for the crashes of the plug-in's threads); and a quit message
// left for the host's thread, which would end its message loop.
struct FloatingState {
  unsigned short x87Control = 0;
  unsigned long mxcsr = 0;
  int x87Stack = 0;        // registers in use on the x87 stack
  bool direction = false;  // EFLAGS.DF
  std::string locale;      // setlocale(LC_ALL, NULL)
  bool ownFilter = false;  // the unhandled-exception filter is not the guard's
  bool quit = false;       // a WM_QUIT for the host's thread (PostQuitMessage), taken off
  unsigned long quitCode = 0;
  // The parts the calling convention fixes: x87 precision, rounding and exception
  // masks; MXCSR's control bits (not its sticky flags); an empty stack; DF clear;
  // and the locale and the filter as they were.
  bool SameAs(const FloatingState& other) const;
};

struct CallReport {
  CallEnd end = CallEnd::kRan;
  DWORD exceptionCode = 0;                // kCrashed
  const void* instruction = nullptr;      // kCrashed, kTimedOut: where the plug-in was
  std::string where;                      // that place as "Telescope.plug+0x1234" or "0x00000010 (no module)"
  int access = -1;                        // access violation: 0 read, 1 write, 8 execute; else -1
  const void* target = nullptr;           // access violation: the address touched
  unsigned long exitCode = 0;             // kExited, kTerminated
  const char* endedBy = nullptr;          // kExited, kTerminated: the function called, "RtlExitUserProcess"
  long stackBytes = 0;                    // kBadConvention: bytes the callee removed from the stack
  double seconds = 0.0;                   // kTimedOut: the limit that ran out
  bool otherThread = false;               // kCrashed: on a thread of the plug-in's own
  std::string misdeed;                    // kCrashed without an exception: what the host found after the call
  // kRan, kBadConvention: the call returned with the floating-point environment or
  // the direction flag changed (the host's own were put back).
  bool stateChanged = false;
  FloatingState before, after;

  // One phrase for a report line: "access violation writing 0x00000000 at
  // Telescope.plug+0x1234", "no return within 10 s (at Telescope.plug+0x1010)",
  // "called ExitProcess(3)", "removed 8 bytes of arguments from the stack (a
  // stdcall DoOperation; the host calls it cdecl)".
  std::string Describe() const;
  // "x87 control word 0x037F -> 0x0372, MXCSR 0x1F80 -> 0x1D00, 2 values left on the
  // x87 stack, the direction flag left set, the C runtime's locale "C" ->
  // "German_Germany.1252", an unhandled-exception filter of its own, a quit message
  // (PostQuitMessage(3))": what stateChanged is about.
  std::string DescribeState() const;
};

class CallGuard {
 public:
  CallGuard() = default;
  ~CallGuard();
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  // Installs the handlers and starts the watchdog. timeoutSeconds <= 0: no limit.
  // While paused() answers true (a box waiting for a person), the time of a call
  // does not run. paused is called on the watchdog's thread. One guard per process.
  bool Start(double timeoutSeconds, std::function<bool()> paused = nullptr);
  void Stop();

  // Calls DoOperation(operation, params), cdecl, and stores its answer in *result
  // when it ran.
  CallReport CallDoOperation(DoOperationProc proc, unsigned long operation, void* params, short* result);
  // LoadLibraryExW(path) under the guard, DllMain included; *module is null when the
  // load failed (GetLastError says why) or did not end.
  CallReport Load(const std::wstring& path, DWORD flags, HMODULE* module);
  // FreeLibrary under the guard, DllMain included.
  CallReport Free(HMODULE module);

  // A call cut short whose thread waits inside the system (Sleep, a wait on an
  // object that never comes) cannot be moved back to the host. When it has not come
  // back a second after being moved, this is called on the watchdog's thread with the call's report, the
  // guarded thread suspended for good: finish the host's work there and end the
  // process (TerminateProcess). The host's state is the watchdog's alone by then.
  // Without it the call comes back only if the wait ever ends. It is called the same
  // way, at once, when the guarded thread itself ends inside a call (kThreadEnded).
  std::function<void(const CallReport&)> onStuck;

  // The crash of a thread of the plug-in's own, once; false when none has crashed
  // or it was taken (by a call that it cut short, too).
  bool TakeThreadFault(CallReport* report);

  // Marks host code run from inside a guarded call (the callbacks): the watchdog
  // waits for it to return to the plug-in before it cuts the call short, so that the
  // host never loses a lock of its own. The host's code runs with the host's own
  // floating-point environment and DF clear; the plug-in's come back on return.
  class HostCode {
   public:
    HostCode();
    ~HostCode();

   private:
    alignas(16) unsigned char x87_[108];  // FNSAVE's image
    unsigned long mxcsr_ = 0;
    bool direction_ = false;
    std::string locale_;  // the plug-in's, when it is not the host's
    bool guarded_;
  };

  // The environment of the guarded thread when Start was called: what every call
  // and callback hands back to the host.
  static FloatingState HostState();

  // "Telescope.plug+0x1234", or "0x00000010 (no module)".
  static std::string PlaceOf(const void* address);

 private:
  CallReport Invoke(void* function, int argc, const unsigned long* args, unsigned long* result, bool loader);
  static DWORD WINAPI Watch(void* self);

  HANDLE watchdog_ = nullptr;
  HANDLE stop_ = nullptr;
  double timeout_ = 0.0;
  std::function<bool()> paused_;
};
