// The checks, each a function over a session of its own, and their table. They rely
// only on the interface's records and rules: what a plug-in may write in each
// record, the values a field may hold, and how a host expects to be called back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "Decimal.h"
#include "JsonLines.h"
#include "ProcessCounts.h"
#include "ValidatingHost.h"
#include "Validation.h"

namespace {

// 0xA5 is 165, neither 0 nor 1, so a flag byte the plug-in left alone cannot be taken for an
// answer. Four of them in a row read as 0xA5A5A5A5, the value RunInitialise looks for in fLayer.
const unsigned char kSentinel = 0xA5;
// The plug-in's menu commands run from 8200 to 8207. RunMenuStatus also asks about the neighbours,
// 8199 and 8208, as foreign commands.
const long kFirstMenuCommand = 8200, kMenuCommandCount = 8;
// The id of the "Centre" item that RunContextMenu puts in the menu before the plug-in sees it, and
// later picks as a command that is not the plug-in's.
const long kContextCommandOfHost = 1;
// The depth of nested DoOperation calls at which RunCallbacks stops sending idle calls and reports
// unbounded recursion.
const int kNestingCap = 16;
const DWORD kStrayMilliseconds = 250;
// The checks that walk this table bring the session to a state with Reach, make their calls and
// unload, so that no state inherits a loaded plug-in from the one before.
const ValidationSession::State kStates[] = {ValidationSession::kFresh, ValidationSession::kOpen,
                                            ValidationSession::kTracking, ValidationSession::kClosedAgain};

// A record as a host hands it over: the sentinel everywhere but in the fields a
// host fills for the operation.
struct HostRecord {
  // Stays empty for an operation without a layout; otherwise it is exactly as long as the layout's
  // size.
  std::vector<unsigned char> bytes;
  // Null when the operation has no known record. Callers test it before they use as() or ask for a
  // confined call.
  const RecordLayout* layout = nullptr;
  void* data() { return bytes.empty() ? nullptr : bytes.data(); }
  // There is no check of size or type here: T must be the record type of the operation the bytes
  // were made for, and the bytes must not be empty.
  template <typename T>
  T& as() { return *reinterpret_cast<T*>(bytes.data()); }
  template <typename T>
  const T& as() const { return *reinterpret_cast<const T*>(bytes.data()); }
};

// Idle records hold a pointer to this one, not a copy, so it has static lifetime and outlasts any
// call.
pEventRecord gEventRecord = {};

// Both context-menu records describe the same object, so a pick follows on from the menu that was
// built. The angles are radians: 1.4636 is 83.86 degrees or about 5h 35m, and -0.0945 is about
// -5.4 degrees, where M42 lies.
void DescribeObject(PSelection& object) {
  AssignStr255(object.fObjectName, "M42");
  AssignStr255(object.fObjectType, "Diffuse nebula");
  object.fRightAscension = 1.4636;
  object.fDeclination = -0.0945;
}

// The command matters only for op_MenuStatus and op_DoContextualPopup, and the menu only for
// op_BuildContextualPopup; other operations ignore them. Any field not set below keeps the
// sentinel, so a plug-in that reads it as input gets an implausible value.
HostRecord MakeRecord(unsigned char operation, HMENU menu = nullptr, long command = 0) {
  HostRecord record;
  record.layout = LayoutForOperation(operation);
  // The record returned here has a null data() and a size of 0, which callers may pass on as they
  // are.
  if (!record.layout) return record;
  // The fill must come before the switch. It covers padding and output fields too, so that a write
  // to any of them shows up as a changed byte.
  record.bytes.assign(record.layout->size, kSentinel);
  switch (operation) {
    // fSuccess keeps the sentinel, which lets RunInitialise tell a missing answer from a refusal.
    case op_Initialize: record.as<PInitialize>().fPluginAPI = 4; break;
    case op_MenuStatus: record.as<PMenuStatus>().fMenuCommand = command; break;
    case op_Idle: {
      PEvent& event = record.as<PEvent>();
      event.fEventRecord = &gEventRecord;
      // CheckIdleAnswer measures the answer against this preset. fOutParams is left at the
      // sentinel, so a write there without an action can be noticed.
      event.fOutOperation = out_DoNothing;
      event.fInWindow = SkyModel::kHostWindow;
      break;
    }
    case op_DrawIndicator: {
      PIndicator& indicator = record.as<PIndicator>();
      // 600 pixels a radian is about 10.5 pixels a degree.
      indicator.fPixelsPerRadian = 600.0;
      indicator.fWindowThatIsDrawing = SkyModel::kHostWindow;
      break;
    }
    case op_BuildContextualPopup: {
      PBuildContext& context = record.as<PBuildContext>();
      DescribeObject(context.fObject);
      context.fObjectBeingDeselected = 0;
      context.fMenuHandle = menu;
      break;
    }
    case op_DoContextualPopup: {
      PDoContext& context = record.as<PDoContext>();
      DescribeObject(context.fObject);
      context.fObjectBeingDeselected = 0;
      context.fMenuCommand = command;
      break;
    }
    // 2451545.0 is the J2000 epoch, noon on 1 January 2000.
    case op_TelescopeTime: record.as<PTime>().fJulianDate = 2451545.0; break;
    case op_TelescopeLocation: {
      PLocation& location = record.as<PLocation>();
      AssignStr255(location.fPlaceName, "Greenwich");
      // Radians again: 0.8985 is 51.48 degrees north, the latitude of Greenwich.
      location.fEarthLatitude = 0.8985;
      location.fEarthLongitude = 0.0;
      location.fElevation = 0.0;
      break;
    }
    // Slewing and synchronising share one record type. The target is 71.6 degrees or about 4h 46m
    // in right ascension, and -28.6 degrees in declination.
    case op_TelescopeSlew:
    case op_TelescopeSync:
      record.as<PTelescopeTarget>().fRightAscension = 1.25;
      record.as<PTelescopeTarget>().fDeclination = -0.5;
      break;
    // Other operations that have a layout are handed over with the sentinel in every byte.
    default: break;
  }
  return record;
}

// Calls an operation with its host record, confined, and applies the rules of the
// answer that the idle and menu checks own.
ValidationSession::CallResult CallWithRules(ValidationSession& session, unsigned long operation, HostRecord& record,
                                            const std::string& context) {
  // Without a layout there are no writable fields to hold the plug-in to, so the call goes out
  // unconfined with a null record of size 0.
  if (!record.layout) return session.Call(operation, record.data(), record.bytes.size(), context);
  // The plug-in answers in the record itself, so the state before the call has to be copied now
  // for the two answer checks to compare with.
  const HostRecord before = record;
  ValidationSession::CallResult result = session.CallConfined(operation, record.data(), *record.layout, context);
  // A call that did not run left no answer to judge.
  if (!result.ran) return result;
  // The operation is in the low byte alone. RunRandom fills the upper three with random bits, so
  // 0x12345603 is judged as code 3.
  const unsigned char code = static_cast<unsigned char>(operation);
  if (code == op_Idle) CheckIdleAnswer(session, before.as<PEvent>(), record.as<PEvent>(), context);
  if (code == op_MenuStatus) CheckMenuAnswer(session, before.as<PMenuStatus>(), record.as<PMenuStatus>(), context);
  return result;
}

// Masks off the upper bytes before naming the operation, and adds the state so that a fault says
// where in the session it happened.
std::string OperationContext(unsigned long operation, ValidationSession::State state) {
  return OperationName(operation & 0xFF) + ", " + ValidationSession::StateName(state);
}

// Looks at the calling thread's stack only, so it must run on the thread that made the DoOperation
// call.
bool OnThisStack(const void* address) {
  // The thread's information block starts with the stack's bounds; fs:0x18 holds its address.
  const NT_TIB* tib = nullptr;
  asm("movl %%fs:0x18, %0" : "=r"(tib));
  // The stack grows downwards: StackLimit is its lowest committed address and belongs to it,
  // StackBase is one past its highest and does not.
  return address >= tib->StackLimit && address < tib->StackBase;
}

// ---- The checks -------------------------------------------------------------------

void RunBinary(ValidationSession& session) { CheckBinary(session); }


// Each cycle loads, initialises, makes one idle call and unloads.
void RunLoad(ValidationSession& session) {
  // One cycle first: what the system loads on the first use stays loaded.
  if (!session.LoadAndInitialise()) return;
  // Both counts are taken with the plug-in unloaded, so what it holds while loaded does not enter
  // the comparison.
  session.Unload();
  // The number of cycles is also the threshold for a leak below: strictness 2 gives 8 cycles, and
  // a growth of 8 or more is then a fault.
  const int cycles = 4 * session.settings.strictness;
  const ProcessResources before = CountResources();
  // Each window that appears, with the call after which it was first seen.
  const std::vector<HWND> baseline = ProcessWindows();
  // Keyed by window, with the first call after which it was seen. emplace leaves an existing entry
  // alone, so a window made in op_Initialize is not credited to the op_Idle that follows.
  std::map<HWND, std::string> madeIn;
  const auto seen = [&](const std::string& call) {
    for (HWND window : ProcessWindows()) {
      if (std::find(baseline.begin(), baseline.end(), window) == baseline.end()) madeIn.emplace(window, call);
    }
  };
  for (int cycle = 0; cycle < cycles && session.alive(); ++cycle) {
    if (!session.Load()) return;
    seen("DllMain (loading)");
    HostRecord init = MakeRecord(op_Initialize);
    // This calls op_Initialize directly instead of through LoadAndInitialise, so that windows made
    // while loading and while initialising are told apart.
    if (!session.Call(op_Initialize, init.data(), init.bytes.size(), "op_Initialize, version 4").ran) return;
    seen("op_Initialize");
    HostRecord idle = MakeRecord(op_Idle);
    session.Call(op_Idle, idle.data(), idle.bytes.size(), "op_Idle, cycle " + std::to_string(cycle + 1));
    seen("op_Idle");
    session.Unload();
    // Looking once more after the unload catches windows made on the way out.
    seen("DllMain (unloading)");
  }
  // If the run was cut short, fewer cycles were made than the verdict below reckons with.
  if (!session.alive()) return;
  const ProcessResources after = CountResources();
  const std::string counts = std::to_string(cycles) + " load cycles";
  if (after.windows > before.windows) {
    // The windows still there, by what they are and where they were made.
    std::map<std::string, int> kinds;
    // Only windows that still exist are named. Equal descriptions are counted together, so the
    // same window left by each of 8 cycles reads as "8 of" one kind.
    for (HWND window : ProcessWindows()) {
      const auto made = madeIn.find(window);
      if (made != madeIn.end()) ++kinds[DescribeWindow(window) + ", made in " + made->second];
    }
    std::string named;
    // The first kind follows a colon and later ones a semicolon. If no window could be matched the
    // text stays empty and the fault gives the numbers alone.
    for (const auto& [kind, count] : kinds) named += (named.empty() ? ": " : "; ") + std::to_string(count) + " of " + kind;
    session.outcome.Fault("load", counts + " left " + std::to_string(after.windows - before.windows) +
                                      " windows behind (" + std::to_string(before.windows) + " -> " +
                                      std::to_string(after.windows) + ")" + named);
  }
  // With 4 cycles and nothing allowed, threads going from 5 to 9 are a fault, since 4 is at least
  // one a cycle, while 5 to 7 is only a warning. Windows are not in this table because a single
  // one left over is already a fault.
  struct Growth {
    const char* what;
    long before, after, allowed;  // allowed: what the system makes on first use
  };
  const Growth growths[] = {{"threads", before.threads, after.threads, 0},
                            {"handles", before.handles, after.handles, kFirstUseHandles}};
  std::string counted = counts + ": windows " + std::to_string(before.windows) + " -> " +
                        std::to_string(after.windows);
  for (const Growth& growth : growths) {
    // A negative count means that it could not be taken. Subtracting it would give a false growth,
    // so the resource is reported as not counted and skipped.
    if (growth.before < 0 || growth.after < 0) {
      counted += std::string(", ") + growth.what + " not counted";
      continue;
    }
    const long grown = growth.after - growth.before;
    const std::string text = std::string(growth.what) + " " + std::to_string(growth.before) + " -> " +
                             std::to_string(growth.after);
    counted += ", " + text;
    // One or more a cycle is a leak; a few may be the system's own.
    if (grown >= cycles) {
      session.outcome.Fault("load", counts + ": " + text + " (left behind by every load)");
    } else if (grown > growth.allowed) {
      session.outcome.Warn(counts + ": " + text);
    }
  }
  session.outcome.Note(counted);
}

// Uses Load without initialising, because op_Initialize is itself one of the calls probed. A
// broken convention is recorded and the probes go on; a call that did not run ends the check.
void RunConvention(ValidationSession& session) {
  if (!session.Load()) return;
  struct Probe {
    unsigned char operation;
    long command;
  };
  // The order follows a telescope session from initialising to closing. op_Idle comes twice, once
  // after op_TelescopeOpen and once after op_TelescopeTrack, so that it is probed in both states.
  const Probe probes[] = {{op_Initialize, 0},   {op_MenuStatus, kFirstMenuCommand}, {op_TelescopeOpen, 0},
                          {op_Idle, 0},         {op_DrawIndicator, 0},             {op_TelescopeTrack, 0},
                          {op_Idle, 0},         {op_TelescopeClose, 0},            {200, 0}};
  for (const Probe& probe : probes) {
    HostRecord record = MakeRecord(probe.operation, nullptr, probe.command);
    const std::string context = OperationName(probe.operation);
    const ConventionResult result =
        CallWithConventionProbe(session, probe.operation, record.data(), record.bytes.size(), context);
    if (!result.ran) return;
    if (!result.broken.empty()) session.outcome.Fault("convention", context + ": " + result.broken);
  }
}

// Offers all six versions to one loaded plug-in in turn, without unloading between them. Each gets
// a fresh record, so an answer to one version cannot pass for an answer to the next.
void RunInitialise(ValidationSession& session) {
  if (!session.Load()) return;
  std::string answers, echoed;
  bool unwritten = false;
  for (long version = 1; version <= 6; ++version) {
    HostRecord record = MakeRecord(op_Initialize);
    record.as<PInitialize>().fPluginAPI = version;
    const std::string context = "op_Initialize, version " + std::to_string(version);
    if (!session.CallConfined(op_Initialize, record.data(), *record.layout, context).ran) return;
    const unsigned char success = record.as<PInitialize>().fSuccess;
    // This must be tested before the range: the sentinel, 165, is also greater than 1 and would
    // otherwise be reported as a wrong value instead of a missing one.
    if (success == kSentinel) {
      session.outcome.Fault("initialise", context + ": no answer (fSuccess left as the host put it)");
    } else if (success > 1) {
      session.outcome.Fault("initialise", context + ": fSuccess " + std::to_string(success) + ", not 0 or 1");
    }
    // Builds a list such as " 3 declined, 4 accepted,". The comma after the last entry is taken
    // off below.
    answers += " " + std::to_string(version) + (success == 1 ? " accepted," : success == 0 ? " declined," : " ?,");
    // An acceptance answers the plug-in's own version and its layer; these records are version 4.
    const PInitialize& answer = record.as<PInitialize>();
    // Only versions above 4 can show the mistake. A plug-in that accepts 6 and leaves 6 in
    // fPluginAPI is noted, while one that accepts 6 and writes 4 is not.
    if (success == 1 && version > 4 && answer.fPluginAPI == version) echoed += " " + std::to_string(version);
    if (success == 1 && answer.fLayer == static_cast<long>(0xA5A5A5A5)) unwritten = true;
  }
  // The loop has added at least one entry by now, since an early failure returns from the
  // function.
  answers.pop_back();
  session.outcome.Note("versions" + answers);
  if (!echoed.empty()) {
    session.outcome.Warn("accepted with fPluginAPI left as offered (" + echoed.substr(1) +
                         "): answer the interface version the plug-in was built for (4)");
  }
  if (unwritten) session.outcome.Warn("accepted without writing fLayer (0xA5A5A5A5 left as the host put it)");
}

// Covers the codes up to op_FOVIndicatorPosition that have a layout, in every state, and leaves
// the comparison of bytes to CallConfined. One menu serves all the calls, so items appended in one
// state are still there in the next.
void RunConfinement(ValidationSession& session) {
  HMENU menu = CreatePopupMenu();
  for (ValidationSession::State state : kStates) {
    // Leaves by break and not by return, so that the menu is still destroyed.
    if (!session.Reach(state)) break;
    for (unsigned code = 0; code <= op_FOVIndicatorPosition; ++code) {
      const RecordLayout* layout = LayoutForOperation(static_cast<unsigned char>(code));
      if (!layout) continue;
      HostRecord record = MakeRecord(static_cast<unsigned char>(code), menu, kFirstMenuCommand);
      // A call that did not run ends the pass for this state only; the plug-in is unloaded and the
      // next state is tried.
      if (!session.CallConfined(code, record.data(), *layout, OperationContext(code, state)).ran) break;
    }
    session.Unload();
  }
  DestroyMenu(menu);
}

void RunIdle(ValidationSession& session) {
  const int calls = session.settings.strictness;
  for (ValidationSession::State state : kStates) {
    if (!session.Reach(state)) return;
    for (int i = 0; i < calls; ++i) {
      // A new record for each call puts fOutOperation back to out_DoNothing, so an action asked
      // for earlier is not read as a new one.
      HostRecord record = MakeRecord(op_Idle);
      if (!CallWithRules(session, op_Idle, record, OperationContext(op_Idle, state)).ran) return;
    }
    session.Unload();
  }
}

void RunMenuStatus(ValidationSession& session) {
  std::vector<long> commands;
  for (long command = kFirstMenuCommand; command < kFirstMenuCommand + kMenuCommandCount; ++command) {
    commands.push_back(command);
  }
  // These are not the plug-in's: 8199 and 8208 lie just outside its range and catch a comparison
  // that is off by one, and -1 catches one that tests the upper end alone.
  for (long foreign : {0L, 1L, kFirstMenuCommand - 1, kFirstMenuCommand + kMenuCommandCount, 20000L, -1L}) {
    commands.push_back(foreign);
  }
  // Keeps the upper 32 bits of the random number. It is drawn once, before the loop, so every
  // state is asked about the same command.
  commands.push_back(static_cast<long>(session.random.Next() >> 32));
  for (ValidationSession::State state : kStates) {
    if (!session.Reach(state)) return;
    for (long command : commands) {
      HostRecord record = MakeRecord(op_MenuStatus, nullptr, command);
      const std::string context = "op_MenuStatus, command " + std::to_string(command) + ", " +
                                  ValidationSession::StateName(state);
      if (!CallWithRules(session, op_MenuStatus, record, context).ran) return;
    }
    session.Unload();
  }
}

// What is compared of a menu item: its id, type and text. A change of its state, such as greyed or
// checked, is not seen.
struct MenuItem {
  UINT id;
  UINT type;
  std::string text;
  bool operator==(const MenuItem& other) const { return id == other.id && type == other.type && text == other.text; }
};

std::vector<MenuItem> ReadMenu(HMENU menu) {
  std::vector<MenuItem> items;
  // GetMenuItemCount answers -1 on failure; the loop then does not run and the list is empty.
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    char text[256] = {};
    MENUITEMINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
    info.dwTypeData = text;
    // GetMenuItemInfo also writes the text's length back to cch, so the structure is set up anew
    // for each item. Longer texts are cut to the buffer and compare by their beginning.
    info.cch = sizeof text - 1;
    // TRUE asks by position. Asking by id would not do, because separators and repeated ids could
    // not be told apart.
    GetMenuItemInfoA(menu, i, TRUE, &info);
    items.push_back({info.wID, info.fType, text});
  }
  return items;
}

