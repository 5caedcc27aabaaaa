// The host engine: loads the plug-in, runs the initialisation exchange, makes every
// call into it under the call guard and in guarded record memory, answers its
// callbacks from the sky model and carries out its centring requests. It writes
// nothing but its own start-up failures (on stderr): each view (the transcript,
// trace and plot session; the window) drives it and hears what happened through an
// EngineObserver.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CallGuard.h"
#include "CallRecorder.h"
#include "EngineSettings.h"
#include "ExitCode.h"
#include "NoticeWatcher.h"
#include "PluginMemory.h"
#include "PluginModule.h"
#include "RecordFields.h"
#include "SkyModel.h"

// What one DoOperation call did.
struct CallOutcome {
  short result = 0;
  std::vector<std::string> changes;  // the record's changed fields
  std::vector<Notice> notices;
  size_t firstCall = 0, endCall = 0;  // the callbacks made from inside it
  double seconds = 0.0, duration = 0.0;
  std::map<unsigned long, size_t> framesBefore;  // every window's tour frames before the call
  size_t screenshotsBefore = 0;
  long refused = 0;  // callbacks refused because they came from another thread
  // The call returned with the floating-point environment or the direction flag
  // changed (state.stateChanged); the host's own are back in force.
  CallReport state;
};

// A call that ended early: how it is named, and in which call.
struct EngineFault {
  const char* verb;  // "crashed", "hung"
  std::string call;  // "op_Idle", "DllMain (loading)"
  std::string what;
};

// What became of an idle call's request for an action.
struct CentringOutcome {
  enum Kind { kCentred, kUnreadable, kOtherAction } kind = kCentred;
  PCentreAction request = {};
  unsigned long window = 0;  // the front window it was for
  bool windowOpen = false;
  double when = 0.0;            // the start of the idle call that asked
  double sincePrevious = -1.0;  // seconds after the previous request; negative for the first
  const void* params = nullptr;  // kUnreadable: the pointer that could not be read
  int action = 0;                // kOtherAction: the action asked for
  bool held = false;             // kCentred: waits while the window is dragged, carried out on release
};

// The events of the engine; a view overrides those it shows.
class EngineObserver {
 public:
  virtual ~EngineObserver() = default;
  virtual void Loaded(const std::string& /*path*/, const std::vector<Notice>& /*notices*/) {}
  virtual void LoadFailed(const std::string& /*path*/, const std::string& /*error*/) {}
  // stillMapped: the library's image is still in the process after FreeLibrary (it
  // pinned itself, or holds a reference of its own): its state carries over.
  virtual void Unloaded(const std::vector<Notice>& /*notices*/, bool /*stillMapped*/) {}
  // After a fault the plug-in stays loaded: nothing in it is called again.
  virtual void NotUnloaded() {}
  virtual void InitialiseBegun(long /*version*/) {}
  virtual void InitialiseEnded(long /*version*/, const PInitialize& /*record*/, const CallOutcome& /*outcome*/) {}
  virtual void InitialiseDeclined(const std::string& /*path*/, long /*version*/) {}
  virtual void OperationBegun(unsigned char /*operation*/) {}
  // A callback the plug-in made, answered from the sky model.
  virtual void Callback(const CallRecord& /*call*/) {}
  virtual void OperationEnded(unsigned char /*operation*/, const CallOutcome& /*outcome*/) {}
  // True when OperationEnded uses the changes of every call (a trace): without one,
  // the indicator's answer, all of it new on each beat, is not put into words.
  virtual bool HearsEveryChange() const { return false; }
  virtual void Faulted(const EngineFault& /*fault*/) {}
  // DllMain returned with the floating-point state changed (an operation's own
  // change comes with its outcome).
  virtual void StateRestored(const std::string& /*call*/, const CallReport& /*report*/) {}
  virtual void Centring(const CentringOutcome& /*centring*/) {}
  // Boxes shown between operations.
  virtual void StrayNotices(const std::vector<Notice>& /*notices*/) {}
  // Callbacks from another thread refused between operations.
  virtual void StrayRefusals(long /*count*/) {}
  // A beat of the window that did more than answer (a notice, callbacks, a request).
  virtual void EventfulBeat(const PEvent& /*idle*/, const CallOutcome& /*outcome*/) {}
  virtual void IndicatorNotices(const std::vector<Notice>& /*notices*/) {}
  // menu: the host's items first (hostItems of them), then the plug-in's; outcome
  // is null when the plug-in was not asked (after a fault).
  virtual void ContextMenuBuilt(HMENU /*menu*/, int /*hostItems*/, const CallOutcome* /*outcome*/) {}
  virtual void PluginSwitching(const std::string& /*path*/) {}
};

class HostEngine {
 public:
  explicit HostEngine(const EngineSettings& settings);
  ~HostEngine();
  HostEngine(const HostEngine&) = delete;
  HostEngine& operator=(const HostEngine&) = delete;

  void AddObserver(EngineObserver* observer) { observers_.push_back(observer); }
  void RemoveObserver(EngineObserver* observer);
  // Run from the watchdog's thread when a call is stuck in a wait of the system,
  // before the process ends with its answer as exit code.
  std::function<int()> onStuck;

