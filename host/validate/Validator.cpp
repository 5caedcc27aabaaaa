#include "Validator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "JsonLines.h"
#include "PluginModule.h"
#include "WideText.h"

namespace {

// WaitForMultipleObjects waits on at most MAXIMUM_WAIT_OBJECTS handles.
const unsigned long kMaxJobs = MAXIMUM_WAIT_OBJECTS;

bool ParseWhole(const std::string& text, unsigned long low, unsigned long high, unsigned long* value) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
  if (number < low || number > high) return false;
  *value = static_cast<unsigned long>(number);
  return true;
}

bool ParseSeconds(const std::string& text, double low, double high, double* value) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (*end || !(number >= low && number <= high)) return false;
  *value = number;
  return true;
}

// One line a finding, tab-separated, from the child to the parent: no tab or line
// end may survive inside a text.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

bool WriteOutcome(const std::string& path, const CheckOutcome& outcome) {
  std::ofstream file(Wide(path).c_str(), std::ios::binary | std::ios::trunc);
  for (const Finding& fault : outcome.faults) file << "F\t" << fault.owner << "\t" << OneLine(fault.text) << "\n";
  for (const std::string& warning : outcome.warnings) file << "W\t\t" << OneLine(warning) << "\n";
  for (const std::string& note : outcome.notes) file << "N\t\t" << OneLine(note) << "\n";
  if (!outcome.notRun.owner.empty()) file << "R\t" << outcome.notRun.owner << "\t" << OneLine(outcome.notRun.text) << "\n";
  file << "X\t\t" << outcome.extraFaults << "\nE\t\tend\n";
  file.close();
  return static_cast<bool>(file);
}

// False when the file is missing or was cut short (the child ended while writing).
bool ReadOutcome(const std::string& path, CheckOutcome* outcome) {
  std::ifstream file(Wide(path).c_str(), std::ios::binary);
  std::string line;
  bool complete = false;
  while (std::getline(file, line)) {
    const size_t first = line.find('\t'), second = line.find('\t', first + 1);
    if (first != 1 || second == std::string::npos) return false;
    const std::string owner = line.substr(2, second - 2), text = line.substr(second + 1);
    switch (line[0]) {
      case 'F': outcome->faults.push_back({owner, text}); break;
      case 'W': outcome->warnings.push_back(text); break;
      case 'N': outcome->notes.push_back(text); break;
      case 'R': outcome->notRun = {owner, text}; break;
      case 'X': outcome->extraFaults += std::strtoul(text.c_str(), nullptr, 10); break;
      case 'E': complete = true; break;
      default: return false;
    }
  }
  return complete;
}

// One argument as CommandLineToArgvW reads it back: backslashes are doubled where
// a quote follows them, and quotes are escaped.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// One run of one check in this process.
CheckOutcome RunHere(const ValidatorSettings& settings, const CheckEntry& entry, unsigned long seed, CallGuard* guard,
                     NoticeWatcher* watcher, bool* pluginAlive) {
  CheckOutcome outcome;
  ValidatorSettings local = settings;
  local.seed = seed;
  ValidationSession session(local, entry.name, &outcome, guard, watcher);
  entry.run(session);
  session.Unload();
  *pluginAlive = session.alive();
  return outcome;
}

// One run of one check in a child process with a time limit: started, then
// finished once the process has ended or its time is up.
struct ChildRun {
  const CheckEntry* entry = nullptr;
  unsigned long seed = 0;
  CheckOutcome outcome;  // the verdict, or why there is none
  HANDLE process = nullptr;
  wchar_t result[MAX_PATH] = {};
  double began = 0.0, seconds = 0.0;
};

void StartChild(const ValidatorSettings& settings, ChildRun* run) {
  const std::string& name = run->entry->name;
  const std::wstring exe = ModulePath(nullptr);
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  run->began = MonotonicSeconds();
  if (!GetTempFileNameW(folder, L"val", 0, run->result)) {
    run->outcome.Fault(name, "no temporary file for the check's verdict");
    return;
  }
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, " --seed %lu --strictness %d --call-timeout %g", run->seed,
                settings.strictness, settings.callTimeout);
  std::wstring command = Quoted(exe) + L" --validate-child " + Wide(name) + Wide(numbers) + L" --result " +
                         Quoted(run->result) + L" --validate " + Quoted(Wide(settings.plugin));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(0);
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    run->outcome.Fault(name, "the check's process could not be started (error " + std::to_string(GetLastError()) + ")");
    DeleteFileW(run->result);
    return;
  }
  CloseHandle(process.hThread);
  run->process = process.hProcess;
}

