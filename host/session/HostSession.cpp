/*
 * Sends a session's commands to the plug-in through the engine and reports what came back:
 * readable text to out_ and, when asked for, one JSON record per event to a trace. Start checks
 * and opens the outputs before it loads the plug-in, Run carries out one command, and Finish stops
 * the engine, prints the summary and moves the trace and plot into place. The session is also the
 * engine's observer, so much of a command's output comes from observer methods that run while Run
 * waits in an engine call. Two members carry context between them: command_ names the command in
 * the trace records of its operations, and actionIndent_ keeps centring lines at the indent of the
 * idle call that asked.
 */
#include "HostSession.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Decimal.h"
#include "Files.h"
#include "InputLines.h"
#include "JsonLines.h"
#include "TourPlot.h"
#include "WideText.h"

namespace {

// The host's telescope menu: command numbers and the texts it shows.
struct MenuCommand {
  // Goes into fMenuCommand of the op_MenuStatus record, with the text beside it in fMenuText.
  long number;
  const char* text;
};
// Menu asks about these in this order when the command gives no number. A number missing from the
// table is still asked about, with an empty text.
const MenuCommand kTelescopeMenu[] = {
    {8200, "Configure..."}, {8201, "Set Time"}, {8202, "Set Location"}, {8203, "Open"},
    {8204, "Close"},        {8205, "Track"},    {8206, "Slew"},         {8207, "Synch"},
};

// The sky's site keeps its elevation in metres and the location record wants astronomical units,
// so 2400 m is sent as about 1.6e-8.
const double kMetresPerAU = sky::kKilometresPerAU * 1000.0;
// Windows a summary describes one by one; the rest are counted.
const size_t kListedWindows = 32;

std::string MagnitudeText(double magnitude) {
  return DecimalTrimmed(magnitude, 2);
}

// Puts one notice on one line. A topmost notice "Done" with caption Tour, a single OK button and
// an icon becomes: notice "Done" [Tour; system-modal; OK; icon]. The caption is escaped as well,
// so a line break in it cannot split the transcript line.
std::string NoticeText(const Notice& notice) {
  std::string text = "notice " + JsonString(notice.text) + " [" + JsonEscaped(notice.caption);
  text += notice.topmost ? "; system-modal" : "; not system-modal";
  // Both tests are needed: a box with OK and Cancel also has an OK button, but must be listed as
  // OK/Cancel.
  if (notice.okButton && notice.buttons == 1) {
    text += "; OK";
  } else {
    std::string buttons;
    for (const std::string& button : notice.buttonTexts) buttons += (buttons.empty() ? "" : "/") + button;
    text += "; " + (buttons.empty() ? "no buttons" : buttons);
  }
  text += notice.icon ? "; icon]" : "; no icon]";
  if (!notice.answer.empty()) text += " answered " + notice.answer + " (its default button)";
  return text;
}

// A byte other than 0 or 1 is shown as its number, so a plug-in that answers 255 is seen to have
// done so instead of being read as a plain yes.
std::string Yes(unsigned char value) { return value == 0 ? "no" : value == 1 ? "yes" : std::to_string(value); }

std::string Position(double ra, double dec) { return "RA " + sky::FormatRA(ra) + ", Dec " + sky::FormatDegrees(dec); }

// A selection's object and place under the record's field names, full doubles.
void AddPlace(JsonLine& line, const SelectionPlace& place) {
  // Operations and callbacks both add their place through here, so a reader of the trace finds the
  // same keys in either record.
  line.Add("fObjectName", place.objectName).Add("fRightAscension", place.rightAscension);
  line.Add("fDeclination", place.declination).Add("fAz", place.az).Add("fAlt", place.alt);
}

}  // namespace

// sky_ is taken from engine_, so engine_ has to be declared before it in the class: members are
// initialised in declaration order, whatever order is written here.
HostSession::HostSession(const Options& options, FILE* transcript)
    : options_(options), out_(transcript), engine_(options), sky_(engine_.sky()) {
  engine_.AddObserver(this);
  // Lets the engine run Finish itself when it is stuck, so the summary, trace and plot are still
  // written. The function holds this, so the session must stay at its address while the engine can
  // call it.
  engine_.onStuck = [this] { return Finish(); };
}

// The body runs before the members are destroyed, so engine_ still exists here and cannot call
// back into a half-destroyed session afterwards.
HostSession::~HostSession() { engine_.RemoveObserver(this); }

namespace {
// Trace times to the microsecond: the clock says no more.
double Micro(double seconds) { return std::round(seconds * 1e6) / 1e6; }
}  // namespace

// Does nothing when no trace was opened. A failed write is not reported here: the file remembers
// it, and the Commit in Finish then fails.
void HostSession::Trace(const std::string& line) {
  if (trace_.open()) trace_.Write(line + "\n");
}

// The order matters. Prepare comes first because the clash check needs the plug-in's path; the
// clash check comes before any output is opened; and the outputs are opened before Load, so a path
// that cannot be written ends the run before the plug-in is loaded. A nonzero code from any step
// ends the start there.
int HostSession::Start() {
  if (const int code = engine_.Prepare()) return code;
  const std::string& pluginPath = engine_.pluginPath();
  // The program itself counts as an input, so an output cannot replace the running executable.
  // Options left empty are not listed. The same file given to --trace and --plot ends below as a
  // usage error.
  std::vector<NamedPath> outputs, inputs = {{"the plug-in", pluginPath}, {"this program", BesideExecutable("ombrel.exe")}};
  if (!options_.traceFile.empty()) outputs.push_back({"--trace", options_.traceFile});
  if (!options_.plotFile.empty()) outputs.push_back({"--plot", options_.plotFile});
  if (!options_.sessionFile.empty()) inputs.push_back({"the session file", options_.sessionFile});
  const std::string clash = OutputClash(outputs, inputs);
  if (!clash.empty()) {
    std::fprintf(stderr, "ombrel: %s\n", clash.c_str());
    return kExitUsage;
  }
  // The pairs hold pointers, so Open acts on the members themselves. An empty path leaves its file
  // closed, and the later code tests open() to know whether that output was asked for.
  for (auto [path, file] : {std::make_pair(&options_.traceFile, &trace_), std::make_pair(&options_.plotFile, &plot_)}) {
    if (!path->empty() && !file->Open(*path)) {
      std::fprintf(stderr, "ombrel: %s: cannot be written\n", FullPath(*path).c_str());
      return kExitOutput;
    }
  }
  if (const int code = engine_.Start()) return code;
  std::fprintf(out_, "ombrel reference host\nplug-in: %s\n", pluginPath.c_str());
  const std::string note = sky::PositionsNote(sky_.Now());
  std::fprintf(out_, "sky: %s, advancing with the session%s; site: %s\n", sky::FormatInstant(sky_.Now()).c_str(),
               (note.empty() ? "" : "; " + note).c_str(), sky::FormatSite(sky_.site()).c_str());
  if (options_.showNotices) std::fprintf(out_, "notices stay on screen until you dismiss them\n");
  return engine_.Load();
}

