#include "Validator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "Decimal.h"
#include "JsonLines.h"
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

// A wait of the system for a time left in seconds: none once it has run out, and
// never short of it.
DWORD WaitMilliseconds(double left) { return left <= 0.0 ? 0 : static_cast<DWORD>(left * 1000.0) + 1; }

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
  return DecimalFixed(value, 1);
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

// One run of one check in a child process, with a time limit from the moment the
// child is given it.
struct ChildRun {
  const CheckEntry* entry = nullptr;
  unsigned long seed = 0;
  CheckOutcome outcome;  // the verdict, or why there is none
  wchar_t result[MAX_PATH] = {};
  double began = 0.0, seconds = 0.0;
};

// A child process and the run it has in hand. It answers each run over its pipe with
// "next" when it can take another and "last" when it ends after this one; a child
// that ends without answering closes its end, and that ends the wait too.
struct Child {
  HANDLE process = nullptr;
  HANDLE pipe = nullptr;  // this end, overlapped
  OVERLAPPED answer = {};
  char answerText[16] = {};
  bool reading = false;  // a read of the answer is under way
  size_t run = 0;  // the run in hand
};

const char kTakesAnother[] = "next\n";
const char kEndsNow[] = "last\n";
// How long a child told that there is no more may take to end.
const DWORD kChildEndMilliseconds = 5000;

// The load check counts what the process holds: it runs first in a child of its
// own, so that its counts read the same whichever checks came before.
bool RunsFirstInItsProcess(const CheckEntry& entry) { return std::strcmp(entry.name, "load") == 0; }

void CloseChild(Child* child) {
  if (child->answer.hEvent) CloseHandle(child->answer.hEvent);
  if (child->pipe) CloseHandle(child->pipe);
  if (child->process) CloseHandle(child->process);
  *child = Child();
}

// The program the children run. CreateProcessW starts no program whose path is
// MAX_PATH characters or more (Windows 7, whatever the prefix, and Wine), so a
// validator in such a folder runs its children from a copy in the temporary folder,
// which it removes once they have ended.
class ChildProgram {
 public:
  ChildProgram() : path_(ModulePath(nullptr)) {
    if (path_.size() < MAX_PATH) return;
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"ombrel-validate-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring copy = folder_ + L"\\ombrel.exe";
    const std::wstring source = path_.compare(0, 4, L"\\\\?\\") == 0 ? path_ : L"\\\\?\\" + path_;
    if (CreateDirectoryW(folder_.c_str(), nullptr) && CopyFileW(source.c_str(), copy.c_str(), TRUE)) path_ = copy;
  }
  ~ChildProgram() {
    if (folder_.empty()) return;
    DeleteFileW((folder_ + L"\\ombrel.exe").c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_, folder_;
};

// The child's end is the one handle it inherits; it reads its runs from it.
bool StartChild(const ValidatorSettings& settings, const std::wstring& exe, Child* child, std::string* error) {
  static long started = 0;
  const std::wstring name = L"\\\\.\\pipe\\ombrel-validate-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++started);
  child->pipe = CreateNamedPipeW(name.c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 4096, 4096, 0, nullptr);
  if (child->pipe == INVALID_HANDLE_VALUE) {
    child->pipe = nullptr;
    *error = "no pipe to a check's process (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE end = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
  child->answer.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (end == INVALID_HANDLE_VALUE || !child->answer.hEvent) {
    *error = "no pipe to a check's process (error " + std::to_string(GetLastError()) + ")";
    if (end != INVALID_HANDLE_VALUE) CloseHandle(end);
    CloseChild(child);
    return false;
  }
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, " %lu --strictness %d --call-timeout %s",
                static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(end)), settings.strictness,
                DecimalGeneral(settings.callTimeout).c_str());
  std::wstring command = Quoted(exe) + L" --validate-child" + Wide(numbers) + L" --validate " +
                         Quoted(Wide(settings.plugin));
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(0);
  // Only the pipe's end is inherited, where the system can say so.
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  DWORD flags = 0;
  if (size && InitializeProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data()), 1,
                                                0, &size)) {
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &end, sizeof end,
                                  nullptr, nullptr)) {
      flags = EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  PROCESS_INFORMATION process = {};
  const BOOL made = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                   &startup.StartupInfo, &process);
  const DWORD failure = GetLastError();
  if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
  CloseHandle(end);
  if (!made) {
    *error = "the check's process could not be started (error " + std::to_string(failure) + ")";
    CloseChild(child);
    return false;
  }
  CloseHandle(process.hThread);
  child->process = process.hProcess;
  return true;
}