// Makes two equal menus and hands over only the first; the second shows whether the plug-in
// touches a menu it was not given. It then picks commands that are not the plug-in's, which must
// have no effect, and after them the plug-in's own, which may act but must stay confined.
void RunContextMenu(ValidationSession& session) {
  for (ValidationSession::State state : {ValidationSession::kFresh, ValidationSession::kOpen}) {
    if (!session.Reach(state)) return;
    HMENU menu = CreatePopupMenu(), other = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, kContextCommandOfHost, "Centre");
    AppendMenuA(other, MF_STRING, kContextCommandOfHost, "Centre");
    // One snapshot stands for both menus, as they were filled alike.
    const std::vector<MenuItem> given = ReadMenu(menu);
    HostRecord build = MakeRecord(op_BuildContextualPopup, menu);
    const std::string where = std::string(", ") + ValidationSession::StateName(state);
    if (!session.CallConfined(op_BuildContextualPopup, build.data(), *build.layout, "op_BuildContextualPopup" + where)
             .ran) {
      return;
    }
    const std::vector<MenuItem> items = ReadMenu(menu);
    // The host's items must remain an exact beginning of the list. The size is tested first
    // because std::equal reads as many items from the second list as the first one has.
    if (items.size() < given.size() || !std::equal(given.begin(), given.end(), items.begin())) {
      session.outcome.Fault("context-menu", "op_BuildContextualPopup" + where +
                                                ": changed or removed the host's own items instead of appending");
    }
    if (!(ReadMenu(other) == given)) {
      session.outcome.Fault("context-menu", "op_BuildContextualPopup" + where + ": changed a menu it was not given");
    }
    std::string appended;
    std::vector<UINT> commands;
    // Whatever follows the host's items was appended. If the menu has shrunk, the loop does not
    // run.
    for (size_t i = given.size(); i < items.size(); ++i) {
      appended += (appended.empty() ? "" : ", ") +
                  (items[i].type & MFT_SEPARATOR ? std::string("separator")
                                                 : "\"" + items[i].text + "\" (" + std::to_string(items[i].id) + ")");
      // A separator cannot be picked, so its id is not a command to try.
      if (!(items[i].type & MFT_SEPARATOR)) commands.push_back(items[i].id);
    }
    session.outcome.Note(std::string(ValidationSession::StateName(state)) + ": appended " +
                         (appended.empty() ? "nothing" : appended));

    // A command that is not the plug-in's: nothing may happen.
    const long foreign[] = {kContextCommandOfHost, static_cast<long>(session.random.Next() >> 33) | 0x10000};
    // The second candidate has 31 random bits with 0x10000 set, so it is positive and at least
    // 65536, above the 16-bit range of menu ids.
    for (long command : foreign) {
      bool mine = false;
      for (UINT id : commands) mine = mine || static_cast<long>(id) == command;
      // If the plug-in gave one of its own items this id, it has every right to act on it.
      if (mine) continue;
      HostRecord pick = MakeRecord(op_DoContextualPopup, nullptr, command);
      // The host's count runs on through the whole session, so only the difference across this one
      // call says anything.
      const long callsBefore = session.host().calls;
      const std::string context = "op_DoContextualPopup, command " + std::to_string(command) + where;
      const ValidationSession::CallResult result =
          session.CallConfined(op_DoContextualPopup, pick.data(), *pick.layout, context);
      if (!result.ran) return;
      if (result.notices > 0 || session.host().calls != callsBefore) {
        session.outcome.Fault("context-menu", context + ": a command of the host's made the plug-in act (" +
                                                  std::to_string(result.notices) + " boxes, " +
                                                  std::to_string(session.host().calls - callsBefore) + " callbacks)");
      }
    }
    // Its own commands run without a fault.
    for (UINT command : commands) {
      HostRecord pick = MakeRecord(op_DoContextualPopup, nullptr, static_cast<long>(command));
      if (!session.CallConfined(op_DoContextualPopup, pick.data(), *pick.layout,
                                "op_DoContextualPopup, command " + std::to_string(command) + where)
               .ran) {
        return;
      }
    }
    DestroyMenu(menu);
    DestroyMenu(other);
    session.Unload();
  }
}