// Flushed at once, so the line is visible even if the next thing the engine does hangs or ends the
// process.
void HostSession::Note(const std::string& line) {
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

// The transcript is flushed before the error stream is written, which keeps the two in order when
// both go to one place. The trace record has the same type as a successful load; the error key in
// place of notices tells them apart.
void HostSession::LoadFailed(const std::string& path, const std::string& error) {
  std::fflush(out_);
  std::fprintf(stderr, "ombrel: %s\n", error.c_str());
  Trace(JsonLine().Add("t", Micro(engine_.Now())).Add("type", "load").Add("path", path).Add("error", error).str());
}

void HostSession::Loaded(const std::string& path, const std::vector<Notice>& notices) {
  std::fprintf(out_, "\n> load\n    loaded; DoOperation found\n");
  ReportNotices(notices, "    ");
  std::vector<std::string> texts;
  for (const Notice& notice : notices) texts.push_back(notice.text);
  Trace(JsonLine().Add("t", Micro(engine_.Now())).Add("type", "load").Add("path", path).Add("notices", texts).str());
}

// Prints the heading only. InitialiseEnded adds the answer later, so whatever is reported during
// the exchange stands between the two.
void HostSession::InitialiseBegun(long version) {
  std::fprintf(out_, "\n> initialise with interface version %ld\n", version);
}

void HostSession::InitialiseDeclined(const std::string& path, long version) {
  std::fflush(out_);
  std::fprintf(stderr, "ombrel: %s: the plug-in declined the initialisation exchange for interface version %ld\n",
               path.c_str(), version);
}

// Keeps the unload step visible in the transcript after a fault. No trace record is written for
// it.
void HostSession::NotUnloaded() {
  std::fprintf(out_, "\n> unload\n    not unloaded: after the fault nothing in the plug-in is called again\n");
}

void HostSession::Unloaded(const std::vector<Notice>& notices, bool stillMapped) {
  std::fprintf(out_, "\n> unload\n    unloaded\n");
  // FreeLibrary only lowers a reference count. While a pin or another reference remains, the
  // module stays in memory and its global variables keep their values, so the next load does not
  // start fresh. The trace has still_loaded only in this case.
  if (stillMapped) {
    std::fprintf(out_, "    but still loaded after FreeLibrary (pinned, or held by a reference of its own): its state "
                       "carries over into the next load\n");
  }
  ReportNotices(notices, "    ");
  std::vector<std::string> texts;
  for (const Notice& notice : notices) texts.push_back(notice.text);
  JsonLine line;
  line.Add("t", Micro(engine_.Now())).Add("type", "unload").Add("notices", texts);
  if (stillMapped) line.Add("still_loaded", 1);
  Trace(line.str());
}

// The outcome is reported before the fault test, so notices and callbacks from before a fault are
// still listed. After a fault the record may be half written, so its answers are not read.
void HostSession::InitialiseEnded(long version, const PInitialize& record, const CallOutcome& outcome) {
  Report(outcome);
  if (faulted()) return;
  if (!record.fSuccess) {
    std::fprintf(out_, "    declined: the plug-in does not work with interface version %ld\n", version);
    return;
  }
  // Shows the record's fPluginAPI rather than the version argument, so a value the plug-in changed
  // can be seen against the heading.
  std::fprintf(out_,
               "    accepted: interface version %ld; %s; %s idle time; %s menu item; %s window; layer %ld\n",
               record.fPluginAPI, record.fIsTelescopeController ? "a telescope controller" : "not a telescope controller",
               record.fWantsIdleTime ? "wants" : "no", record.fWantsMenuItem ? "a" : "no",
               record.fWantsWindow ? "a" : "no", record.fLayer);
}

// Only the trace hears of every operation: without one, nothing is made of it (the
// window's beat ends here 40 times a second).
void HostSession::OperationEnded(unsigned char operation, const CallOutcome& outcome) {
  if (!trace_.open()) return;
  std::vector<std::string> texts;
  for (const Notice& notice : outcome.notices) texts.push_back(notice.text);
  JsonLine line;
  line.Add("t", Micro(outcome.seconds)).Add("type", "operation").Add("name", OperationName(operation));
  line.Add("code", static_cast<long>(operation));
  // command_ is null between commands, so an operation sent then has neither key.
  if (command_) line.Add("command", command_->text).Add("line", command_->line);
  line.Add("result", static_cast<long>(outcome.result)).Add("duration", Micro(outcome.duration));
  line.Add("changed", outcome.changes).Add("notices", texts);
  // endCall is one past the last callback: with firstCall 10 and endCall 13 the operation made
  // three, at indexes 10, 11 and 12.
  line.Add("callbacks", static_cast<long>(outcome.endCall - outcome.firstCall));
  if (outcome.refused) line.Add("refused_callbacks", outcome.refused);
  // The context menu's operations carry the object the menu is for.
  if (operation == op_BuildContextualPopup || operation == op_DoContextualPopup) {
    AddPlace(line, PlaceOf(engine_.contextObject()));
  }
  // The operation's record comes before those of its callbacks, although they were made while it
  // ran. A reader who needs the true order must go by t, not by line.
  Trace(line.str());
  if (outcome.state.stateChanged) Trace(StateRecord(outcome.state, OperationName(operation)));
  for (size_t i = outcome.firstCall; i < outcome.endCall; ++i) {
    const CallRecord& call = engine_.recorder().calls[i];
    JsonLine record;
    record.Add("t", Micro(call.seconds)).Add("type", "callback").Add("name", call.name);
    record.Add("arguments", call.arguments).Add("numbers", call.numbers).Add("status", call.status);
    record.Add("depth", call.depth);
    // Only a callback that carried a selection has one here, so the place keys are missing from
    // the other records.
    if (call.selection) AddPlace(record, *call.selection);
    Trace(record.str());
  }
}

// Describes floating-point, locale and filter state that a call left changed. Each value is a
// pair, before then after: a direction flag left set gives [0, 1]. The 32-bit control values go
// through double, which holds them exactly. The time is when the record is made, not when the call
// began.
std::string HostSession::StateRecord(const CallReport& report, const std::string& call) const {
  const FloatingState& was = report.before;
  const FloatingState& now = report.after;
  return JsonLine()
      .Add("t", Micro(engine_.Now()))
      .Add("type", "restored")
      .Add("call", call)
      .Add("what", report.DescribeState())
      .Add("x87_control", std::vector<double>{static_cast<double>(was.x87Control), static_cast<double>(now.x87Control)})
      .Add("mxcsr", std::vector<double>{static_cast<double>(was.mxcsr), static_cast<double>(now.mxcsr)})
      .Add("x87_stack", std::vector<double>{static_cast<double>(was.x87Stack), static_cast<double>(now.x87Stack)})
      .Add("direction", std::vector<double>{was.direction ? 1.0 : 0.0, now.direction ? 1.0 : 0.0})
      .Add("locale", std::vector<std::string>{was.locale, now.locale})
      .Add("own_filter", std::vector<double>{was.ownFilter ? 1.0 : 0.0, now.ownFilter ? 1.0 : 0.0})
      .str();
}

// For calls that do not come back through Report, which prints the same news for an operation but
// has no need to name it.
void HostSession::StateRestored(const std::string& call, const CallReport& report) {
  std::fprintf(out_, "    %s returned with %s; the host's own put back\n", call.c_str(), report.DescribeState().c_str());
  Trace(StateRecord(report, call));
}

// The fault goes to the transcript, the error stream and the trace, each flush keeping the first
// two in order. From then on Run sends no command, and Finish returns the fault's code ahead of
// its own.
void HostSession::Faulted(const EngineFault& fault) {
  std::fprintf(out_, "    %s in %s: %s\n    nothing in the plug-in is called again\n", fault.verb, fault.call.c_str(),
               fault.what.c_str());
  std::fflush(out_);
  std::fprintf(stderr, "ombrel: %s %s in %s: %s\n", engine_.pluginPath().c_str(), fault.verb, fault.call.c_str(),
               fault.what.c_str());
  std::fflush(stderr);
  Trace(JsonLine().Add("t", Micro(engine_.Now())).Add("type", "fault").Add("call", fault.call).Add("kind", fault.verb)
            .Add("what", fault.what).str());
}

// Prints what one operation did in a fixed order: result, restored state, refused callbacks,
// changed fields, notices, then callbacks. A call that returned 0 and did none of these prints
// nothing. The indent applies to all but the callback lines, which have their own.
void HostSession::Report(const CallOutcome& outcome, const char* indent) {
  if (outcome.result != 0) {
    std::fprintf(out_, "%sDoOperation returned %d, not 0 (the host reads nothing from the result)\n", indent,
                 outcome.result);
  }
  if (outcome.state.stateChanged) {
    std::fprintf(out_, "%sreturned with %s; the host's own put back\n", indent, outcome.state.DescribeState().c_str());
  }
  if (outcome.refused) {
    std::fprintf(out_, "%srefused %ld callbacks made from another thread (status %ld): the host serves its own only\n",
                 indent, outcome.refused, kOtherThreadStatus);
  }
  for (const std::string& change : outcome.changes) std::fprintf(out_, "%s%s\n", indent, change.c_str());
  ReportNotices(outcome.notices, indent);
  ReportCallbacks(outcome);
}

// For the operations whose effect the host cannot see in a record.
void HostSession::ReportQuiet(const CallOutcome& outcome) {
  // Report is silent for a call that returned 0 and left no mark, so the line below shows that the
  // command was sent and came back.
  Report(outcome);
  if (outcome.result == 0 && outcome.changes.empty() && outcome.notices.empty() && outcome.endCall == outcome.firstCall) {
    std::fprintf(out_, "    no record changed, no notice, no callback\n");
  }
}

void HostSession::ReportNotices(const std::vector<Notice>& notices, const char* indent) {
  for (const Notice& notice : notices) std::fprintf(out_, "%s%s\n", indent, NoticeText(notice).c_str());
}

// These refusals belong to no operation's outcome, so Report would never show them. In the trace
// they get a record of type refused, while refusals during an operation are a field of its record.
void HostSession::StrayRefusals(long count) {
  std::fprintf(out_, "    (between operations) refused %ld callbacks made from another thread (status %ld): the host "
                     "serves its own only\n", count, kOtherThreadStatus);
  Trace(JsonLine().Add("t", Micro(engine_.Now())).Add("type", "refused").Add("callbacks", count).str());
}

void HostSession::StrayNotices(const std::vector<Notice>& notices) {
  ReportNotices(notices, "    (between operations) ");
}

// The callbacks made from inside one operation; for the demonstration, its summary.
void HostSession::ReportCallbacks(const CallOutcome& outcome) {
  const size_t count = outcome.endCall - outcome.firstCall;
  if (count == 0) return;
  const auto& calls = engine_.recorder().calls;
  // The numbers in brackets start at 1 for each operation, not at the callback's index in the
  // whole session.
  if (options_.verbose) {
    for (size_t i = outcome.firstCall; i < outcome.endCall; ++i) {
      std::fprintf(out_, "      [%3zu] %s(%s) -> %ld\n", i - outcome.firstCall + 1, calls[i].name,
                   calls[i].arguments.c_str(), calls[i].status);
    }
  }
  std::fprintf(out_, "    %zu callbacks from inside the call, in %s s\n", count, DecimalFixed(outcome.duration, 3).c_str());

  std::fprintf(out_, "      calls per callback:\n");
  // Goes through the full list of callback names, so a callback the plug-in never made still gets
  // a row with 0. Names are compared as text because equal names need not share one pointer.
  for (int k = 0; k < kOmbrelCallbackCount; ++k) {
    const long made = std::count_if(calls.begin() + outcome.firstCall, calls.begin() + outcome.endCall,
                                    [&](const CallRecord& call) { return std::strcmp(call.name, kOmbrelCallbackNames[k]) == 0; });
    std::fprintf(out_, "        %-34s %4ld\n", kOmbrelCallbackNames[k], made);
  }

  // Failures are grouped by callback and status. A callback that failed three times with one
  // status and once with another gives two lines, counted 3 and 1. The map sorts them by text, not
  // by when they happened.
  std::map<std::string, long> failures;
  for (size_t i = outcome.firstCall; i < outcome.endCall; ++i) {
    if (calls[i].status == 0) continue;
    ++failures[std::string(calls[i].name) + " answered " + std::to_string(calls[i].status) + " (" +
               SkyStatusText(calls[i].status) + ")"];
  }
  if (failures.empty()) std::fprintf(out_, "      failed statuses: none\n");
  for (const auto& [text, times] : failures) std::fprintf(out_, "      failed status: %s, %ld times\n", text.c_str(), times);

  size_t opened = 0;
  for (const auto& [id, window] : sky_.windows) {
    // The order of the two tests matters: a window that existed before the call is passed over
    // without being counted. New windows past the limit are counted but not described, so 40
    // opened give 32 lines and "8 more".
    if (outcome.framesBefore.count(id) || ++opened > kListedWindows) continue;
    std::fprintf(out_, "      window %lu (opened here): %s\n", id, sky_.Describe(window).c_str());
  }
  if (opened > kListedWindows) {
    std::fprintf(out_, "      ... and %zu more windows opened here\n", opened - kListedWindows);
  }
  // screenshotsBefore is how many there were when the call began, so only those taken during it
  // are listed.
  for (size_t i = outcome.screenshotsBefore; i < sky_.screenshots.size(); ++i) {
    const Screenshot& shot = sky_.screenshots[i];
    std::fprintf(out_, "      screenshot of window %lu: a %dx%d bitmap, %s\n", shot.window, shot.width, shot.height,
                 SkyModel::Freed(shot) ? "freed by the plug-in" : "still held");
  }
  for (const auto& [id, window] : sky_.windows) {
    const auto before = outcome.framesBefore.find(id);
    // A window that existed before the call starts at the frame count it had then, a new one at 0.
    // With 100 frames before and 340 now, 240 are reported.
    const size_t first = before == outcome.framesBefore.end() ? 0 : before->second;
    // No new frames, no lines. The test also guarantees that first lies inside the list and that
    // front() and back() below have a frame to return.
    if (window.fixedFrames.size() <= first) continue;
    // Copied so that positions count from this call's first frame; the frame numbers printed below
    // are these positions plus one.
    const std::vector<TourFrame> frames(window.fixedFrames.begin() + first, window.fixedFrames.end());
    const auto beyond = std::find_if(frames.begin(), frames.end(), [](const TourFrame& f) { return f.distanceAU > 1.0; });
    std::fprintf(out_, "      tour in window %lu: %zu frames, from frame 1 at latitude %s, longitude %s, %s\n", id,
                 frames.size(), sky::FormatDegrees(frames.front().latitude).c_str(),
                 sky::FormatDegrees(frames.front().longitude).c_str(), sky::FormatAU(frames.front().distanceAU).c_str());
    std::fprintf(out_, "        to frame %zu at latitude %s, longitude %s, %s", frames.size(),
                 sky::FormatDegrees(frames.back().latitude).c_str(), sky::FormatDegrees(frames.back().longitude).c_str(),
                 sky::FormatAU(frames.back().distanceAU).c_str());
    // Gives the first frame farther than 1 AU; a later return inside that distance is not
    // mentioned. Position 57 is printed as frame 58.
    if (beyond != frames.end()) std::fprintf(out_, "; beyond 1 AU from frame %zu", (beyond - frames.begin()) + 1);
    std::fprintf(out_, "\n");
  }
}

// Carries out one command and returns kExitOk, the code of a failed reload or the fault's code. A
// command the plug-in did not ask for is not an error: the reason is printed and the session goes
// on. The numbers must already be as many as the kind needs, one for init, pick, op and wait and
// two for slew and sync, because they are read here without a count.
int HostSession::Run(const SessionCommand& command) {
  command_ = &command;
  std::fprintf(out_, "\n> %s\n", command.text.c_str());
  std::fflush(out_);  // a reader sees which command is under way
  const std::vector<double>& n = command.numbers;
  int code = kExitOk;
  // After a fault the command's heading still appears, but nothing is sent.
  if (faulted()) return engine_.faultCode();
  if (const char* why = Unwanted(command.kind)) {
    std::fprintf(out_, "    not sent: %s\n", why);
    command_ = nullptr;
    return kExitOk;
  }
  switch (command.kind) {
    case CommandKind::kInit: engine_.Initialise(static_cast<long>(n[0])); break;
    case CommandKind::kMenu: Menu(command); break;
    case CommandKind::kOpen: ReportQuiet(engine_.Call(op_TelescopeOpen, nullptr, 0, nullptr)); break;
    case CommandKind::kClose: ReportQuiet(engine_.Call(op_TelescopeClose, nullptr, 0, nullptr)); break;
    case CommandKind::kTrack: ReportQuiet(engine_.Call(op_TelescopeTrack, nullptr, 0, nullptr)); break;
    case CommandKind::kConfigure: ReportQuiet(engine_.Call(op_TelescopeConfigure, nullptr, 0, nullptr)); break;
    case CommandKind::kIdle: Idle(n.empty() ? 1 : static_cast<long>(n[0]), n.size() > 1 ? n[1] : kDefaultIdleInterval); break;
    case CommandKind::kIndicator: Indicator(); break;
    case CommandKind::kPopup: Popup(command.object); break;
    case CommandKind::kFind: Find(command.object); break;
    case CommandKind::kPick: Pick(static_cast<long>(n[0])); break;
    case CommandKind::kSlew: Target(op_TelescopeSlew, n[0], n[1]); break;
    case CommandKind::kSync: Target(op_TelescopeSync, n[0], n[1]); break;
    case CommandKind::kTime: {
      PTime time = {};
      time.fJulianDate = n.empty() ? sky::UtcJulianDate(sky_.Now()) : n[0];
      // Six decimals of a day are steps of about 0.09 s. The record itself holds the full double.
      std::fprintf(out_, "    sends Julian date %s (UTC)%s\n", DecimalFixed(time.fJulianDate, 6).c_str(), n.empty() ? ", the sky's" : "");
      Report(engine_.Call(op_TelescopeTime, &time, sizeof time, &kPTimeLayout));
      break;
    }
    case CommandKind::kLocation: {
      PLocation location = {};
      const sky::Site& site = sky_.site();
      // Coordinates from the command are not the site's, so they go out under a name of their own.
      AssignStr255(location.fPlaceName, !n.empty() ? "Session site" : site.name.empty() ? "Unnamed site" : site.name);
      // The site keeps degrees and the record wants radians: 45 degrees are sent as 0.785398163.
      // Numbers from the command go in unchanged, so they must be radians already.
      location.fEarthLatitude = n.empty() ? site.latitude * sky::kDegree : n[0];
      location.fEarthLongitude = n.size() > 1 ? n[1] : site.longitude * sky::kDegree;
      // The elevation comes from the site even when the command gives its own coordinates.
      location.fElevation = site.elevation / kMetresPerAU;
      std::fprintf(out_, "    sends \"%s\", latitude %s, longitude %s (radians), elevation %s AU (%s m)\n",
                   DecodeLengthPrefixed(location.fPlaceName).c_str(), DecimalFixed(location.fEarthLatitude, 9).c_str(),
                   DecimalFixed(location.fEarthLongitude, 9).c_str(), DecimalGeneral(location.fElevation, 4).c_str(),
                   DecimalGeneral(site.elevation).c_str());
      Report(engine_.Call(op_TelescopeLocation, &location, sizeof location, &kPLocationLayout));
      break;
    }
    case CommandKind::kOp: RawOperation(static_cast<unsigned char>(n[0])); break;
    // Seconds become milliseconds, so 2.5 waits 2500. An interruption just ends the wait early,
    // and the command finishes as usual.
    case CommandKind::kWait: PauseUnlessInterrupted(static_cast<DWORD>(n[0] * 1000.0)); break;
    case CommandKind::kReload:
      // Unloading and loading report through the observer methods. Only the code of Load is kept,
      // and it becomes this command's result.
      engine_.Unload();
      code = engine_.Load();
      break;
    case CommandKind::kDate: {
      sky_.SetDate(command.now ? sky::SystemNow() : command.date);
      const std::string note = sky::PositionsNote(sky_.Now());
      std::fprintf(out_, "    the sky's instant: %s, advancing from here%s\n", sky::FormatInstant(sky_.Now()).c_str(),
                   (note.empty() ? "" : "; " + note).c_str());
      break;
    }
    case CommandKind::kSite:
      sky_.SetSite(command.site);
      std::fprintf(out_, "    window %lu's viewer stands at %s\n", SkyModel::kHostWindow,
                   sky::FormatSite(sky_.site()).c_str());
      break;
  }
  // Collects what happened outside any operation while the command ran. This has to come while
  // command_ is still set and before the return tests faulted(), so that a fault taken here counts
  // as this command's.
  engine_.TakeStrayNotices();
  engine_.TakeStrayRefusals();
  engine_.TakeThreadFault(command.text);
  command_ = nullptr;
  std::fflush(out_);
  return faulted() ? engine_.faultCode() : code;
}

// A host sends a plug-in only what its initialisation answer asked for.
const char* HostSession::Unwanted(CommandKind kind) const {
  // Null means the command may go ahead; a text is the reason printed after "not sent".
  switch (kind) {
    case CommandKind::kIdle:
      return engine_.wantsIdleTime() ? nullptr : "the plug-in asked for no idle time (fWantsIdleTime 0)";
    case CommandKind::kMenu:
    case CommandKind::kOpen:
    case CommandKind::kClose:
    case CommandKind::kTrack:
    case CommandKind::kConfigure:
    case CommandKind::kSlew:
    case CommandKind::kSync:
    case CommandKind::kTime:
    case CommandKind::kLocation:
      return engine_.telescopeController() ? nullptr
                                            : "the plug-in is not a telescope controller (fIsTelescopeController 0), "
                                              "so the host has no telescope menu or commands for it";
    // The host's own commands are not held back, nor is init, whose answer decides the other
    // cases, nor op, which sends any operation whatever the plug-in asked for.
    default: return nullptr;
  }
}

void HostSession::Menu(const SessionCommand& command) {
  std::vector<MenuCommand> asked(std::begin(kTelescopeMenu), std::end(kTelescopeMenu));
  if (!command.numbers.empty()) {
    const long number = static_cast<long>(command.numbers[0]);
    const auto known = std::find_if(asked.begin(), asked.end(), [&](const MenuCommand& item) { return item.number == number; });
    // known points into asked, but the new item is built before the assignment replaces the
    // contents, and the text it takes is a literal that outlives both.
    asked = {{number, known == asked.end() ? "" : known->text}};
  }
  std::fprintf(out_, "    %-20s %-8s %s\n", "command", "enabled", "checked");
  for (const MenuCommand& item : asked) {
    // A fault during one item ends the table there; the remaining items are not asked about.
    if (faulted()) break;
    PMenuStatus status;
    std::memset(&status, 0, sizeof status);
    status.fMenuCommand = item.number;
    AssignStr255(status.fMenuText, item.text);
    CallOutcome outcome = engine_.Call(op_MenuStatus, &status, sizeof status, &kPMenuStatusLayout);
    // The number and text columns together fill 20 characters (5, a space and 14), matching the
    // first heading.
    std::fprintf(out_, "    %-5ld %-14s %-8s %s\n", item.number, item.text, Yes(status.fIsEnabled).c_str(),
                 Yes(status.fHasCheck).c_str());
    // The table shows the two answers; anything else the plug-in wrote is worth a line.
    outcome.changes.erase(std::remove_if(outcome.changes.begin(), outcome.changes.end(),
                                         [](const std::string& change) {
                                           // rfind from position 0 tests whether the change starts
                                           // with the name. The colon keeps a longer field name
                                           // with the same beginning from being dropped too.
                                           return change.rfind("fIsEnabled:", 0) == 0 || change.rfind("fHasCheck:", 0) == 0;
                                         }),
                          outcome.changes.end());
    Report(outcome, "          ");
  }
}

// On a fixed beat, so that a slow call (the demonstration) does not shift the rest.
void HostSession::Idle(long count, double interval) {
  // Each call is due at beat plus i times the interval, not an interval after the last one ended.
  // At 0.5 s apart, if the second call runs from 0.5 to 1.3, the third, due at 1.0, starts at once
  // and the fourth is back on time at 1.5.
  const double beat = engine_.Now();
  for (long i = 0; i < count && !faulted() && !Interrupted(); ++i) {
    const double due = beat + i * interval;
    const double early = due - engine_.Now();
    // The 0.5 rounds to the nearest millisecond, as the conversion alone would cut the fraction
    // off. A call already late is not waited for, and an interrupted pause ends the run of calls.
    if (early > 0.0 && !PauseUnlessInterrupted(static_cast<DWORD>(early * 1000.0 + 0.5))) break;
    PEvent idle = {};
    const CallOutcome outcome = engine_.IdleCall(&idle);
    std::fprintf(out_, "    idle %ld at +%s s\n", i + 1, DecimalFixed(outcome.seconds - beat, 3).c_str());
    Report(outcome, "      ");
    // Has to be set before CarryOut, whose outcome Centring prints at this indent, below the lines
    // of the idle call.
    actionIndent_ = "      ";
    engine_.CarryOut(idle, outcome);
  }
}

// An idle call's request: carried out, or why not (at the indent of the idle call's lines).
void HostSession::Centring(const CentringOutcome& centring) {
  // In this case and the next there is no centring request to read, so the method returns before
  // touching it and traces no centring record.
  if (centring.kind == CentringOutcome::kUnreadable) {
    std::fprintf(out_, "%sasks for centring, but its fOutParams 0x%08lX cannot be read: not carried out\n", actionIndent_,
                 reinterpret_cast<unsigned long>(centring.params));
    return;
  }
  if (centring.kind == CentringOutcome::kOtherAction) {
    std::fprintf(out_, "%sasks for action %d, which this host does not carry out\n", actionIndent_, centring.action);
    return;
  }
  const PCentreAction& request = centring.request;
  std::fprintf(out_, "      centring request: %s; custom pan %d, pan %d, adjust field of view %d (new %s)\n",
               Position(request.fRightAscension, request.fDeclination).c_str(), request.fUseCustomPan, request.fPan,
               request.fAdjustFOV, sky::FormatDegrees(request.fNewFOV).c_str());
  JsonLine line;
  line.Add("t", Micro(centring.when)).Add("type", "centring").Add("window", static_cast<long>(centring.window));
  line.Add("ra", request.fRightAscension).Add("dec", request.fDeclination);
  line.Add("use_custom_pan", static_cast<long>(request.fUseCustomPan)).Add("pan", static_cast<long>(request.fPan));
  line.Add("adjust_fov", static_cast<long>(request.fAdjustFOV)).Add("new_fov", request.fNewFOV);
  // Held is tested first, because a window being dragged is open too but is not centred yet. The
  // trace record is written in all three cases.
  if (centring.held) {
    std::fprintf(out_, "        window %lu is being dragged: centred there when the button is released",
                 centring.window);
    line.Add("held", 1L);
  } else if (centring.windowOpen) {
    std::fprintf(out_, "        window %lu now centred there", centring.window);
  } else {
    std::fprintf(out_, "        no window is open to centre");
  }
  // A negative value means there was no earlier request. The line is still unfinished at this
  // point, which is why the texts above end without a line break.
  if (centring.sincePrevious >= 0.0) {
    std::fprintf(out_, "; %s s after the previous request", DecimalFixed(centring.sincePrevious, 3).c_str());
    line.Add("since_previous", Micro(centring.sincePrevious));
  }
  std::fprintf(out_, "\n");
  Trace(line.str());
}

void HostSession::Indicator() {
  const SkyWindow* window = sky_.Window(sky_.FrontWindow());
  PIndicator indicator;
  std::memset(&indicator, 0, sizeof indicator);
  const double width = window ? window->contentRect.right - window->contentRect.left : 640;
  // The scale is the content width over the field of view: 800 pixels across 0.5 radians give 1600
  // pixels per radian. With no front window the plug-in is sent 0.
  indicator.fPixelsPerRadian = window ? width / window->fieldOfView : 0.0;
  indicator.fRed = 65535;  // the host draws indicators in red
  indicator.fWindowThatIsDrawing = sky_.FrontWindow();
  const CallOutcome outcome = engine_.Call(op_DrawIndicator, &indicator, sizeof indicator, &kPIndicatorLayout);
  Report(outcome);
  // The plug-in answers in the record it was sent. Unless it set this field, the rest of the
  // answer is not read.
  if (!indicator.fDrawIndicator) {
    std::fprintf(out_, "    nothing to draw\n");
    return;
  }
  // The height is an angle in the record and is turned into pixels by the scale: 0.1 radians at
  // 1600 pixels per radian are 160.
  std::fprintf(out_, "    window %lu draws \"%s\" (style %d) at %s, %s high (%s pixels), %s wide, rolled %s\n",
               indicator.fWindowThatIsDrawing, JsonEscaped(DecodeLengthPrefixed(indicator.fString)).c_str(),
               indicator.fIndicatorStyle, Position(indicator.fCentreRA, indicator.fCentreDec).c_str(),
               sky::FormatDegrees(indicator.fVertical).c_str(), DecimalFixed(indicator.fVertical * indicator.fPixelsPerRadian, 0).c_str(),
               sky::FormatDegrees(indicator.fHorizontal).c_str(), sky::FormatDegrees(indicator.fRollAngle).c_str());
}

// Shows the object as the front window's viewer sees it, or a default viewer when no window is
// open, then has the engine build the context menu. ContextMenuBuilt lists the result, and a later
// Pick acts on the object kept by the engine. The name must be one the catalogue holds.
void HostSession::Popup(const std::string& name) {
  const sky::CatalogueObject* object = sky::FindCatalogueObject(name);
  const SkyWindow* window = sky_.Window(sky_.FrontWindow());
  sky::Viewer viewer = window ? window->viewer : sky::Viewer();
  PSelection selection;
  const sky::Place place = sky_.FillSelection(*object, viewer, &selection);
  if (place.underFoot) {
    // The two escaped bytes are the degree sign in UTF-8. A hexadecimal digit written straight
    // after them would be read as part of the escape.
    std::fprintf(out_, "    object: %s, %s under the viewer's feet (altitude -90\xC2\xB0), no magnitude, seen from window %lu\n",
                 object->formattedName, object->type, sky_.FrontWindow());
  } else {
    std::fprintf(out_, "    object: %s, %s in %s, %s (J2000), magnitude %s, seen from window %lu\n",
                 object->formattedName, object->type, DecodeLengthPrefixed(selection.fConstellationName).c_str(),
                 Position(selection.fRightAscension, selection.fDeclination).c_str(),
                 MagnitudeText(selection.fMagnitude).c_str(), sky_.FrontWindow());
  }
  engine_.ContextMenu(selection, {{HostEngine::kCentreItem, "Centre"}});
}

// As a plug-in's om_FindObject would ask it, with the flags to select and centre.
void HostSession::Find(const std::string& name) {
  const unsigned long window = sky_.FrontWindow();
  // A length byte and up to 255 characters.
  unsigned char text[256] = {};
  AssignStr255(text, name);
  const unsigned char none[1] = {0};
  PSelection selection = {};
  // Asks the sky model directly, so no operation is sent to the plug-in. A status other than 0
  // means the object cannot be shown, and the selection is not read.
  if (sky_.om_FindObject(window, text, none, &selection, 1, 1, 0, 0) != 0) {
    std::fprintf(out_, "    window %lu cannot show %s\n", window, name.c_str());
    return;
  }
  const sky::CatalogueObject* object = sky::FindCatalogueObject(name);
  std::fprintf(out_, "    found: %s, %s in %s, %s (J2000), magnitude %s; window %lu selects it and centres on it\n",
               object->formattedName, object->type, DecodeLengthPrefixed(selection.fConstellationName).c_str(),
               Position(selection.fRightAscension, selection.fDeclination).c_str(),
               MagnitudeText(selection.fMagnitude).c_str(), window);
}

// outcome is null when there is no operation to report; the menu is listed all the same.
void HostSession::ContextMenuBuilt(HMENU menu, int hostCount, const CallOutcome* outcome) {
  if (outcome) Report(*outcome);
  std::fprintf(out_, "    the menu now holds:\n");
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    // Both the buffer and the record are made afresh for each item: GetMenuItemInfoW overwrites
    // cch with the text's length, and an item without text must leave an empty string, not the
    // previous item's.
    wchar_t wide[256] = {};
    MENUITEMINFOW item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_SUBMENU;
    item.dwTypeData = wide;
    // One less than the buffer, so the last character stays zero and wcslen finds an end.
    item.cch = sizeof wide / sizeof wide[0] - 1;
    // TRUE makes i a position. With FALSE it would be taken as a command number.
    GetMenuItemInfoW(menu, i, TRUE, &item);
    const std::string text = JsonEscaped(Utf8(wide, static_cast<int>(wcslen(wide))));
    // Decided by position alone: with one host item in a menu of three, items 2 and 3 are reported
    // as the plug-in's.
    const char* whose = i < hostCount ? "the host's" : "appended by the plug-in";
    std::string state;
    if (item.fState & MFS_DISABLED) state += ", disabled";
    if (item.fState & MFS_CHECKED) state += ", checked";
    if (item.fType & MFT_SEPARATOR) {
      std::fprintf(out_, "      %d. ---------------- separator, %s\n", i + 1, whose);
    } else {
      // A submenu's item has no command: its identifier is the submenu's handle.
      const std::string what = item.hSubMenu ? "a submenu of " + std::to_string(GetMenuItemCount(item.hSubMenu)) + " items"
                                             : "command " + std::to_string(item.wID);
      std::fprintf(out_, "      %d. %-16s %s, %s%s\n", i + 1, text.c_str(), what.c_str(), whose, state.c_str());
    }
  }
  std::fflush(out_);
}

