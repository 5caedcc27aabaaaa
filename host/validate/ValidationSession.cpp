/*
 * Drives a plug-in library through loading, operation calls and unloading for the running check,
 * and turns misbehaviour into findings, each filed under the check that owns the broken rule. Load
 * must succeed before a call can run; Reach, Call and CallConfined all end in CallThrough, which
 * places the record, enters the plug-in through the guard and judges what came back. The alive_
 * flag links the steps: a crash or failed load clears it, nothing sets it again, and later loads,
 * calls and unloads then return without touching the plug-in.
 */
#include <cstdio>
#include <cstring>

#include "OmbrelHost.h"
#include "PeImage.h"
#include "PluginModule.h"
#include "ValidatingHost.h"
#include "Validation.h"
#include "WideText.h"

namespace {

// The limit applies per owner, so a rule broken over and over cannot crowd out another owner's
// findings.
const size_t kKeptFaults = 6;

struct OperationOwner {
  unsigned char operation;
  const char* check;
};
// An operation without a row here falls to the "every-code" check.
const OperationOwner kOwners[] = {
    {op_Initialize, "initialise"},
    {op_Idle, "idle"},
    {op_MenuStatus, "menu-status"},
    {op_BuildContextualPopup, "context-menu"},
    {op_DoContextualPopup, "context-menu"},
};

// Set by the constructor and cleared by the destructor, so only one session may exist at a time; a
// second would replace the first here.
ValidationSession* gRunningSession = nullptr;

}  // namespace

// Only the difference between two readings means anything: 30,000,000 ticks at 10,000,000 per
// second give 3.0.
double MonotonicSeconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string Hex32(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value);
  return text;
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass: return "pass";
    case Verdict::kWarning: return "warning";
    case Verdict::kFail: return "fail";
    case Verdict::kNotRun: return "not run";
  }
  return "";
}

// A repeated text, or a seventh different one for the same owner, only raises extraFaults, so
// faults.size() plus extraFaults is still the number of faults reported.
void CheckOutcome::Fault(const std::string& owner, const std::string& text) {
  size_t sameOwner = 0;
  bool repeated = false;
  for (const Finding& finding : faults) {
    sameOwner += finding.owner == owner;
    repeated = repeated || (finding.owner == owner && finding.text == text);
  }
  if (repeated || sameOwner >= kKeptFaults) {
    ++extraFaults;
    return;
  }
  faults.push_back({owner, text});
}

// Unlike faults, repeated warnings are dropped uncounted, and there is no limit on different ones.
void CheckOutcome::Warn(const std::string& text) {
  for (const std::string& warning : warnings) {
    if (warning == text) return;
  }
  warnings.push_back(text);
}

// Only the low byte selects the owner, so 0x0100 plus an operation's code is charged to the same
// check as the plain code.
const char* OwnerOfOperation(unsigned long operation) {
  for (const OperationOwner& owner : kOwners) {
    if (owner.operation == (operation & 0xFF)) return owner.check;
  }
  return "every-code";
}

// Compares byte by byte but reports a field once, at its first changed byte: a 4-byte field at
// offset 8 with bytes 10 and 11 changed gives one fault at offset 10. Bytes that no field of the
// layout covers are not compared.
void CheckConfinement(ValidationSession& session, unsigned char operation, const RecordLayout& layout,
                      const void* before, const void* after, const std::string& context) {
  const unsigned char* old = static_cast<const unsigned char*>(before);
  const unsigned char* now = static_cast<const unsigned char*>(after);
  for (unsigned i = 0; i < layout.count; ++i) {
    const FieldDesc& field = layout.fields[i];
    if (PluginMayWrite(operation, field)) continue;
    for (unsigned at = field.offset; at < field.offset + field.size; ++at) {
      if (old[at] == now[at]) continue;
      char bytes[64];
      std::snprintf(bytes, sizeof bytes, " at offset %u (0x%02X -> 0x%02X)", at, old[at], now[at]);
      session.outcome.Fault("confinement", context + ": wrote " + field.name + bytes + " of its " + layout.name +
                                               ", which belongs to the host");
      break;
    }
  }
}