// Unlike RunConfinement this looks at the result and the time taken, and it includes codes without
// a record. Each pass tries all 256 codes even after a fault, and stops early only when a call did
// not run.
void RunEveryCode(ValidationSession& session) {
  const double budget = 2.0;  // seconds, generous: a loaded machine must not fail a quick call
  // The state moves come last, so that each pass stays in its state as long as it can.
  std::vector<unsigned> codes;
  // The counter must be wider than a byte: an unsigned char is always below 256 and the loop would
  // not end.
  for (unsigned code = 0; code < 256; ++code) {
    if (code != op_TelescopeOpen && code != op_TelescopeClose && code != op_TelescopeTrack) codes.push_back(code);
  }
  codes.insert(codes.end(), {op_TelescopeTrack, op_TelescopeClose, op_TelescopeOpen});
  HMENU menu = CreatePopupMenu();
  // Codes without a layout get this zeroed block, so a plug-in that looks at the record finds
  // memory there and not a null pointer.
  std::vector<unsigned char> unnamed(1120, 0);
  for (ValidationSession::State state : kStates) {
    if (!session.Reach(state)) break;
    for (unsigned code : codes) {
      // The shift by 40 leaves 24 random bits, which move above the code: code 3 with 0x123456
      // becomes 0x12345603. A plug-in that compares the whole value instead of its low byte will
      // miss the operation.
      const unsigned long operation = code | (static_cast<unsigned long>(session.random.Next() >> 40) << 8);
      HostRecord record = MakeRecord(static_cast<unsigned char>(code), menu, kFirstMenuCommand);
      char context[96];
      std::snprintf(context, sizeof context, "code %u (0x%08lX), %s", code, operation,
                    ValidationSession::StateName(state));
      // Cleared again for each call, so that nothing written for one code reaches the next.
      std::fill(unnamed.begin(), unnamed.end(), 0);
      const ValidationSession::CallResult result =
          record.layout ? session.Call(operation, record.data(), record.bytes.size(), context)
                        : session.Call(operation, unnamed.data(), unnamed.size(), context);
      if (!result.ran) break;
      if (result.result != 0) {
        session.outcome.Fault("every-code", std::string(context) + ": returned " + std::to_string(result.result) +
                                                ", not 0");
      }
      // A box holds the call up until it is closed, so only calls that showed none are timed.
      if (result.notices == 0 && result.seconds > budget) {
        char took[48];
        std::snprintf(took, sizeof took, ": took %s s with no box on screen", DecimalFixed(result.seconds, 3).c_str());
        session.outcome.Fault("every-code", context + std::string(took));
      }
    }
    session.Unload();
  }
  DestroyMenu(menu);
}