// Chooses an item by command number for the object of the latest context menu. The host's own item
// is carried out here and never reaches the plug-in; any other number is sent to it, even one the
// menu does not hold.
void HostSession::Pick(long item) {
  const PSelection& object = engine_.contextObject();
  const HMENU menu = engine_.contextMenu();
  const std::string name = DecodeLengthPrefixed(object.fObjectName);
  if (item == HostEngine::kCentreItem) {
    sky_.Centre(sky_.FrontWindow(), object.fRightAscension, object.fDeclination, name + " (context menu)");
    std::fprintf(out_, "    the host's own item: window %lu centred on %s at %s\n", sky_.FrontWindow(), name.c_str(),
                 Position(object.fRightAscension, object.fDeclination).c_str());
    return;
  }
  PDoContext context;
  std::memset(&context, 0, sizeof context);
  context.fObject = object;
  context.fMenuCommand = item;
  // Without a menu the count is 0, the loop finds nothing and fMenuItem keeps its zero.
  const int count = menu ? GetMenuItemCount(menu) : 0;
  for (int i = 0; i < count; ++i) {
    // Positions in the record start at 1, so 0 can mean that the command is not in the menu. The
    // third item is sent as 3.
    if (static_cast<long>(GetMenuItemID(menu, i)) == item) context.fMenuItem = static_cast<short>(i + 1);
  }
  std::fprintf(out_, "    %s, item %d of the menu for %s at %s\n",
               context.fMenuItem ? "picked" : "not an item of the menu, sent all the same", context.fMenuItem,
               name.c_str(), Position(object.fRightAscension, object.fDeclination).c_str());
  Report(engine_.Call(op_DoContextualPopup, &context, sizeof context, &kPDoContextLayout));
}