// The refusal count starts from its present value, so callbacks refused before this session are
// not charged to it. The host reads the nesting depth through a lambda that holds this session, so
// it must not be used after the session is gone.
ValidationSession::ValidationSession(const ValidatorSettings& settingsIn, const std::string& checkIn,
                                     CheckOutcome* outcomeIn, CallGuard* guard, NoticeWatcher* watcherIn)
    : settings(settingsIn),
      check(checkIn),
      outcome(*outcomeIn),
      random(settingsIn.seed),
      watcher(*watcherIn),
      guard_(*guard),
      hostThread_(GetCurrentThreadId()),
      refusedSeen_(RefusedCallbacks()) {
  host_.reset(new ValidatingHost([this] { return depth_; }, outcomeIn));
  SetOmbrelHost(host_.get());
  gRunningSession = this;
}

// The library goes first, while the host is still registered, so a callback made during unloading
// still finds it. The registration is then removed before host_ is destroyed with the other
// members.
ValidationSession::~ValidationSession() {
  Unload();
  SetOmbrelHost(nullptr);
  gRunningSession = nullptr;
}

ValidationSession* ValidationSession::running() { return gRunningSession; }

// Relies on the running fields, which are filled in before the guard is entered, because the
// interrupted call never returns to file its own report.
void ValidationSession::Stuck(const CallReport& report) {
  alive_ = false;
  const std::string what = report.Describe() + "; the thread could not be brought back";
  if (runningLoader_) {
    outcome.Fault("load", runningContext_ + ": " + what);
  } else {
    outcome.Fault(OwnerOfOperation(runningOperation_), runningContext_ + ": " + what);
  }
}

// Indexed by the enum's value, so the names must stay in the order of State.
const char* ValidationSession::StateName(State state) {
  static const char* const kNames[] = {"fresh", "open", "open and tracking", "closed again"};
  return kNames[state];
}

// A broken convention is a fault but leaves the session usable, since the call did return. Any
// other end except a normal one finishes the session.
void ValidationSession::Report(const CallReport& report, unsigned long operation, const std::string& context,
                               const GuardedRecord* record) {
  if (report.end == CallEnd::kRan) return;
  if (report.end == CallEnd::kBadConvention) {
    outcome.Fault("convention", context + ": " + report.Describe());
    return;
  }
  alive_ = false;
  // A crash on a write just beyond the placed record breaks the confinement rule, so it is charged
  // there and not to the operation's owner.
  if (report.end == CallEnd::kCrashed && report.access == 1 && record && record->PastTheEnd(report.target)) {
    const RecordLayout* layout = LayoutForOperation(static_cast<unsigned char>(operation));
    outcome.Fault("confinement", context + ": wrote past the end of its " +
                                     std::string(layout ? layout->name : "record") + " (" +
                                     std::to_string(placedSize_) + " bytes) at " + report.where);
    return;
  }
  outcome.Fault(OwnerOfOperation(operation), context + ": " + report.Describe());
}