// Installs a hook that answers callbacks with another idle call, then makes idle calls with the
// telescope open and tracking. The count of bitmaps comes after the last unload, so the plug-in
// has until then to free them.
void RunCallbacks(ValidationSession& session) {
  ValidatingHost& host = session.host();
  bool capped = false;
  // From inside every callback the host sends an idle call back: a plug-in must not
  // answer each with another callback for ever.
  host.afterCall = [&](const char* name) {
    if (capped || !session.alive()) return;
    // Each idle call that makes a callback leads back here one level deeper. A plug-in that calls
    // back without limit therefore reaches 16, while one that stops by itself returns before that.
    if (session.depth() >= kNestingCap) {
      // Keeps the fault to a single report and ends the nested calls for the rest of the check, so
      // the levels already open can unwind.
      capped = true;
      session.outcome.Fault("callbacks", std::string(name) + ": an idle call sent from inside a callback made " +
                                             "another callback, " + std::to_string(kNestingCap) +
                                             " levels deep (unbounded recursion)");
      return;
    }
    // The outer call's record is still in use by the plug-in, so the nested call gets one of its
    // own.
    HostRecord record = MakeRecord(op_Idle);
    session.Call(op_Idle, record.data(), record.bytes.size(), "op_Idle sent from inside " + std::string(name));
  };
  for (ValidationSession::State state : {ValidationSession::kOpen, ValidationSession::kTracking}) {
    if (!session.Reach(state)) break;
    for (int i = 0; i < 3; ++i) {
      HostRecord record = MakeRecord(op_Idle);
      if (!session.Call(op_Idle, record.data(), record.bytes.size(), OperationContext(op_Idle, state)).ran) break;
    }
    // A thread the plug-in started and left running calls back between the host's
    // calls: it gets time to, before the unload.
    Sleep(kStrayMilliseconds);
    // Collected before the unload and for each state, so that a stray call is reported with the
    // state it came in.
    session.TakeStrayRefusals("after the idle calls, " + std::string(ValidationSession::StateName(state)));
    session.Unload();
  }
  // The hook refers to local variables of this function and must not outlive them.
  host.afterCall = nullptr;
  int left = 0;
  // GetObjectType answers 0 for a handle that is no longer a graphics object, so each bitmap still
  // alive adds one.
  for (const Screenshot& shot : host.sky.screenshots) left += GetObjectType(shot.bitmap) != 0;
  if (left > 0) {
    session.outcome.Fault("callbacks", std::to_string(left) + " of " + std::to_string(host.sky.screenshots.size()) +
                                           " bitmaps from om_GrabScreenshot were never freed");
  }
  session.outcome.Note(std::to_string(host.calls) + " callbacks, made at most " + std::to_string(host.maxDepth) +
                       " DoOperation call" + (host.maxDepth == 1 ? "" : "s") + " deep");
}