// Sends the run and starts the wait, in the system, for its answer. False when no
// run could be made (its fault is recorded); a child that has gone is found by Finish.
bool Hand(Child* child, size_t index, ChildRun* run) {
  child->run = index;
  run->began = MonotonicSeconds();
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  if (!GetTempFileNameW(folder, L"val", 0, run->result)) {
    run->outcome.Fault(run->entry->name, "no temporary file for the check's verdict");
    run->seconds = MonotonicSeconds() - run->began;
    return false;
  }
  const std::string task = std::string(run->entry->name) + "\t" + std::to_string(run->seed) + "\t" +
                           Utf8(run->result) + "\n";
  OVERLAPPED sent = {};
  sent.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD count = 0;
  const bool written = sent.hEvent &&
                       (WriteFile(child->pipe, task.data(), static_cast<DWORD>(task.size()), nullptr, &sent) ||
                        GetLastError() == ERROR_IO_PENDING) &&
                       GetOverlappedResult(child->pipe, &sent, &count, TRUE) && count == task.size();
  if (sent.hEvent) CloseHandle(sent.hEvent);
  ResetEvent(child->answer.hEvent);
  std::memset(child->answerText, 0, sizeof child->answerText);
  child->reading = written && (ReadFile(child->pipe, child->answerText, sizeof child->answerText - 1, nullptr,
                                        &child->answer) ||
                               GetLastError() == ERROR_IO_PENDING);
  if (!child->reading) SetEvent(child->answer.hEvent);
  return true;
}

// After the answer, the child's end closing, or the run's time limit. True when the
// child takes another run.
bool Finish(const ValidatorSettings& settings, Child* child, ChildRun* run, bool timedOut) {
  const std::string& name = run->entry->name;
  DWORD count = 0;
  if (timedOut && child->reading) CancelIo(child->pipe);
  const bool read = child->reading && GetOverlappedResult(child->pipe, &child->answer, &count, TRUE);
  child->reading = false;
  const bool another = read && std::strcmp(child->answerText, kTakesAnother) == 0;
  const bool answered = another || (read && std::strcmp(child->answerText, kEndsNow) == 0);
  if (!answered && !timedOut) {
    // The child has gone, or is going: its verdict may be written all the same.
    const double left = run->began + settings.checkTimeout - MonotonicSeconds();
    timedOut = WaitForSingleObject(child->process, WaitMilliseconds(left)) != WAIT_OBJECT_0;
  }
  if (timedOut) {
    TerminateProcess(child->process, 1);
    WaitForSingleObject(child->process, INFINITE);
    run->outcome.Fault(name, "no verdict within " + NumberText(settings.checkTimeout) +
                                 " s: the check's process was ended (the check needs longer than --check-timeout, "
                                 "or a call in it never returned)");
  } else if (!ReadOutcome(Utf8(run->result), &run->outcome)) {
    DWORD code = 0;
    if (!answered) GetExitCodeProcess(child->process, &code);
    run->outcome = CheckOutcome();
    run->outcome.Fault(name, answered ? "the check's verdict could not be read"
                                      : "the check's process ended with exit code " + Hex32(code) +
                                            " before its verdict");
  }
  DeleteFileW(run->result);
  run->seconds = MonotonicSeconds() - run->began;
  return another && !timedOut;
}

// The runs in the order given, in up to settings.jobs children at a time. A child
// goes on to the next run while its checks leave no fault and nothing behind; each
// wait is in the system, for the first answer or the nearest time limit.
void RunChildren(const ValidatorSettings& settings, std::vector<ChildRun>& runs) {
  const ChildProgram program;
  // Each child where the system can write its answer until the read is done.
  std::vector<std::unique_ptr<Child>> children;
  std::vector<HANDLE> ending;  // children told there is no more
  auto retire = [&ending](Child* child) {
    ending.push_back(child->process);
    child->process = nullptr;
    CloseChild(child);
  };
  size_t next = 0;
  while (next < runs.size() || !children.empty()) {
    while (next < runs.size() && children.size() < static_cast<size_t>(settings.jobs)) {
      ChildRun& run = runs[next];
      std::unique_ptr<Child> child(new Child);
      std::string error;
      run.began = MonotonicSeconds();
      if (!StartChild(settings, program.path(), child.get(), &error)) {
        run.outcome.Fault(run.entry->name, error);
        run.seconds = MonotonicSeconds() - run.began;
      } else if (Hand(child.get(), next, &run)) {
        children.push_back(std::move(child));
      } else {
        retire(child.get());
      }
      ++next;
    }
    if (children.empty()) continue;
    std::vector<HANDLE> answers;
    double nearest = 1e300;
    for (const std::unique_ptr<Child>& child : children) {
      answers.push_back(child->answer.hEvent);
      nearest = std::min(nearest, runs[child->run].began + settings.checkTimeout);
    }
    const double left = nearest - MonotonicSeconds();
    WaitForMultipleObjects(static_cast<DWORD>(answers.size()), answers.data(), FALSE, WaitMilliseconds(left));
    const double now = MonotonicSeconds();
    for (size_t i = children.size(); i-- > 0;) {
      Child* child = children[i].get();
      const bool answered = WaitForSingleObject(child->answer.hEvent, 0) == WAIT_OBJECT_0;
      if (!answered && now < runs[child->run].began + settings.checkTimeout) continue;
      // The next run waits for a fresh child when it must be a child's first.
      const bool another = Finish(settings, child, &runs[child->run], !answered) && next < runs.size() &&
                           !RunsFirstInItsProcess(*runs[next].entry);
      if (another) {
        const size_t index = next++;
        if (Hand(child, index, &runs[index])) continue;
      }
      retire(child);
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Their pipes closed, the children end; none is left behind.
  for (HANDLE process : ending) {
    if (WaitForSingleObject(process, kChildEndMilliseconds) != WAIT_OBJECT_0) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, kChildEndMilliseconds);
    }
    CloseHandle(process);
  }
}