// Slewing and synchronising share one record; only the operation number tells the plug-in which is
// meant.
void HostSession::Target(unsigned char operation, double ra, double dec) {
  PTelescopeTarget target;
  std::memset(&target, 0, sizeof target);
  target.fRightAscension = ra;
  target.fDeclination = dec;
  Report(engine_.Call(operation, &target, sizeof target, &kPTelescopeTargetLayout));
}

// A zeroed record as large as any the interface knows, read with its layout when
// the code has one.
void HostSession::RawOperation(unsigned char operation) {
  // Aligned to 8 because the plug-in will treat these bytes as a record, which may hold doubles.
  alignas(8) unsigned char record[2048] = {};
  const RecordLayout* layout = LayoutForOperation(operation);
  std::fprintf(out_, "    %s with a zeroed %s\n", OperationName(operation).c_str(),
               layout ? layout->name : "block of 2048 bytes");
  // With a known layout the call is given that record's size, otherwise the whole block.
  // ReportQuiet is used so that an operation without effect still leaves a line.
  ReportQuiet(engine_.Call(operation, record, layout ? layout->size : sizeof record, layout));
}

// Quiet unless the call did more than answer: a notice, callbacks, a centring.
void HostSession::EventfulBeat(const PEvent& /*idle*/, const CallOutcome& outcome) {
  // This time is the engine's own, whereas Idle prints times counted from its first beat.
  std::fprintf(out_, "\n> idle (the window's beat) at +%s s\n", DecimalFixed(outcome.seconds, 3).c_str());
  Report(outcome);
  // For the centring lines that may follow, two columns to the left of those under an idle
  // command.
  actionIndent_ = "    ";
  std::fflush(out_);
}