// The operations drawn, and how often: the rest of the 256 codes come in as "any".
struct Draw {
  // 0xFF is a marker in this table and not the code to send: RunRandom replaces it with a code
  // beyond the named operations.
  unsigned char operation;
  // A share of the sum of all weights, which is 55: op_Idle with 12 comes up in about 22 calls of
  // 100.
  unsigned weight;
};
const Draw kDraws[] = {
    {op_Idle, 12},          {op_MenuStatus, 10},      {op_DrawIndicator, 8}, {op_BuildContextualPopup, 4},
    {op_DoContextualPopup, 3}, {op_Initialize, 2},   {op_TelescopeOpen, 2}, {op_TelescopeClose, 2},
    {op_TelescopeTrack, 3}, {op_TelescopeTime, 1},    {op_TelescopeLocation, 1}, {op_TelescopeSlew, 1},
    {op_TelescopeSync, 1},  {op_TelescopeConfigure, 1}, {0xFF, 4},
};

// Stays with one loaded plug-in throughout, so the draws themselves move it between states and one
// call may meet what an earlier one left behind. The random choices come from the session's
// generator, so they follow from its seed.
void RunRandom(ValidationSession& session) {
  if (!session.LoadAndInitialise()) return;
  unsigned total = 0;
  for (const Draw& draw : kDraws) total += draw.weight;
  HMENU menu = CreatePopupMenu();
  const int count = 100 * session.settings.strictness;
  // FNV-1a over the calls drawn: the report shows that a seed replays its sequence.
  unsigned long digest = 2166136261ul;
  for (int i = 0; i < count && session.alive(); ++i) {
    unsigned pick = session.random.Below(total);
    unsigned char code = 0;
    // Each row passed takes its weight off the pick. A pick of 25 loses 12 for op_Idle and 10 for
    // op_MenuStatus, and the remaining 3 is below 8, which gives op_DrawIndicator.
    for (const Draw& draw : kDraws) {
      if (pick < draw.weight) {
        code = draw.operation;
        break;
      }
      pick -= draw.weight;
    }
    // Gives one of the 215 codes that follow op_FOVIndicatorPosition.
    if (code == 0xFF) code = static_cast<unsigned char>(op_FOVIndicatorPosition + 1 + session.random.Below(215));
    // Drawn for every code, also for those that ignore it, because it goes into the digest. For a
    // context menu, 1 is the id of the host's own item in RunContextMenu.
    const long command = code == op_DoContextualPopup ? session.random.Pick({20000, 20001, 1})
                                                      : session.random.Pick({8200, 8201, 8202, 8203, 8204, 8205, 8206, 8207});
    HostRecord record = MakeRecord(code, menu, command);
    // Replaces the version 4 that MakeRecord put in, so the plug-in may be offered any of versions
    // 1 to 6 in mid-session.
    if (code == op_Initialize) record.as<PInitialize>().fPluginAPI = 1 + static_cast<long>(session.random.Below(6));
    const unsigned long operation = code | (static_cast<unsigned long>(session.random.Next() >> 40) << 8);
    // Takes the operation with its random upper bytes and then the command, a whole word at a
    // time. It comes before the call, so the plug-in's answer has no part in it.
    for (unsigned long value : {operation, static_cast<unsigned long>(command)}) digest = (digest ^ value) * 16777619ul;
    const std::string context = "call " + std::to_string(i + 1) + ": " + OperationName(code) +
                                (code == op_MenuStatus || code == op_DoContextualPopup
                                     ? " (command " + std::to_string(command) + ")"
                                     : "");
    const ValidationSession::CallResult result = CallWithRules(session, operation, record, context);
    if (result.ran && result.result != 0) {
      session.outcome.Fault("every-code", context + ": returned " + std::to_string(result.result) + ", not 0");
    }
  }
  DestroyMenu(menu);
  session.outcome.Note(std::to_string(count) + " random operations, sequence " + Hex32(digest));
}

