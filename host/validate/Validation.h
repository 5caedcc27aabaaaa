// The conformance checker's pieces: settings, findings, the check table and the
// session in which a check drives the plug-in under test.
//
// Every rule has one owner, the check that exists to prove it. Any check may come
// across a broken rule (a crash in op_Idle shows wherever idle calls are made), but
// a finding counts as that check's failure only when the owner did not report it
// too; otherwise it is a warning that points at the owner. So each fault fails one
// check, however many see it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CallGuard.h"
#include "NoticeWatcher.h"
#include "PluginMemory.h"
#include "RecordFields.h"
#include "SeededRandom.h"

struct ValidatorSettings {
  std::string plugin;             // full path, UTF-8
  std::vector<std::string> filters;
  int strictness = 5;             // 1 to 10
  unsigned long seed = 0;
  int repeat = 1;
  std::string jsonFile;
  bool onlyFailed = false;
  bool inProcess = false;
  bool list = false;
  double callTimeout = 5.0;       // seconds for one call into the plug-in
  double checkTimeout = 120.0;    // seconds for one check's child process
  int jobs = 0;                   // child processes at a time (0: one per processor)
  // --validate-child: this process's end of the pipe over which the parent hands it
  // checks, one at a time; resultFile is where the running check's outcome goes.
  unsigned long childPipe = 0;
  std::string resultFile;
};

enum class Verdict { kPass, kWarning, kFail, kNotRun };
const char* VerdictName(Verdict verdict);

struct Finding {
  std::string owner;  // the check whose rule was broken
  std::string text;   // what was seen and where
};

// What one run of a check saw.
struct CheckOutcome {
  std::vector<Finding> faults;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;  // informational
  unsigned long extraFaults = 0;   // same-rule faults beyond the ones kept
  // The check could not run at all (the library does not load): why, and the
  // check that owns the reason. Not a fault of this check.
  Finding notRun;
  void Fault(const std::string& owner, const std::string& text);
  void Warn(const std::string& text);
  void Note(const std::string& text) { notes.push_back(text); }
};

class ValidationSession;
struct CheckEntry {
  const char* name;
  const char* proves;
  void (*run)(ValidationSession& session);
};
extern const CheckEntry kChecks[];
extern const int kCheckCount;
const CheckEntry* FindCheck(const std::string& name);

class ValidatingHost;

// One check's view of the plug-in: loads it under the call guard, places records
// against a no-access page, and turns every call's misbehaviour into findings.
class ValidationSession {
 public:
  ValidationSession(const ValidatorSettings& settings, const std::string& check, CheckOutcome* outcome,
                    CallGuard* guard, NoticeWatcher* watcher);
  ~ValidationSession();

  const ValidatorSettings& settings;
  const std::string check;  // the running check's name
  CheckOutcome& outcome;
  SeededRandom random;
  NoticeWatcher& watcher;
  ValidatingHost& host() { return *host_; }

  // False once the plug-in is beyond use (it crashed, hung or exited): the check ends.
  bool alive() const { return alive_; }

  bool Load();
  void Unload();
  // Loads and offers interface version 4, as a host does before anything else.
  bool LoadAndInitialise();
  // The states that the host's moves reach: op_TelescopeOpen, op_TelescopeTrack and
  // op_TelescopeClose from a fresh load.
  enum State { kFresh, kOpen, kTracking, kClosedAgain };
  static const char* StateName(State state);
  // A fresh load, initialised and brought into the state.
  bool Reach(State state);

  struct CallResult {
    bool ran = false;      // returned (also with a broken convention)
    short result = 0;
    double seconds = 0.0;  // wall time of the call
    size_t notices = 0;    // boxes that appeared during the call
  };
  // Calls DoOperation with the record (copied in and out through guarded memory
  // when size > 0); context names the call in findings ("op_MenuStatus, command 8200, open").
  CallResult Call(unsigned long operation, void* record, size_t size, const std::string& context);
  // The same through another entry that takes DoOperation's arguments (a probe).
  CallResult CallThrough(DoOperationProc proc, unsigned long operation, void* record, size_t size,
                         const std::string& context);
  DoOperationProc doOperation() const;
  // The same, with confinement applied: only the fields the interface lets a
  // plug-in write for this operation may change.
  CallResult CallConfined(unsigned long operation, void* record, const RecordLayout& layout,
                          const std::string& context);
  // Where the last placed record lay, for telling plug-in memory from the host's.
  const void* placedRecord() const { return placed_; }
  size_t placedSize() const { return placedSize_; }
  int depth() const { return depth_; }

  DWORD hostThread() const { return hostThread_; }
  // Callbacks from another thread refused since the last call: a thread the plug-in
  // left running. when names the moment ("before op_Idle, open").
  void TakeStrayRefusals(const std::string& when);

  // The guard could not bring the thread back from a call cut short (it waits inside
  // the system): the call's fault, recorded from the watchdog's thread while the
  // host's thread is suspended for good. The process must end after this.
  void Stuck(const CallReport& report);
  // The session whose check runs now, for the guard's stuck handler.
  static ValidationSession* running();

 private:
  void Report(const CallReport& report, unsigned long operation, const std::string& context,
              const GuardedRecord* record);

  CallGuard& guard_;
  std::unique_ptr<ValidatingHost> host_;
  HMODULE module_ = nullptr;
  DoOperationProc doOperation_ = nullptr;
  bool alive_ = true;
  int depth_ = 0;
  DWORD hostThread_ = 0;
  long refusedSeen_ = 0;  // RefusedCallbacks() as last accounted for
  std::vector<std::unique_ptr<GuardedRecord>> records_;  // one per nesting level
  const void* placed_ = nullptr;
  size_t placedSize_ = 0;
  // The call under way: loading or unloading, or an operation with its context.
  bool runningLoader_ = false;
  unsigned long runningOperation_ = 0;
  std::string runningContext_;
};

// Which check owns a fault in a call of this operation (a crash, a hang).
const char* OwnerOfOperation(unsigned long operation);
// Confinement of one call: every changed field that the plug-in may not write.
void CheckConfinement(ValidationSession& session, unsigned char operation, const RecordLayout& layout,
                      const void* before, const void* after, const std::string& context);
// The rules of an idle answer, after the call has returned.
void CheckIdleAnswer(ValidationSession& session, const PEvent& before, const PEvent& after,
                     const std::string& context);
// The rules of a menu-status answer.
void CheckMenuAnswer(ValidationSession& session, const PMenuStatus& before, const PMenuStatus& after,
                     const std::string& context);

// The binary check reads the file itself, not the loaded image.
void CheckBinary(ValidationSession& session);
// Calls DoOperation through a thunk that loads known values into the callee-saved
// registers and checks them, and the stack pointer, when it returns.
struct ConventionResult {
  bool ran = false;
  std::string broken;  // "EBX 0x1BADB0B1 -> 0x00000000; ..." or empty
};
ConventionResult CallWithConventionProbe(ValidationSession& session, unsigned long operation, void* record,
                                         size_t size, const std::string& context);

// What this process holds: windows, threads and, withHandles, handles (-1 when not
// counted; under Wine the count asks after every handle value in turn).
struct ProcessResources {
  int windows;
  int threads;
  long handles;
};
ProcessResources CountResources(bool withHandles = true);

// Seconds on a clock that only moves forward.
double MonotonicSeconds();
// "0x1234ABCD"
std::string Hex32(unsigned long value);