  // The display for notices and the plug-in's path. An ExitCode.
  int Prepare();
  // The callbacks, the call guard, the notice watcher and the sky's instant and site.
  // An ExitCode; on failure the message is on stderr.
  int Start();
  // Loads the plug-in and runs the initialisation exchange. An ExitCode.
  int Load();
  void Unload();
  // Unloads, stops the watcher and the callbacks.
  void Stop();
  // False when the plug-in declined (or faulted).
  bool Initialise(long version);
  // Unloads the plug-in and loads another in its place. An ExitCode.
  int SwitchPlugin(const std::string& path);

  // describe: the record's changes into outcome.changes.
  CallOutcome Call(unsigned char operation, void* record, size_t size, const RecordLayout* layout,
                   bool describe = true);
  // An idle call for the front window, fOutOperation out_DoNothing before it.
  CallOutcome IdleCall(PEvent* idle);
  // Carries out an idle call's centring request on the front window.
  void CarryOut(const PEvent& idle, const CallOutcome& outcome);
  // The plug-in's answer for one menu command.
  PMenuStatus MenuStatus(long command, const char* text);
  // One idle call of a steady beat, its centring request carried out.
  void Beat();
  // Asked before a centring request is carried out: true while the view of that
  // window is held by the user's hand (a drag), when the request waits.
  std::function<bool(unsigned long window)> holdCentring;
  // Carries out the latest request that waited, if any (the drag has ended).
  void ReleaseHeldCentring();
  // The indicator the plug-in describes for a window's repaint; false when it draws none.
  bool AskIndicator(unsigned long window, double pixelsPerRadian, PIndicator* out);
  // All the indicators of a repaint: asked again while the plug-in draws one and leaves
  // fDoneDrawing 0 for another, up to kMostIndicators, and not past an answer that
  // repeats the one before (a plug-in that never writes fDoneDrawing). Empty: none.
  static constexpr size_t kMostIndicators = 8;
  std::vector<PIndicator> AskIndicators(unsigned long window, double pixelsPerRadian);
  // A new context menu for an object: the host's items, then the plug-in's. The
  // engine keeps it for a pick.
  struct MenuItem {
    long command;
    const char* text;
  };
  HMENU ContextMenu(const PSelection& object, const std::vector<MenuItem>& hostItems);
  HMENU contextMenu() const { return menu_; }
  const PSelection& contextObject() const { return menuObject_; }
  // Reports the boxes shown since the last call, and a fault of a thread of the
  // plug-in's own made meanwhile (after).
  void TakeStrayNotices();
  // Callbacks from another thread refused since the last call or look (between
  // operations: a thread the plug-in left running).
  long TakeStrayRefusals();
  void TakeThreadFault(const std::string& after);

  // Seconds since the engine was made, the clock of the trace and the recorder.
  double Now() const;
  SkyModel& sky() { return sky_; }
  CallRecorder& recorder() { return recorder_; }
  const std::string& pluginPath() const { return pluginPath_; }
  bool everLoaded() const { return everLoaded_; }
  // The wishes of the last accepted initialisation exchange, which the host honours:
  // idle calls only for a plug-in that asked for idle time, the telescope menu's
  // status and commands only for a telescope controller.
  bool wantsIdleTime() const { return wantsIdleTime_; }
  bool telescopeController() const { return telescopeController_; }
  long operations() const { return operations_; }
  long notices() const { return notices_; }
  const std::vector<double>& centrings() const { return centrings_; }
  // After a fault the plug-in is never called or unloaded again: the process must
  // end without unloading it (TerminateProcess).
  bool faulted() const { return faultCode_ != 0; }
  // A call into the plug-in is under way (DllMain's included): the window's procedure
  // runs inside the plug-in's modal loops and its SendMessage, and must not call it
  // again, unload it or swap it then. The call's name, "op_Idle".
  bool calling() const { return calling_ > 0; }
  const std::string& runningCall() const { return running_.call; }
  int faultCode() const { return faultCode_; }

  // The host's own item of every context menu.
  static constexpr long kCentreItem = 1;

 private:
  // Centres the request's window as it asks; how says so in the window's state.
  void Apply(const CentringOutcome& centring, const char* how);
  // Reports how a call ended early, once, and remembers the exit code.
  void Fault(const CallReport& report, const std::string& call, const RecordLayout* layout, size_t size);
  template <typename Event>
  void Tell(Event event) {
    for (EngineObserver* observer : observers_) event(*observer);
  }

  const EngineSettings settings_;
  std::vector<EngineObserver*> observers_;
  std::string pluginPath_;
  long long start_ = 0;
  SkyModel sky_;
  CallRecorder recorder_{&sky_};
  NoticeWatcher watcher_;
  bool watching_ = false;
  bool everLoaded_ = false;
  PluginModule plugin_;
  CallGuard guard_;
  GuardedRecord record_;
  int faultCode_ = 0;
  struct RunningCall {
    std::string call;  // "op_Idle", "DllMain (loading)"
    const RecordLayout* layout = nullptr;
    size_t size = 0;
  } running_;  // the call into the plug-in under way or last made
  int calling_ = 0;
  bool wantsIdleTime_ = true, telescopeController_ = true;
  long operations_ = 0;
  long refusedSeen_ = 0;  // RefusedCallbacks() as last accounted for
  long notices_ = 0;
  HMENU menu_ = nullptr;  // the last context menu, for a pick
  PSelection menuObject_ = {};
  std::vector<double> centrings_;  // when each centring request came, seconds
  bool hasHeld_ = false;           // a request waits for the end of a drag
  CentringOutcome held_;
};