bool ValidationSession::Load() {
  Unload();
  // The unload just above may itself have crashed or hung, which rules out loading again.
  if (!alive_) return false;
  const size_t before = watcher.Count();
  // As the host does before loading: the binary check names the import.
  static const std::string missing = MissingImport(settings.plugin);
  // The import lookup is kept in a static, so it is done once per process and holds for a single
  // plug-in path. A missing import marks this check as not run instead of failed.
  if (!missing.empty()) {
    alive_ = false;
    outcome.notRun = {"binary", "not run: the library cannot be loaded: it " + missing};
    return false;
  }
  // Keeps Windows from putting up its own error boxes during the load, where they would wait for a
  // user.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  runningLoader_ = true;
  runningContext_ = "loading (DllMain)";
  const CallReport report = guard_.Load(Wide(settings.plugin), LOAD_WITH_ALTERED_SEARCH_PATH, &module_);
  // Read straight after the load, before another system call can overwrite it; LoadFailure needs
  // it to explain a null module.
  const DWORD error = GetLastError();
  SetErrorMode(previousMode);
  if (report.end != CallEnd::kRan) {
    alive_ = false;
    outcome.Fault("load", "loading (DllMain): " + report.Describe());
    return false;
  }
  if (report.stateChanged) outcome.Fault("convention", "loading (DllMain): returned with " + report.DescribeState());
  if (!module_) {
    alive_ = false;
    bool inDllMain = false;
    const std::string why = "the library " + LoadFailure(settings.plugin, error, &inDllMain);
    const std::string owner = inDllMain ? "load" : "binary";
    // Only the check that owns the reason fails; the others record that they could not run and
    // point to the owner.
    if (check == owner) {
      outcome.Fault(owner, why);
    } else {
      outcome.notRun = {owner, "not run: " + why};
    }
    return false;
  }
  // The load check speaks for the boxes of DllMain; the others only load. The
  // guard's limit is the time budget of DllMain.
  if (watcher.Count() > before && check == "load") {
    outcome.Warn("DllMain showed a box while loading (a dialog under the loader lock)");
  }
  doOperation_ = reinterpret_cast<DoOperationProc>(reinterpret_cast<void*>(GetProcAddress(module_, "DoOperation")));
  if (!doOperation_) {
    outcome.Fault("binary", "the loaded library has no DoOperation");
    // Unload must come before alive_ is cleared, because it returns at once for a dead session and
    // the library would stay loaded.
    Unload();
    alive_ = false;
    return false;
  }
  return true;
}

void ValidationSession::Unload() {
  if (!module_ || !alive_) return;
  const size_t before = watcher.Count();
  runningLoader_ = true;
  runningContext_ = "unloading (DllMain)";
  // This copy outlives the reset of module_, so WhatIsLeft can still be asked about the library
  // after it was freed.
  const HMODULE module = module_;
  const CallReport report = guard_.Free(module_);
  // Cleared before the report is judged, so no later call can use an entry point into a freed
  // library.
  module_ = nullptr;
  doOperation_ = nullptr;
  if (report.end != CallEnd::kRan) {
    alive_ = false;
    outcome.Fault("load", "unloading (DllMain): " + report.Describe());
    return;
  }
  if (report.stateChanged) outcome.Fault("convention", "unloading (DllMain): returned with " + report.DescribeState());
  // A library that pinned itself is never loaded afresh: its state carries over into
  // the next load. (One that a thread of its own holds for a while is let be.)
  if (check == "load" && WhatIsLeft(module) == LibraryLeft::kPinned) {
    outcome.Fault("load", "unloading: still loaded after FreeLibrary (it pinned itself)");
  }
  if (watcher.Count() > before && check == "load") {
    outcome.Warn("DllMain showed a box while unloading (a dialog under the loader lock)");
  }
}

// Success means only that the call returned; the plug-in's answer is not looked at here.
bool ValidationSession::LoadAndInitialise() {
  if (!Load()) return false;
  PInitialize init;
  std::memset(&init, 0, sizeof init);
  init.fPluginAPI = 4;
  return Call(op_Initialize, &init, sizeof init, "op_Initialize, version 4").ran;
}

// The states are ordered, and each comparison adds one move: kFresh sends none, kTracking sends
// open and track, kClosedAgain sends all three. The first call that does not return ends the
// sequence.
bool ValidationSession::Reach(State state) {
  if (!LoadAndInitialise()) return false;
  const std::string context = std::string("reaching the state ") + StateName(state);
  if (state >= kOpen && !Call(op_TelescopeOpen, nullptr, 0, "op_TelescopeOpen, " + context).ran) return false;
  if (state >= kTracking && !Call(op_TelescopeTrack, nullptr, 0, "op_TelescopeTrack, " + context).ran) return false;
  if (state >= kClosedAgain && !Call(op_TelescopeClose, nullptr, 0, "op_TelescopeClose, " + context).ran) return false;
  return true;
}

ValidationSession::CallResult ValidationSession::Call(unsigned long operation, void* record, size_t size,
                                                      const std::string& context) {
  return CallThrough(nullptr, operation, record, size, context);
}