// timedOut: the process is still running at its time limit.
void FinishChild(const ValidatorSettings& settings, ChildRun* run, bool timedOut) {
  const std::string& name = run->entry->name;
  if (timedOut) {
    TerminateProcess(run->process, 1);
    WaitForSingleObject(run->process, INFINITE);
    run->outcome.Fault(name, "no verdict within " + NumberText(settings.checkTimeout) +
                                 " s: the check's process was ended (the check needs longer than --check-timeout, "
                                 "or a call in it never returned)");
  } else if (!ReadOutcome(Utf8(run->result), &run->outcome)) {
    DWORD code = 0;
    GetExitCodeProcess(run->process, &code);
    run->outcome = CheckOutcome();
    run->outcome.Fault(name, "the check's process ended with exit code " + Hex32(code) + " before its verdict");
  }
  CloseHandle(run->process);
  run->process = nullptr;
  DeleteFileW(run->result);
  run->seconds = MonotonicSeconds() - run->began;
}

// Every run in its own child, up to settings.jobs at a time, started in the order
// given; each waits in the system for the first to end or the nearest time limit.
void RunChildren(const ValidatorSettings& settings, std::vector<ChildRun>& runs) {
  std::vector<size_t> running;
  size_t next = 0;
  while (next < runs.size() || !running.empty()) {
    while (next < runs.size() && running.size() < static_cast<size_t>(settings.jobs)) {
      ChildRun& run = runs[next];
      StartChild(settings, &run);
      if (run.process) {
        running.push_back(next);
      } else {
        run.seconds = MonotonicSeconds() - run.began;
      }
      ++next;
    }
    if (running.empty()) continue;
    std::vector<HANDLE> handles;
    double nearest = 1e300;
    for (size_t index : running) {
      handles.push_back(runs[index].process);
      nearest = std::min(nearest, runs[index].began + settings.checkTimeout);
    }
    const double left = nearest - MonotonicSeconds();
    const DWORD wait = left <= 0.0 ? 0 : static_cast<DWORD>(left * 1000.0) + 1;
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait);
    const double now = MonotonicSeconds();
    for (size_t i = running.size(); i-- > 0;) {
      ChildRun& run = runs[running[i]];
      const bool ended = WaitForSingleObject(run.process, 0) == WAIT_OBJECT_0;
      if (!ended && now < run.began + settings.checkTimeout) continue;
      FinishChild(settings, &run, !ended);
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// A box on screen stops a call's clock. A call whose thread cannot be brought back
// ends the process: a child with its verdict written, in-process with one line.
bool StartGuard(CallGuard* guard, NoticeWatcher* watcher, const ValidatorSettings& settings) {
  guard->onStuck = [&settings](const CallReport& report) {
    ValidationSession* session = ValidationSession::running();
    if (session) session->Stuck(report);
    if (!settings.childCheck.empty()) {
      const bool written = session && WriteOutcome(settings.resultFile, session->outcome);
      TerminateProcess(GetCurrentProcess(), written ? kValidatorOk : kValidatorUsage);
    }
    std::fflush(stdout);
    std::fprintf(stderr, "ombrel: %s: %s; the thread could not be brought back, the run ends here\n",
                 session ? session->check.c_str() : "validator", report.Describe().c_str());
    TerminateProcess(GetCurrentProcess(), kValidatorFailed);
  };
  return guard->Start(settings.callTimeout, [watcher] { return watcher->Waiting(); });
}

int ChildMain(const ValidatorSettings& settings) {
  const CheckEntry* entry = FindCheck(settings.childCheck);
  NoticeWatcher watcher;
  CallGuard guard;
  if (!entry || !watcher.Start(NoticeWatcher::kDismiss) || !StartGuard(&guard, &watcher, settings)) return kValidatorUsage;
  bool alive = true;
  const CheckOutcome outcome = RunHere(settings, *entry, settings.seed, &guard, &watcher, &alive);
  const bool written = WriteOutcome(settings.resultFile, outcome);
  // After a fault the plug-in's state is unknown: nothing of it may run again, not
  // even its DllMain at exit.
  if (!alive) TerminateProcess(GetCurrentProcess(), written ? 0 : 1);
  guard.Stop();
  watcher.Stop();
  return written ? kValidatorOk : kValidatorUsage;
}

struct CheckReport {
  const CheckEntry* entry = nullptr;
  CheckOutcome outcome;
  unsigned long seed = 0;
  double seconds = 0.0;
  Verdict verdict = Verdict::kPass;
  std::vector<std::string> details;
};

bool OwnsAFault(const CheckReport& report) {
  for (const Finding& fault : report.outcome.faults) {
    if (fault.owner == report.entry->name) return true;
  }
  return false;
}

// A fault fails the check that owns its rule; any other check that saw it fails
// too only when the owner did not report it (it was not run, or saw nothing).
void Decide(std::vector<CheckReport>& reports) {
  std::map<std::string, bool> ownerFailed;
  for (const CheckReport& report : reports) ownerFailed[report.entry->name] = OwnsAFault(report);
  for (CheckReport& report : reports) {
    bool fails = false;
    std::vector<std::string> alsoSeen;
    for (const Finding& fault : report.outcome.faults) {
      if (fault.owner == report.entry->name || !ownerFailed[fault.owner]) {
        fails = true;
        report.details.push_back(fault.owner == report.entry->name ? fault.text
                                                                    : fault.text + " (a rule of " + fault.owner + ")");
      } else {
        alsoSeen.push_back("also seen, reported by " + fault.owner + ": " + fault.text);
      }
    }
    if (report.outcome.extraFaults > 0) {
      report.details.push_back("... and " + std::to_string(report.outcome.extraFaults) + " more of the same rules");
    }
    for (const std::string& warning : report.outcome.warnings) report.details.push_back(warning);
    report.details.insert(report.details.end(), alsoSeen.begin(), alsoSeen.end());
    for (const std::string& note : report.outcome.notes) report.details.push_back(note);
    report.verdict = fails ? Verdict::kFail
                           : !alsoSeen.empty() || !report.outcome.warnings.empty() ? Verdict::kWarning : Verdict::kPass;
    // A check that could not run says so, and fails only when the reason's owner did not.
    const Finding& notRun = report.outcome.notRun;
    if (!fails && !notRun.owner.empty()) {
      report.verdict = ownerFailed[notRun.owner] ? Verdict::kNotRun : Verdict::kFail;
      report.details = {ownerFailed[notRun.owner] ? notRun.text + " (" + notRun.owner + " says why)"
                                                  : notRun.text + " (a rule of " + notRun.owner + ")"};
    }
  }
}

std::string JsonReport(const ValidatorSettings& settings, const std::vector<CheckReport>& reports, const int counts[4],
                       double seconds) {
  std::string json = "{\"plugin\":" + JsonString(settings.plugin) + ",\"seed\":" + std::to_string(settings.seed) +
                     ",\"strictness\":" + std::to_string(settings.strictness) + ",\"checks\":[";
  for (size_t i = 0; i < reports.size(); ++i) {
    const CheckReport& report = reports[i];
    JsonLine line;
    line.Add("name", report.entry->name)
        .Add("verdict", VerdictName(report.verdict))
        .Add("details", report.details)
        .Add("seed", static_cast<double>(report.seed))
        .Add("time", report.seconds);
    json += (i ? ",\n" : "\n") + line.str();
  }
  JsonLine summary;
  summary.Add("pass", counts[0]).Add("warning", counts[1]).Add("fail", counts[2]).Add("not_run", counts[3]);
  summary.Add("time", seconds);
  return json + "\n],\"summary\":" + summary.str() + "}\n";
}

void PrintList() {
  std::printf("The checks of ombrel.exe --validate, in the order they run:\n");
  for (int i = 0; i < kCheckCount; ++i) std::printf("  %-13s %s\n", kChecks[i].name, kChecks[i].proves);
}

}  // namespace

bool IsValidatorCommand(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--validate" || arg == "--validate-child") return true;
  }
  return false;
}

