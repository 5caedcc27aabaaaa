// The session view of the host engine: plays session commands against it and writes
// what happened as the transcript, the trace and the plot.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "CommandPlayer.h"
#include "Files.h"
#include "HostEngine.h"
#include "Options.h"
#include "SessionScript.h"

class HostSession : public EngineObserver, public CommandPlayer {
 public:
  HostSession(const Options& options, FILE* transcript);
  ~HostSession() override;
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Opens the outputs, starts the engine, loads the plug-in and runs the
  // initialisation exchange. An ExitCode; on failure the message is on stderr.
  int Start();
  // Runs one command. Not kExitOk only when a reload failed.
  int Run(const SessionCommand& command) override;
  // Unloads the plug-in, stops the engine, sums up, writes the plot. An ExitCode.
  int Finish();
  // After a fault the plug-in is never called or unloaded again: the process must
  // end without unloading it (TerminateProcess) once Finish has run.
  bool faulted() const { return engine_.faulted(); }

  HostEngine& engine() { return engine_; }
  void Note(const std::string& line) override;

  // The engine's events, as transcript and trace.
  void Loaded(const std::string& path, const std::vector<Notice>& notices) override;
  void LoadFailed(const std::string& path, const std::string& error) override;
  void Unloaded(const std::vector<Notice>& notices, bool stillMapped) override;
  void NotUnloaded() override;
  void InitialiseBegun(long version) override;
  void InitialiseEnded(long version, const PInitialize& record, const CallOutcome& outcome) override;
  void InitialiseDeclined(const std::string& path, long version) override;
  void OperationEnded(unsigned char operation, const CallOutcome& outcome) override;
  bool HearsEveryChange() const override { return trace_.open(); }
  void Faulted(const EngineFault& fault) override;
  void StateRestored(const std::string& call, const CallReport& report) override;
  void StrayRefusals(long count) override;
  void Centring(const CentringOutcome& centring) override;
  void StrayNotices(const std::vector<Notice>& notices) override;
  void EventfulBeat(const PEvent& idle, const CallOutcome& outcome) override;
  void IndicatorNotices(const std::vector<Notice>& notices) override;
  void ContextMenuBuilt(HMENU menu, int hostItems, const CallOutcome* outcome) override;
  void PluginSwitching(const std::string& path) override;

 private:
  void Report(const CallOutcome& outcome, const char* indent = "    ");
  void ReportQuiet(const CallOutcome& outcome);
  void ReportNotices(const std::vector<Notice>& notices, const char* indent);
  void ReportCallbacks(const CallOutcome& outcome);

  // Why a command is not sent to this plug-in (its initialisation answer), or null.
  const char* Unwanted(CommandKind kind) const;
  void Menu(const SessionCommand& command);
  void Idle(long count, double interval);
  void Indicator();
  void Popup(const std::string& name);
  void Find(const std::string& name);
  void Pick(long item);
  void Target(unsigned char operation, double ra, double dec);
  void RawOperation(unsigned char operation);

  void Trace(const std::string& line);
  // A trace record of a call that returned with the floating-point state changed.
  std::string StateRecord(const CallReport& report, const std::string& call) const;

  const Options options_;  // a copy: a session may outlive the options it was made from
  FILE* out_;
  HostEngine engine_;
  SkyModel& sky_;
  OutputFile trace_;
  OutputFile plot_;
  const SessionCommand* command_ = nullptr;  // the one being run, for the trace
  const char* actionIndent_ = "    ";         // where the lines of an idle call's request go
};