void HostSession::IndicatorNotices(const std::vector<Notice>& notices) {
  ReportNotices(notices, "    (drawing the indicator) ");
}

void HostSession::PluginSwitching(const std::string& path) { std::fprintf(out_, "\n> load %s\n", path.c_str()); }

// Stop comes first, so whatever it still reports reaches the transcript and trace before the
// summary and before the files are committed.
int HostSession::Finish() {
  engine_.Stop();
  if (!engine_.everLoaded() && !faulted()) {
    // The trace holds the failed load; there is no tour to plot.
    plot_.Abandon();
    // The failed load's own code was returned by Start, so only a trace that could not be written
    // counts as a failure here.
    return trace_.open() && !trace_.Commit() ? kExitOutput : kExitOk;
  }

  const std::vector<double>& centrings = engine_.centrings();
  std::fprintf(out_, "\n> summary\n    %ld operations, %zu callbacks, %ld notices, %zu centring requests\n",
               engine_.operations(), engine_.recorder().calls.size(), engine_.notices(), centrings.size());
  if (centrings.size() > 1) {
    std::fprintf(out_, "    centring requests apart:");
    // Starts at the second request, since each gap needs the one before: requests at 10.0, 12.5
    // and 13.0 s print 2.500 s and 0.500 s.
    for (size_t i = 1; i < centrings.size(); ++i) std::fprintf(out_, " %s s", DecimalFixed(centrings[i] - centrings[i - 1], 3).c_str());
    std::fprintf(out_, "\n");
  }
  size_t listed = 0;
  for (const auto& [id, window] : sky_.windows) {
    if (++listed > kListedWindows) break;
    std::fprintf(out_, "    window %lu%s: %s\n", id, id == SkyModel::kHostWindow ? " (the host's)" : "",
                 sky_.Describe(window).c_str());
  }
  if (sky_.windows.size() > kListedWindows) {
    std::fprintf(out_, "    ... and %zu more windows\n", sky_.windows.size() - kListedWindows);
  }

  int code = kExitOk;
  if (plot_.open()) {
    const SkyWindow* toured = nullptr;
    for (const auto& [id, window] : sky_.windows) {
      // Picks the window with the most tour frames for the plot; on a tie the one met first stays.
      // Even a window without frames can be chosen, which is why the frames are tested again
      // below.
      if (!toured || window.fixedFrames.size() > toured->fixedFrames.size()) toured = &window;
    }
    std::vector<TourFrame> frames;
    std::string title = "Whirlwind tour";
    if (toured && !toured->fixedFrames.empty()) {
      frames = toured->fixedFrames;
      title += " in window " + std::to_string(toured->id) + ": " + std::to_string(frames.size()) + " frames";
    }
    // Written even when no tour ran, so a plot that was asked for is still produced.
    plot_.Write(TourSvg(frames, title));
  }
  // Earlier write failures come to light in Commit. One file failing does not stop the other, and
  // a single failure is enough to make the code kExitOutput.
  for (auto [name, file] : {std::make_pair("trace", &trace_), std::make_pair("plot", &plot_)}) {
    if (!file->open()) continue;
    const std::string target = FullPath(file->target());
    if (file->Commit()) {
      std::fprintf(out_, "    %s written to %s\n", name, target.c_str());
      continue;
    }
    code = kExitOutput;
    std::fprintf(out_, "    %s could not be written to %s; what was there is left as it was\n", name, target.c_str());
    std::fflush(out_);
    std::fprintf(stderr, "ombrel: %s: the %s could not be written (a write, the close or the move into place failed)\n",
                 target.c_str(), name);
  }
  std::fflush(out_);
  // A fault outranks an output that could not be written; the output's failure is then told only
  // by the messages above.
  return faulted() ? engine_.faultCode() : code;
}
