// One run of the reference host: loads the plug-in, drives it command by command,
// answers its callbacks from the sky model and writes the transcript, the trace and
// the plot.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CallGuard.h"
#include "CallRecorder.h"
#include "Files.h"
#include "NoticeWatcher.h"
#include "Options.h"
#include "PluginMemory.h"
#include "PluginModule.h"
#include "RecordFields.h"
#include "SessionScript.h"
#include "SkyModel.h"

class HostSession {
 public:
  HostSession(const Options& options, FILE* transcript);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Opens the outputs, starts the notice watcher, loads the plug-in and runs the
  // initialisation exchange. An ExitCode; on failure the message is on stderr.
  int Start();
  // Runs one command. Not kExitOk only when a reload failed.
  int Run(const SessionCommand& command);
  // Unloads the plug-in, stops the watcher, sums up, writes the plot. An ExitCode.
  int Finish();
  // After a fault the plug-in is never called or unloaded again: the process must
  // end without unloading it (TerminateProcess) once Finish has run.
  bool faulted() const { return faultCode_ != 0; }

  // The host's own item of every context menu.
  static constexpr long kCentreItem = 1;

  // For a view other than the transcript (the window): the same engine, asked in
  // calls that each report only what the plug-in did beyond answering.
  SkyModel& sky() { return sky_; }
  FILE* transcript() { return out_; }
  CallRecorder& recorder() { return recorder_; }
  // The plug-in's answer for one menu command.
  PMenuStatus MenuStatus(long command, const char* text);
  // One idle call of a steady beat, its centring request carried out.
  void Beat();
  // The indicator the plug-in describes for a window's repaint; false when it draws none.
  bool AskIndicator(unsigned long window, double pixelsPerRadian, PIndicator* out);
  // A new context menu for an object: the host's items, then the plug-in's. The
  // engine keeps it for pick.
  struct MenuItem {
    long command;
    const char* text;
  };
  HMENU ContextMenu(const PSelection& object, const std::vector<MenuItem>& hostItems);
  // Unloads the plug-in and loads another in its place. An ExitCode.
  int SwitchPlugin(const std::string& path);

 private:
  // What one DoOperation call did.
  struct Outcome {
    short result = 0;
    std::vector<std::string> changes;
    std::vector<Notice> notices;
    size_t firstCall = 0, endCall = 0;  // the callbacks made from inside it
    double seconds = 0.0, duration = 0.0;
    std::map<unsigned long, size_t> framesBefore;  // every window's tour frames before the call
    size_t screenshotsBefore = 0;
    long refused = 0;  // callbacks refused because they came from another thread
  };

  int Load();
  void Unload();
  // False when the plug-in declined.
  bool Initialise(long version);
  Outcome Call(unsigned char operation, void* record, size_t size, const RecordLayout* layout);
  void Report(const Outcome& outcome, const char* indent = "    ");
  void ReportQuiet(const Outcome& outcome);
  void ReportNotices(const std::vector<Notice>& notices, const char* indent);
  void ReportCallbacks(const Outcome& outcome);
  void TakeStrayNotices();
  // Reports how a call ended early, once, and remembers the exit code.
  void Fault(const CallReport& report, const std::string& call, const RecordLayout* layout, size_t size);

  void Menu(const SessionCommand& command);
  void Idle(long count, double interval);
  Outcome IdleCall(PEvent* idle);
  void CarryOut(const PEvent& idle, const Outcome& outcome, const char* indent);
  void Centring(const PCentreAction& request, double when);
  void Indicator();
  void Popup(const std::string& name);
  void Pick(long item);
  void Target(unsigned char operation, double ra, double dec);
  void RawOperation(unsigned char operation);

  double Now() const;
  void Trace(const std::string& line);

  const Options& options_;
  FILE* out_;
  OutputFile trace_;
  OutputFile plot_;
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
  const SessionCommand* command_ = nullptr;  // the one being run, for the trace
  long operations_ = 0;
  long notices_ = 0;

  HMENU menu_ = nullptr;  // the last context menu, for pick
  PSelection menuObject_ = {};
  std::vector<double> centrings_;  // when each centring request came, seconds
};