// With a null proc the plug-in's own DoOperation is called. When the session is dead or nothing is
// loaded, the result comes back with ran false and no finding is added.
ValidationSession::CallResult ValidationSession::CallThrough(DoOperationProc proc, unsigned long operation,
                                                             void* record, size_t size, const std::string& context) {
  CallResult result;
  if (!alive_ || !doOperation_) return result;
  // Each nesting level has its own guarded room, so that a nested call leaves the
  // outer call's record where the plug-in was given it.
  if (static_cast<int>(records_.size()) <= depth_) records_.emplace_back(new GuardedRecord());
  // A nested call may grow records_ and move its elements, but the vector holds pointers, so this
  // reference to the outer room stays valid.
  GuardedRecord& room = *records_[depth_];
  void* params = record;
  // With size 0 the pointer goes to the plug-in unchanged and unguarded, and placed_ still
  // describes an earlier record.
  if (size > 0) {
    params = room.Place(record, size);
    placed_ = params;
    placedSize_ = size;
  }
  const size_t notices = watcher.Count();
  // Settles refusals from between calls first, so that they are not blamed on this call.
  TakeStrayRefusals("before " + context);
  const long refused = refusedSeen_;  // not read again: one refused in between would be lost
  const double start = MonotonicSeconds();
  // Callbacks made during the call see the raised depth, and a nested call picks the next room by
  // it.
  ++depth_;
  runningLoader_ = false;
  runningOperation_ = operation;
  runningContext_ = context;
  CallReport report = guard_.CallDoOperation(proc ? proc : doOperation_, operation, params, &result.result);
  // A thread of its own that crashed while the call waited for it is the call's fault.
  if (report.end == CallEnd::kRan) guard_.TakeThreadFault(&report);
  --depth_;
  result.seconds = MonotonicSeconds() - start;
  result.notices = watcher.Count() - notices;
  refusedSeen_ = RefusedCallbacks();
  if (refusedSeen_ != refused) {
    outcome.Fault("callbacks", context + ": " + std::to_string(refusedSeen_ - refused) +
                                   " callbacks from a thread other than the host's (refused)");
  }
  // Checked even after a crash, unlike the copying out below, which needs a call that returned;
  // otherwise the caller's record keeps the values it had before.
  if (size > 0) {
    const RecordLayout* layout = LayoutForOperation(static_cast<unsigned char>(operation));
    const std::string misdeed =
        room.Tampered((layout ? layout->name : std::string("record")) + " (" + std::to_string(size) + " bytes)");
    if (!misdeed.empty()) outcome.Fault("confinement", context + ": " + misdeed);
  }
  if (size > 0 && (report.end == CallEnd::kRan || report.end == CallEnd::kBadConvention)) room.CopyOut(record);
  result.ran = report.end == CallEnd::kRan || report.end == CallEnd::kBadConvention;
  // The room is passed only if this call used it, so a crash is not measured against a record left
  // from an earlier call.
  Report(report, operation, context, size > 0 ? &room : nullptr);
  if (report.stateChanged) outcome.Fault("convention", context + ": returned with " + report.DescribeState());
  return result;
}

// The record must hold at least layout.size bytes. It is copied first because the call writes the
// plug-in's version back over it, and the two are compared only if the call returned.
ValidationSession::CallResult ValidationSession::CallConfined(unsigned long operation, void* record,
                                                              const RecordLayout& layout, const std::string& context) {
  std::vector<unsigned char> before(static_cast<unsigned char*>(record),
                                    static_cast<unsigned char*>(record) + layout.size);
  CallResult result = Call(operation, record, layout.size, context);
  if (result.ran) CheckConfinement(*this, static_cast<unsigned char>(operation), layout, before.data(), record, context);
  return result;
}

DoOperationProc ValidationSession::doOperation() const { return doOperation_; }

// Moves the baseline forward, so a refusal is reported once: with 5 accounted for and 7 now, it
// reports 2, and an immediate second call reports nothing.
void ValidationSession::TakeStrayRefusals(const std::string& when) {
  const long now = RefusedCallbacks(), stray = now - refusedSeen_;
  refusedSeen_ = now;
  if (stray > 0) {
    outcome.Fault("callbacks", when + ": " + std::to_string(stray) +
                                   " callbacks from a thread other than the host's, between calls (refused)");
  }
}