void RunNotices(ValidationSession& session) {
  // Discards boxes noted earlier, so the list holds only those shown from here on.
  session.watcher.Take();
  if (!session.Reach(ValidationSession::kTracking)) return;
  for (int i = 0; i < 2; ++i) {
    HostRecord record = MakeRecord(op_Idle);
    session.Call(op_Idle, record.data(), record.bytes.size(), "op_Idle");
  }
  // op_TelescopeClose is sent with no record at all.
  session.Call(op_TelescopeClose, nullptr, 0, "op_TelescopeClose");
  session.Unload();
  // Taken after the unload, so that boxes shown while closing or unloading are listed too.
  const std::vector<Notice> notices = session.watcher.Take();
  for (const Notice& notice : notices) {
    const bool hostThread = notice.threadId == session.hostThread();
    // Gives, for instance, "system-modal; 1 button (OK); no icon".
    std::string style = std::string(notice.topmost ? "system-modal; " : "") + std::to_string(notice.buttons) +
                        " button" + (notice.buttons == 1 ? "" : "s") + (notice.okButton ? " (OK)" : "") +
                        (notice.icon ? "; icon" : "; no icon");
    // Written as a JSON string, so that line breaks in the box's text do not break up the note.
    session.outcome.Note(JsonString(notice.text) + " [" + JsonEscaped(notice.caption) + "; " + style + "] on " +
                         (hostThread ? "the host's thread" : "thread " + std::to_string(notice.threadId)));
    if (!hostThread) session.outcome.Warn("a box from a thread other than the host's: " + JsonString(notice.text));
  }
  if (notices.empty()) session.outcome.Note("no boxes");
}

}  // namespace