std::string ValidatorUsage() {
  return "usage: ombrel.exe --validate PLUGIN [--list] [--filter NAME[,NAME...]] [--strictness 1..10]\n"
         "                  [--seed N] [--repeat N] [--json FILE] [--only-failed] [--in-process]\n"
         "                  [--call-timeout SECONDS] [--check-timeout SECONDS] [--jobs N]\n"
         "       ombrel.exe --validate --list\n"
         "exit codes: 0 nothing failed, 1 a check failed, 2 bad usage\n";
}

bool ParseValidatorOptions(const std::vector<std::string>& args, ValidatorSettings* settings, std::string* error) {
  bool pluginGiven = false, seedGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    auto value = [&]() -> const std::string& { return args[++i]; };
    unsigned long number = 0;
    if (arg == "--list") {
      settings->list = true;
    } else if (arg == "--only-failed") {
      settings->onlyFailed = true;
    } else if (arg == "--in-process") {
      settings->inProcess = true;
    } else if (arg == "--validate" && (!hasValue || args[i + 1].compare(0, 2, "--") == 0)) {
      continue;  // no file: fine for --list, an error otherwise
    } else if (!hasValue && (arg == "--filter" || arg == "--strictness" || arg == "--seed" ||
                             arg == "--repeat" || arg == "--jobs" || arg == "--json" || arg == "--call-timeout" ||
                             arg == "--check-timeout" || arg == "--validate-child" || arg == "--result")) {
      *error = arg + " needs a value";
      return false;
    } else if (arg == "--validate") {
      settings->plugin = FullPath(value());
      pluginGiven = true;
    } else if (arg == "--filter") {
      std::stringstream names(value());
      std::string name;
      while (std::getline(names, name, ',')) {
        if (!FindCheck(name)) {
          *error = "--filter: no check named '" + name + "' (--list names them)";
          return false;
        }
        settings->filters.push_back(name);
      }
    } else if (arg == "--strictness") {
      if (!ParseWhole(value(), 1, 10, &number)) {
        *error = "--strictness must be a whole number from 1 to 10, not '" + args[i] + "'";
        return false;
      }
      settings->strictness = static_cast<int>(number);
    } else if (arg == "--seed") {
      if (!ParseWhole(value(), 0, 0xFFFFFFFFul, &number)) {
        *error = "--seed must be a whole number from 0 to 4294967295, not '" + args[i] + "'";
        return false;
      }
      settings->seed = number;
      seedGiven = true;
    } else if (arg == "--repeat") {
      if (!ParseWhole(value(), 1, 1000, &number)) {
        *error = "--repeat must be a whole number from 1 to 1000, not '" + args[i] + "'";
        return false;
      }
      settings->repeat = static_cast<int>(number);
    } else if (arg == "--jobs") {
      if (!ParseWhole(value(), 1, kMaxJobs, &number)) {
        *error = "--jobs must be a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" + args[i] + "'";
        return false;
      }
      settings->jobs = static_cast<int>(number);
    } else if (arg == "--json") {
      settings->jsonFile = value();
    } else if (arg == "--call-timeout" || arg == "--check-timeout") {
      double* target = arg == "--call-timeout" ? &settings->callTimeout : &settings->checkTimeout;
      if (!ParseSeconds(value(), 0.1, 3600.0, target)) {
        *error = arg + " must be a number of seconds from 0.1 to 3600, not '" + args[i] + "'";
        return false;
      }
    } else if (arg == "--validate-child") {
      settings->childCheck = value();
    } else if (arg == "--result") {
      settings->resultFile = value();
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
  }
  if (!pluginGiven && !settings->list) {
    *error = "--validate needs the plug-in's file";
    return false;
  }
  if (settings->jobs == 0) {
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    settings->jobs = static_cast<int>(std::min<DWORD>(std::max<DWORD>(system.dwNumberOfProcessors, 1), kMaxJobs));
  }
  if (!seedGiven) settings->seed = GetTickCount() ^ GetCurrentProcessId();
  return true;
}

