/*
 * Takes a plug-in through its life and tells the observers what happens. Prepare, Start and Load
 * come in that order, then the operations, then Stop, which unloads. Start sets up the recorder,
 * the call guard and the notice watcher, which must be there before the first line of the plug-in
 * runs. Operations go through Call, which runs the plug-in on a guarded copy of the record and
 * collects callbacks, notices, refusals and changes in a CallOutcome. The first fault is kept in
 * faultCode_, and from then on beats, menu and indicator requests no longer reach the plug-in.
 */
#include "HostEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "OmbrelHost.h"

namespace {

// How a call that ended early is named, and the exit code it gives.
struct FaultKind {
  CallEnd end;
  const char* verb;
  int code;
};
// Fault looks a row up by its end and falls back on the first, so kCrashed must stay at the top.
// kRan has no row: callers rule it out before they report a fault.
const FaultKind kFaultKinds[] = {
    {CallEnd::kCrashed, "crashed", kExitCrashed},
    {CallEnd::kAborted, "aborted", kExitCrashed},
    {CallEnd::kBadConvention, "broke the calling convention", kExitCrashed},
    {CallEnd::kTimedOut, "hung", kExitHung},
    {CallEnd::kThreadEnded, "hung", kExitHung},
    {CallEnd::kExited, "ended the process", kExitEnded},
    {CallEnd::kTerminated, "ended the process", kExitTerminated},
};

std::string Position(double ra, double dec) { return "RA " + sky::FormatRA(ra) + ", Dec " + sky::FormatDegrees(dec); }

long long Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace

// The clock starts just before the recorder's, whose times the callbacks carry.
HostEngine::HostEngine(const EngineSettings& settings) : settings_(settings), start_(Ticks()) {
  // The lambda holds the engine's address, so the engine must stay where it was made for as long
  // as the recorder can call it.
  recorder_.onCall = [this](const CallRecord& call) { Tell([&](EngineObserver& o) { o.Callback(call); }); };
}

HostEngine::~HostEngine() {
  if (menu_) DestroyMenu(menu_);
  // The host pointer leads to recorder_, a member, so it is cleared before that member is
  // destroyed.
  SetOmbrelHost(nullptr);
}

void HostEngine::RemoveObserver(EngineObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

double HostEngine::Now() const {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // Subtracts as integers and converts afterwards, so that a large counter value costs no
  // precision.
  return static_cast<double>(Ticks() - start_) / static_cast<double>(frequency.QuadPart);
}

int HostEngine::Prepare() {
  if (!CanShowWindows()) {
    std::fprintf(stderr, "ombrel: no display to show the plug-in's notices on (under Wine: set DISPLAY, or run "
                         "through xvfb-run)\n");
    return kExitHost;
  }
  pluginPath_ = settings_.plugin;
  if (pluginPath_.empty()) pluginPath_ = BesideExecutable("..\\plugin\\Telescope.plug");
  // Made absolute once, so a later change of the current folder does not lead to another file.
  pluginPath_ = FullPath(pluginPath_);
  return kExitOk;
}

int HostEngine::Start() {
  SetOmbrelHost(&recorder_);
  // Time spent on a box that waits for a person does not count against a call.
  if (!guard_.Start(settings_.callTimeout, [this] { return watcher_.Waiting(); })) {
    std::fprintf(stderr, "ombrel: the call guard did not start\n");
    return kExitHost;
  }
  plugin_.SetGuard(&guard_);
  // A call stuck in a wait of the system: the session ends from the watchdog's thread.
  guard_.onStuck = [this](const CallReport& report) {
    // The stuck call has not returned to Load, Unload or Call, so what it was doing is read from
    // running_, which each of them fills in before it enters the plug-in.
    Fault(report, running_.call, running_.layout, running_.size);
    const int code = onStuck ? onStuck() : faultCode_;
    // TerminateProcess writes out no stdio buffers, so output still held in them would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    // An ordinary exit would run DllMain and destructors, which could wait for a lock that the
    // stuck thread holds.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  };
  // Before the load: the plug-in's DllMain shows a notice that must find its reader.
  if (!watcher_.Start(settings_.showNotices ? NoticeWatcher::kLeaveOnScreen : NoticeWatcher::kDismiss)) {
    std::fprintf(stderr, "ombrel: the notice watcher did not start\n");
    return kExitHost;
  }
  // Set only once the watcher runs, so that Stop after a failed Start does not try to stop it.
  watching_ = true;
  if (settings_.dateGiven) sky_.SetDate(settings_.date);
  sky_.SetSite(settings_.site);
  return kExitOk;
}

int HostEngine::Load() {
  std::string error;
  running_ = {"DllMain (loading)", nullptr, 0};
  ++calling_;
  const bool loaded = plugin_.Load(pluginPath_, &error);
  --calling_;
  // Taken whether or not the load worked; notices from DllMain left in the watcher would be
  // counted with a later call.
  const std::vector<Notice> notices = watcher_.Take();
  notices_ += static_cast<long>(notices.size());
  if (!loaded && plugin_.failure() == PluginModule::kFaulted) {
    Fault(plugin_.report(), "DllMain (loading)", nullptr, 0);
    return faultCode_;
  }
  if (!loaded) {
    Tell([&](EngineObserver& o) { o.LoadFailed(pluginPath_, error); });
    switch (plugin_.failure()) {
      case PluginModule::kNoFile: return kExitNoFile;
      case PluginModule::kNoDoOperation: return kExitNoEntry;
      default: return kExitNotLibrary;
    }
  }
  everLoaded_ = true;
  Tell([&](EngineObserver& o) { o.Loaded(pluginPath_, notices); });
  // Must come before Initialise: that goes through Call, which overwrites running_ and with it the
  // name told here.
  if (plugin_.report().stateChanged) Tell([&](EngineObserver& o) { o.StateRestored(running_.call, plugin_.report()); });
  Tell([&](EngineObserver& o) { o.InitialiseBegun(settings_.api); });
  if (!Initialise(settings_.api)) {
    // Initialise returns false after a crash as well as after a refusal; only the second is told
    // as a refusal.
    if (faulted()) return faultCode_;
    Tell([&](EngineObserver& o) { o.InitialiseDeclined(pluginPath_, settings_.api); });
    // A plug-in that declines is still loaded here; Unload or Stop takes it out.
    return kExitDeclined;
  }
  return kExitOk;
}

void HostEngine::Unload() {
  if (!plugin_.loaded()) return;
  // After a fault the library stays mapped, as unloading would run its DllMain again.
  if (faulted()) {
    Tell([&](EngineObserver& o) { o.NotUnloaded(); });
    return;
  }
  running_ = {"DllMain (unloading)", nullptr, 0};
  const HMODULE module = plugin_.handle();
  ++calling_;
  plugin_.Unload();
  --calling_;
  // What is left is asked only if DllMain returned normally. The handle was saved above because
  // the module has been let go by now.
  const bool stillMapped = plugin_.report().end == CallEnd::kRan && WhatIsLeft(module) != LibraryLeft::kGone;
  if (plugin_.report().end != CallEnd::kRan) Fault(plugin_.report(), "DllMain (unloading)", nullptr, 0);
  const std::vector<Notice> notices = watcher_.Take();
  notices_ += static_cast<long>(notices.size());
  // Callbacks refused during unloading belong to no operation, so they are told as strays.
  TakeStrayRefusals();
  Tell([&](EngineObserver& o) { o.Unloaded(notices, stillMapped); });
  if (plugin_.report().stateChanged) Tell([&](EngineObserver& o) { o.StateRestored(running_.call, plugin_.report()); });
}

void HostEngine::Stop() {
  if (menu_) DestroyMenu(menu_);
  menu_ = nullptr;
  Unload();
  // Only now: the detach notice above needed the watcher. After a fault the watcher
  // is left running: the plug-in may have been cut short holding a lock it needs.
  if (watching_ && !faulted()) watcher_.Stop();
  watching_ = false;
  // Cleared after Unload, so that a callback made while the library detaches still finds its host.
  SetOmbrelHost(nullptr);
}

bool HostEngine::Initialise(long version) {
  PInitialize record;
  std::memset(&record, 0, sizeof record);
  record.fPluginAPI = version;
  const CallOutcome outcome = Call(op_Initialize, &record, sizeof record, &kPInitializeLayout);
  // The record starts zeroed, so a plug-in that ignores the call and leaves fSuccess alone counts
  // as declining.
  const bool accepted = !faulted() && record.fSuccess;
  if (accepted) {
    wantsIdleTime_ = record.fWantsIdleTime != 0;
    telescopeController_ = record.fIsTelescopeController != 0;
  }
  Tell([&](EngineObserver& o) { o.InitialiseEnded(version, record, outcome); });
  return accepted;
}

int HostEngine::SwitchPlugin(const std::string& path) {
  // Unloading first lets the old plug-in's last notices and refusals be told before the switch is
  // announced.
  Unload();
  pluginPath_ = FullPath(path);
  Tell([&](EngineObserver& o) { o.PluginSwitching(pluginPath_); });
  return Load();
}

CallOutcome HostEngine::Call(unsigned char operation, void* record, size_t size, const RecordLayout* layout,
                             bool describe) {
  CallOutcome outcome;
  std::vector<unsigned char> before;
  if (describe) before.assign(static_cast<unsigned char*>(record), static_cast<unsigned char*>(record) + size);
  for (const auto& [id, window] : sky_.windows) outcome.framesBefore[id] = window.fixedFrames.size();
  outcome.screenshotsBefore = sky_.screenshots.size();
  // With endCall below this marks the operation's callbacks as a range without its end: 5 recorded
  // before and 2 made during the call give 5 and 7.
  outcome.firstCall = recorder_.calls.size();
  // From the count the strays were taken at: one refused between the two readings
  // would be counted neither as a stray nor as the operation's.
  TakeStrayRefusals();
  const long refusedBefore = refusedSeen_;
  // In guarded memory, so that a write past the record's end faults at once.
  void* placed = record ? record_.Place(record, size) : nullptr;
  running_ = {OperationName(operation), layout, size};
  Tell([&](EngineObserver& o) { o.OperationBegun(operation); });
  // Read after the observers have been told, so their work is not part of the measured duration.
  outcome.seconds = Now();
  ++recorder_.operationDepth;
  ++calling_;
  CallReport report = guard_.CallDoOperation(plugin_.doOperation(), operation, placed, &outcome.result);
  --calling_;
  if (report.stateChanged) outcome.state = report;
  if (report.end == CallEnd::kRan) guard_.TakeThreadFault(&report);  // a thread of its own crashed meanwhile
  --recorder_.operationDepth;
  outcome.duration = Now() - outcome.seconds;
  // Before the host reads the record: the plug-in may have made it unreadable.
  const std::string misdeed =
      placed ? record_.Tampered((layout ? layout->name : std::string("record")) + " (" + std::to_string(size) + " bytes)")
             : "";
  // Damage around the record turns a call that seemed to end well into a crash; a call that
  // already failed keeps its own cause.
  if (!misdeed.empty() && report.end == CallEnd::kRan) {
    report.end = CallEnd::kCrashed;
    report.misdeed = misdeed;
  }
  // The plug-in worked on the guarded copy, so its answers reach the caller's record only here,
  // and the comparison below depends on that.
  if (placed) record_.CopyOut(record);
  // The count is read once for both uses, so a refusal that arrives just afterwards falls to the
  // next reading and is not lost.
  refusedSeen_ = RefusedCallbacks();
  outcome.refused = refusedSeen_ - refusedBefore;
  outcome.endCall = recorder_.calls.size();
  outcome.notices = watcher_.Take();
  notices_ += static_cast<long>(outcome.notices.size());
  ++operations_;
  if (describe && layout) {
    outcome.changes = ChangedFields(*layout, before.data(), record, operation);
  } else if (describe) {
    // Without a layout there are no names, so each changed byte is listed by its position.
    const unsigned char* now = static_cast<const unsigned char*>(record);
    for (size_t i = 0; i < size; ++i) {
      if (before[i] != now[i]) outcome.changes.push_back("byte " + std::to_string(i) + ": " +
                                                          std::to_string(before[i]) + " -> " + std::to_string(now[i]));
    }
  }
  Tell([&](EngineObserver& o) { o.OperationEnded(operation, outcome); });
  // Comes after OperationEnded, so observers have the outcome of the call before they hear of its
  // fault.
  if (report.end != CallEnd::kRan) Fault(report, OperationName(operation), layout, size);
  return outcome;
}

void HostEngine::Fault(const CallReport& report, const std::string& call, const RecordLayout* layout, size_t size) {
  // Later reports are mostly consequences of the first, whose exit code and description stand.
  if (faulted()) return;
  const FaultKind* kind = &kFaultKinds[0];
  for (const FaultKind& candidate : kFaultKinds) {
    if (candidate.end == report.end) kind = &candidate;
  }
  faultCode_ = kind->code;
  std::string what = report.Describe();
  // An access just behind the record is named as such instead of by its bare address; access is 1
  // for a write, and a negative value means there was no memory access to speak of.
  if (report.end == CallEnd::kCrashed && report.access >= 0 && record_.PastTheEnd(report.target)) {
    const std::string record = layout ? layout->name : "record";
    what = std::string(report.access == 1 ? "wrote" : "read") + " past the end of its " + record + " (" +
           std::to_string(size) + " bytes) at " + report.where;
  }
  const EngineFault fault{kind->verb, call, what};
  Tell([&](EngineObserver& o) { o.Faulted(fault); });
}

void HostEngine::TakeStrayNotices() {
  const std::vector<Notice> notices = watcher_.Take();
  notices_ += static_cast<long>(notices.size());
  Tell([&](EngineObserver& o) { o.StrayNotices(notices); });
}

long HostEngine::TakeStrayRefusals() {
  // If 3 refusals were seen so far and the count is now 5, then 2 are strays.
  const long now = RefusedCallbacks(), stray = now - refusedSeen_;
  refusedSeen_ = now;
  if (stray > 0) Tell([&](EngineObserver& o) { o.StrayRefusals(stray); });
  return stray;
}

void HostEngine::TakeThreadFault(const std::string& after) {
  CallReport late;
  // Looks for a crash in a thread of the plug-in between calls; during a call that returns, Call
  // does this itself.
  if (!faulted() && guard_.TakeThreadFault(&late)) Fault(late, "a thread of its own, after \"" + after + "\"", nullptr, 0);
}

CallOutcome HostEngine::IdleCall(PEvent* idle) {
  pEventRecord event = {};
  // Dividing first keeps the product within 32 bits at the price of whole seconds: 12345 ms give
  // 12 * 60 = 720.
  event.when = GetTickCount() / 1000 * 60;  // ticks of 1/60 s
  idle->fEventRecord = &event;
  // Preset, so a plug-in that writes nothing asks for nothing.
  idle->fOutOperation = out_DoNothing;
  idle->fOutParams = nullptr;
  idle->fInWindow = sky_.FrontWindow();
  const CallOutcome outcome = Call(op_Idle, idle, sizeof *idle, &kPEventLayout);
  // The event lives on this function's stack, so its address must not stay in the caller's record.
  idle->fEventRecord = nullptr;
  return outcome;
}

// The request's time is the start of the idle call that asked, which is when the
// plug-in read its clock.
void HostEngine::CarryOut(const PEvent& idle, const CallOutcome& outcome) {
  CentringOutcome centring;
  centring.when = outcome.seconds;
  // The address comes from the plug-in, and copying from a bad one would crash the host itself.
  if (idle.fOutOperation == out_CentrePoint && idle.fOutParams && !CanRead(idle.fOutParams, sizeof(PCentreAction))) {
    centring.kind = CentringOutcome::kUnreadable;
    centring.params = idle.fOutParams;
  } else if (idle.fOutOperation == out_CentrePoint && idle.fOutParams) {
    PCentreAction& request = centring.request;
    // Copied at once, because a held request is applied later, when the plug-in may have reused
    // its memory.
    std::memcpy(&request, idle.fOutParams, sizeof request);
    centring.window = sky_.FrontWindow();
    centring.windowOpen = sky_.Window(centring.window) != nullptr;
    centring.held = centring.windowOpen && holdCentring && holdCentring(centring.window);
    if (centring.held) {
      // Only one request is held; a newer one replaces it.
      held_ = centring;
      hasHeld_ = true;
    } else {
      Apply(centring, " (a centring request)");
    }
    if (!centrings_.empty()) centring.sincePrevious = centring.when - centrings_.back();
    // Held requests count too, by the time they were asked for, while unreadable ones do not enter
    // the intervals.
    centrings_.push_back(centring.when);
  } else if (idle.fOutOperation != out_DoNothing) {
    // A centring request without parameters also ends here.
    centring.kind = CentringOutcome::kOtherAction;
    centring.action = idle.fOutOperation;
  } else {
    return;
  }
  Tell([&](EngineObserver& o) { o.Centring(centring); });
}

void HostEngine::Apply(const CentringOutcome& centring, const char* how) {
  const PCentreAction& request = centring.request;
  sky_.Centre(centring.window, request.fRightAscension, request.fDeclination,
              Position(request.fRightAscension, request.fDeclination) + how);
  SkyWindow* target = const_cast<SkyWindow*>(sky_.Window(centring.window));
  // A field of view of zero or less would be no view at all, so the old one is kept.
  if (target && request.fAdjustFOV && request.fNewFOV > 0.0) target->fieldOfView = request.fNewFOV;
}

void HostEngine::ReleaseHeldCentring() {
  if (!hasHeld_) return;
  hasHeld_ = false;
  // The window may have closed during the drag; the request is then dropped.
  if (sky_.Window(held_.window)) Apply(held_, " (a centring request, after a drag)");
}

PMenuStatus HostEngine::MenuStatus(long command, const char* text) {
  PMenuStatus status;
  std::memset(&status, 0, sizeof status);
  status.fMenuCommand = command;
  AssignStr255(status.fMenuText, text);
  // A faulted plug-in's items grey, and those of a plug-in that is no telescope controller.
  if (!faulted() && telescopeController_) Call(op_MenuStatus, &status, sizeof status, &kPMenuStatusLayout);
  return status;
}

void HostEngine::Beat() {
  if (faulted() || !wantsIdleTime_) return;
  PEvent idle = {};
  const CallOutcome outcome = IdleCall(&idle);
  // Quiet beats end here untold. A beat counts once it asks for an action, shows a notice, makes a
  // callback or returns something other than 0.
  const bool eventful = idle.fOutOperation != out_DoNothing || !outcome.notices.empty() ||
                        outcome.endCall != outcome.firstCall || outcome.result != 0;
  if (!eventful) return;
  Tell([&](EngineObserver& o) { o.EventfulBeat(idle, outcome); });
  CarryOut(idle, outcome);
}

bool HostEngine::AskIndicator(unsigned long window, double pixelsPerRadian, PIndicator* out) {
  // Clears the gaps too, which AskIndicators relies on when it compares whole records.
  std::memset(out, 0, sizeof *out);
  out->fPixelsPerRadian = pixelsPerRadian;
  out->fRed = 65535;  // the host draws indicators in red
  out->fWindowThatIsDrawing = window;
  if (faulted()) return false;
  bool describe = false;
  // Copying and comparing the record for each indicator is done only if at least one observer
  // wants the changes.
  for (const EngineObserver* observer : observers_) describe = describe || observer->HearsEveryChange();
  const CallOutcome outcome = Call(op_DrawIndicator, out, sizeof *out, &kPIndicatorLayout, describe);
  if (!outcome.notices.empty()) Tell([&](EngineObserver& o) { o.IndicatorNotices(outcome.notices); });
  return out->fDrawIndicator != 0;
}

std::vector<PIndicator> HostEngine::AskIndicators(unsigned long window, double pixelsPerRadian) {
  std::vector<PIndicator> drawn;
  PIndicator indicator;
  while (drawn.size() < kMostIndicators && AskIndicator(window, pixelsPerRadian, &indicator)) {
    // A plug-in that never sets fDoneDrawing may give the same indicator for ever. Answers A, B, B
    // yield A and B; alternating ones are stopped by kMostIndicators.
    if (!drawn.empty() && std::memcmp(&indicator, &drawn.back(), sizeof indicator) == 0) break;
    drawn.push_back(indicator);
    if (indicator.fDoneDrawing) break;
  }
  return drawn;
}

HMENU HostEngine::ContextMenu(const PSelection& object, const std::vector<MenuItem>& hostItems) {
  // The engine owns the menu, so a handle returned earlier is invalid after this.
  if (menu_) DestroyMenu(menu_);
  menu_ = CreatePopupMenu();
  for (const MenuItem& item : hostItems) AppendMenuA(menu_, MF_STRING, item.command, item.text);
  // Counted before the plug-in adds its own, so observers can tell how many items the host put in.
  const int hostCount = GetMenuItemCount(menu_);

  PBuildContext context;
  std::memset(&context, 0, sizeof context);
  context.fObject = object;
  context.fMenuHandle = menu_;
  menuObject_ = context.fObject;
  CallOutcome outcome;
  const bool asked = !faulted();
  if (asked) outcome = Call(op_BuildContextualPopup, &context, sizeof context, &kPBuildContextLayout);
  // A null outcome tells observers that the plug-in was not asked.
  Tell([&](EngineObserver& o) { o.ContextMenuBuilt(menu_, hostCount, asked ? &outcome : nullptr); });
  return menu_;
}