// A box on screen stops a call's clock. A call whose thread cannot be brought back
// ends the process: a child with its verdict written, in-process with one line.
bool StartGuard(CallGuard* guard, NoticeWatcher* watcher, const ValidatorSettings& settings) {
  guard->onStuck = [&settings](const CallReport& report) {
    ValidationSession* session = ValidationSession::running();
    if (session) session->Stuck(report);
    if (settings.childPipe) {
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

// What a check must leave as it found it for the next to run in the same process:
// the plug-in unloaded, and no window or thread more.
bool LeftNothingBehind(const ValidatorSettings& settings, const ProcessResources& before) {
  const ProcessResources after = CountResources(false);
  return !GetModuleHandleW(Wide(settings.plugin).c_str()) && after.windows <= before.windows &&
         after.threads <= before.threads && after.threads >= 0;
}

// A run from the parent, "check\tseed\tresult file\n"; false once the parent has
// closed the pipe (there is no more) or sent something else.
bool ReadRun(HANDLE pipe, const CheckEntry** entry, ValidatorSettings* task) {
  std::string line;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(pipe, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
  const size_t first = line.find('\t'), second = line.find('\t', first + 1);
  unsigned long seed = 0;
  if (c != '\n' || second == std::string::npos || !ParseWhole(line.substr(first + 1, second - first - 1), 0,
                                                              0xFFFFFFFFul, &seed)) {
    return false;
  }
  *entry = FindCheck(line.substr(0, first));
  task->seed = seed;
  task->resultFile = line.substr(second + 1);
  return *entry != nullptr;
}

// --validate-child: runs the checks the parent sends, each outcome to its file,
// while each leaves the process as it found it.
int ChildMain(const ValidatorSettings& settings) {
  HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(settings.childPipe));
  // Processes the plug-in starts must not hold it.
  SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0);
  ValidatorSettings task = settings;  // the running check's seed and result file
  NoticeWatcher watcher;
  CallGuard guard;
  if (!watcher.Start(NoticeWatcher::kDismiss) || !StartGuard(&guard, &watcher, task)) return kValidatorUsage;
  const CheckEntry* entry = nullptr;
  while (ReadRun(pipe, &entry, &task)) {
    const ProcessResources before = CountResources(false);
    bool alive = true;
    const CheckOutcome outcome = RunHere(task, *entry, task.seed, &guard, &watcher, &alive);
    const bool written = WriteOutcome(task.resultFile, outcome);
    const bool another = written && alive && outcome.faults.empty() && outcome.notRun.owner.empty() &&
                         LeftNothingBehind(task, before);
    DWORD sent = 0;
    WriteFile(pipe, another ? kTakesAnother : kEndsNow, sizeof kTakesAnother - 1, &sent, nullptr);
    // After a fault the plug-in's state is unknown: nothing of it may run again, not
    // even its DllMain at exit.
    if (!alive) TerminateProcess(GetCurrentProcess(), written ? 0 : 1);
    if (!another) break;
  }
  guard.Stop();
  watcher.Stop();
  return kValidatorOk;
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
                             arg == "--check-timeout" || arg == "--validate-child")) {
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
      if (!ParseWhole(value(), 1, 0xFFFFFFFFul, &number)) {
        *error = "--validate-child needs the pipe's handle";
        return false;
      }
      settings->childPipe = number;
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
  if (settings.childPipe) return ChildMain(settings);
  const DWORD attributes = GetFileAttributesW(Wide(settings.plugin).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    std::fprintf(stderr, "ombrel: %s: %s\n", settings.plugin.c_str(),
                 attributes == INVALID_FILE_ATTRIBUTES ? "no such file" : "a folder, not a file");
    return kValidatorUsage;
  }

  char where[64] = ", in this process";
  if (!settings.inProcess) {
    std::snprintf(where, sizeof where, ", in child processes, %d at a time", settings.jobs);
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
        outcome.Warn("not run: the plug-in faulted in " + faultedIn + " (without --in-process the checks after a fault run in a fresh process)");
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
    std::printf("  %-8s %-13s %5s s", VerdictName(report.verdict), report.entry->name,
                DecimalFixed(report.seconds, 1).c_str());
    for (size_t d = 0; d < report.details.size(); ++d) {
      std::printf("%s%s", d == 0 ? "  " : "\n                                  ", report.details[d].c_str());
    }
    std::printf("\n");
  }
  const std::string notRun = counts[3] ? ", " + std::to_string(counts[3]) + " not run" : "";
  std::printf("%d passed, %d with warnings, %d failed%s in %s s; seed %lu (--seed %lu replays the run)\n", counts[0],
              counts[1], counts[2], notRun.c_str(), DecimalFixed(seconds, 1).c_str(), settings.seed, settings.seed);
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