// Judges one idle answer against the record as it was handed over. RunIdle and RunRandom both come
// here through CallWithRules, so faults found in a random sequence are also filed under "idle".
void CheckIdleAnswer(ValidationSession& session, const PEvent& before, const PEvent& after,
                     const std::string& context) {
  // An unchanged fOutOperation asks for nothing, whether the plug-in wrote the same value or left
  // it alone. fOutParams must then be unchanged as well.
  if (after.fOutOperation == before.fOutOperation) {
    if (after.fOutParams != before.fOutParams) {
      session.outcome.Fault("idle", context + ": fOutParams written with no action asked for");
    }
    return;
  }
  if (after.fOutOperation > out_Update) {
    session.outcome.Fault("idle", context + ": fOutOperation " + std::to_string(after.fOutOperation) +
                                      ", not an action (0 to 5)");
    return;
  }
  // The other actions pass here, whatever fOutParams holds.
  if (after.fOutOperation != out_CentrePoint) return;
  const void* params = after.fOutParams;
  const std::string where = context + ": out_CentrePoint with fOutParams " +
                            Hex32(reinterpret_cast<unsigned long>(params));
  // The whole PCentreAction has to be readable, not just its first byte.
  if (!CanRead(params, sizeof(PCentreAction))) {
    session.outcome.Fault("idle", where + ", which cannot be read");
    return;
  }
  // The plug-in's frames are gone by now, and later calls overwrite that part of the stack before
  // the host could use the record.
  if (OnThisStack(params)) {
    session.outcome.Fault("idle", where + ", on the host's stack (gone when the call returns)");
    return;
  }
  // The host's own record is rewritten before the next idle call.
  const unsigned char* placed = static_cast<const unsigned char*>(session.placedRecord());
  // The comparison uses the place where the session put the record for the call, since that is the
  // address the plug-in was given; the end of the record is already outside.
  if (params >= placed && params < placed + session.placedSize()) {
    session.outcome.Fault("idle", where + ", inside the host's own PEvent");
  }
}