int RunValidator(const std::vector<std::string>& args) {
  ValidatorSettings settings;
  std::string error;
  if (!ParseValidatorOptions(args, &settings, &error)) {
    std::fprintf(stderr, "ombrel: %s\n%s", error.c_str(), ValidatorUsage().c_str());
    return kValidatorUsage;
  }
  if (settings.list) {
    PrintList();
    return kValidatorOk;
  }
  if (!settings.childCheck.empty()) return ChildMain(settings);
  const DWORD attributes = GetFileAttributesW(Wide(settings.plugin).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    std::fprintf(stderr, "ombrel: %s: %s\n", settings.plugin.c_str(),
                 attributes == INVALID_FILE_ATTRIBUTES ? "no such file" : "a folder, not a file");
    return kValidatorUsage;
  }

  char where[64] = ", in this process";
  if (!settings.inProcess) {
    std::snprintf(where, sizeof where, ", each check in a process of its own, %d at a time", settings.jobs);
  }
  std::printf("Validating %s: seed %lu, strictness %d%s\n", settings.plugin.c_str(), settings.seed,
              settings.strictness, where);
  std::fflush(stdout);
  const double start = MonotonicSeconds();
  NoticeWatcher watcher;
  CallGuard guard;
  if (settings.inProcess && (!watcher.Start(NoticeWatcher::kDismiss) || !StartGuard(&guard, &watcher, settings))) {
    std::fprintf(stderr, "ombrel: the notice watcher or the call guard did not start\n");
    return kValidatorUsage;
  }
  std::vector<const CheckEntry*> selected;
  for (int i = 0; i < kCheckCount; ++i) {
    bool wanted = settings.filters.empty();
    for (const std::string& name : settings.filters) wanted = wanted || name == kChecks[i].name;
    if (wanted) selected.push_back(&kChecks[i]);
  }
  // Without --in-process every run of every check has its child; they may end in
  // any order, and the report below takes them in the checks' order.
  std::vector<ChildRun> children;
  if (!settings.inProcess) {
    for (const CheckEntry* entry : selected) {
      for (int run = 0; run < settings.repeat; ++run) {
        ChildRun child;
        child.entry = entry;
        child.seed = settings.seed + static_cast<unsigned long>(run);
        children.push_back(child);
      }
    }
    RunChildren(settings, children);
  }
  std::vector<CheckReport> reports;
  std::string faultedIn;  // in-process: the check after which the plug-in is beyond use
  for (size_t i = 0; i < selected.size(); ++i) {
    const CheckEntry& entry = *selected[i];
    CheckReport report;
    report.entry = &entry;
    report.seed = settings.seed;
    for (int run = 0; run < settings.repeat; ++run) {
      const unsigned long seed = settings.seed + static_cast<unsigned long>(run);
      CheckOutcome outcome;
      if (!settings.inProcess) {
        const ChildRun& child = children[i * static_cast<size_t>(settings.repeat) + static_cast<size_t>(run)];
        outcome = child.outcome;
        report.seconds += child.seconds;
      } else if (faultedIn.empty()) {
        const double began = MonotonicSeconds();
        bool alive = true;
        outcome = RunHere(settings, entry, seed, &guard, &watcher, &alive);
        if (!alive) faultedIn = entry.name;
        report.seconds += MonotonicSeconds() - began;
      } else {
        outcome.Warn("not run: the plug-in faulted in " + faultedIn + " (without --in-process each check has a process of its own)");
      }
      if (!outcome.faults.empty() && report.outcome.faults.empty()) report.seed = seed;
      for (const Finding& fault : outcome.faults) report.outcome.Fault(fault.owner, fault.text);
      report.outcome.extraFaults += outcome.extraFaults;
      for (const std::string& warning : outcome.warnings) report.outcome.Warn(warning);
      if (report.outcome.notRun.owner.empty()) report.outcome.notRun = outcome.notRun;
      if (run == 0) report.outcome.notes = outcome.notes;
    }
    reports.push_back(report);
  }
  Decide(reports);
  const double seconds = MonotonicSeconds() - start;

  int counts[4] = {0, 0, 0, 0};
  for (const CheckReport& report : reports) {
    ++counts[static_cast<int>(report.verdict)];
    if (settings.onlyFailed && report.verdict != Verdict::kFail) continue;
    std::printf("  %-8s %-13s %5.1f s", VerdictName(report.verdict), report.entry->name, report.seconds);
    for (size_t d = 0; d < report.details.size(); ++d) {
      std::printf("%s%s", d == 0 ? "  " : "\n                                  ", report.details[d].c_str());
    }
    std::printf("\n");
  }
  const std::string notRun = counts[3] ? ", " + std::to_string(counts[3]) + " not run" : "";
  std::printf("%d passed, %d with warnings, %d failed%s in %.1f s; seed %lu (--seed %lu replays the run)\n", counts[0],
              counts[1], counts[2], notRun.c_str(), seconds, settings.seed, settings.seed);
  std::fflush(stdout);
  if (settings.inProcess && faultedIn.empty()) {
    guard.Stop();
    watcher.Stop();
  }
  if (!settings.jsonFile.empty()) {
    std::ofstream file(Wide(settings.jsonFile).c_str(), std::ios::binary | std::ios::trunc);
    file << JsonReport(settings, reports, counts, seconds);
    file.close();
    if (!file) {
      std::fprintf(stderr, "ombrel: %s: cannot be written\n", FullPath(settings.jsonFile).c_str());
      return kValidatorUsage;
    }
  }
  if (settings.inProcess && !faultedIn.empty()) {
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), counts[2] > 0 ? kValidatorFailed : kValidatorOk);
  }
  return counts[2] > 0 ? kValidatorFailed : kValidatorOk;
}