// A flag may be left as it was, so one still at 0xA5 is no fault. Once changed it must be 0 or 1:
// going from 0xA5 to 1 passes and to 2 does not.
void CheckMenuAnswer(ValidationSession& session, const PMenuStatus& before, const PMenuStatus& after,
                     const std::string& context) {
  const struct {
    const char* name;
    unsigned char before, after;
  } flags[] = {{"fIsEnabled", before.fIsEnabled, after.fIsEnabled}, {"fHasCheck", before.fHasCheck, after.fHasCheck}};
  for (const auto& flag : flags) {
    if (flag.after != flag.before && flag.after > 1) {
      session.outcome.Fault("menu-status", context + ": " + flag.name + " " + std::to_string(flag.after) +
                                               ", not 0 or 1");
    }
  }
}

// Wine answers 0 from GetProcessHandleCount; its handle list counts all the same.
ProcessResources CountResources(bool withHandles) {
  // Remains -1 when handles are not asked for, which RunLoad reads as not counted.
  long handles = -1;
  if (withHandles) {
    const unsigned long counted = CountProcessHandles();
    handles = counted ? static_cast<long>(counted) : CountOpenHandles();
  }
  return {CountProcessWindows(), CountProcessThreads(), handles};
}

// The names here are the ones FindCheck looks up and under which the checks file their faults, so
// a renamed check needs its Fault calls changed too.
const CheckEntry kChecks[] = {
    {"binary", "a PE32 i386 DLL exporting DoOperation by its plain name, importing from ombrel.exe only what the host exports",
     RunBinary},
    {"load", "loads and unloads within the time limit; load cycles leave no windows, threads or handles behind",
     RunLoad},
    {"convention", "DoOperation is cdecl and keeps EBX, ESI, EDI, EBP and the stack pointer; it returns with the "
                   "x87 control word, an empty x87 stack, MXCSR's control bits and the direction flag as it found them",
     RunConvention},
    {"initialise", "answers interface versions 1 to 6 with fSuccess 0 or 1", RunInitialise},
    {"confinement", "in every state, writes only the fields of each record that a plug-in may write, gaps and the end included",
     RunConfinement},
    {"idle", "fOutOperation is an action; a centring request's record is readable, off the stack and lasting", RunIdle},
    {"menu-status", "fIsEnabled and fHasCheck are 0 or 1, for the eight commands and for foreign ones",
     RunMenuStatus},
    {"context-menu", "items are appended to the given menu only; a foreign command does nothing", RunContextMenu},
    {"every-code", "all 256 codes with random upper bytes in every state: result 0, no fault, quick without a box",
     RunEveryCode},
    {"callbacks", "callbacks come from the host's thread inside DoOperation, with readable texts, writable "
                  "out-pointers and the host's windows; bitmaps are freed; nesting is bounded",
     RunCallbacks},
    {"random", "seeded random operation sequences, each call held to the rules of the checks above", RunRandom},
    {"notices", "the boxes shown, their text, style and thread (a box off the host's thread is a warning)",
     RunNotices},
};
// Taken from the table's size, so a new row counts without further change.
const int kCheckCount = sizeof kChecks / sizeof kChecks[0];

// The name must match exactly, including case. An unknown one gives null, which the caller has to
// test for; the pointer otherwise refers to the static table and is not to be freed.
const CheckEntry* FindCheck(const std::string& name) {
  for (const CheckEntry& entry : kChecks) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}
