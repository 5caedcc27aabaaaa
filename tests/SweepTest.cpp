// A model-based sweep: a long run of random DoOperation calls (every low byte,
// random upper bits, random record contents, null and untouchable pointers),
// checked after each call against a small model of the plug-in: its connection,
// tracking and demonstration state, the idle pacing on the test build's clock, and
// the bytes each operation may write in each state.
//
// Each record ends at the end of a committed page that is followed by a page with
// no access, so a read or write past its end faults; a fault there ends the process
// with the seed and the call that caused it.
//
// Notice boxes cost a modal loop each (milliseconds), so calls that would show one
// are mostly drawn again: a few hundred remain, and they are what moves the
// connection state. SWEEP_SEED repeats a run.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "PluginFixture.h"
#include "SeededRandom.h"

namespace {

const unsigned long kDefaultSeed = 20261222;
const int kParts = 4;
const long kCallsPerPart = 262144;
// One drawn call in this many that would show a notice is made; the rest are drawn again.
const unsigned kNoticeOdds = 64;
const long kMenuFirst = 8200;
const int kMenuCount = 8;
const size_t kDemonstrationCalls = 826;

const char kTimeNotice[] = "Update the telescope time here.";
const char kLocationNotice[] = "Update the telescope location here.";
const char kOpenNotice[] = "Open the telescope connection here.";
const char kCloseNotice[] = "Close the telescope connection here.";
const char kSlewNotice[] = "Slew the telescope here.";
const char kSynchNotice[] = "Synch the telescoe here.";
const char kSettingsNotice[] = "Place code for providing a settings dialog here.";

using Random = SeededRandom;

size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// Two pages: the record fills the end of the first, the second may not be touched.
class GuardedRecord {
 public:
  explicit GuardedRecord(size_t size) : size_(size) {
    const size_t page = PageSize();
    base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    if (base_) VirtualProtect(base_ + page, page, PAGE_NOACCESS, &previous);
    guard_ = base_ ? base_ + page : nullptr;
  }
  ~GuardedRecord() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  GuardedRecord(const GuardedRecord&) = delete;
  GuardedRecord& operator=(const GuardedRecord&) = delete;

  bool ok() const { return base_ != nullptr; }
  unsigned char* data() const { return guard_ - size_; }
  unsigned char* guard() const { return guard_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  unsigned char* base_ = nullptr;
  unsigned char* guard_ = nullptr;
};

// ---- The model ------------------------------------------------------------------

struct Model {
  bool open = false;
  bool tracking = false;
  bool demonstrated = false;
  double lastIdle = 0.0;
  const void* centreAction = nullptr;  // learnt from the first centring request
};

enum class Pointer : unsigned char { kRecord, kNull, kNoAccess };
const char* const kPointerNames[] = {"record", "null", "no-access page"};

struct Request {
  unsigned long operation = 0;
  unsigned char code = 0;
  Pointer pointer = Pointer::kNull;
  const RecordLayout* layout = nullptr;  // the record passed, when one is
};

// What one call should do besides the record's bytes, which the model writes into
// the expected image.
struct Outcome {
  const char* notice = nullptr;
  size_t callbacks = 0;
  int menuItems = 0;
  bool centring = false;
};

struct Effect {
  Model& model;
  unsigned char* expected;  // the record's image, null when no record is passed
  double clock;
  Outcome& outcome;
};

template <typename Record>
Record& As(unsigned char* image) {
  return *reinterpret_cast<Record*>(image);
}

void Initialize(Effect& e) {
  PInitialize& init = As<PInitialize>(e.expected);
  if (init.fPluginAPI < 3) {
    init.fSuccess = 0;
    return;
  }
  WriteAcceptedReply(init);
}

// Enabled and checked state of one telescope menu command; false beyond 8200 to 8207.
bool MenuStateOf(const Model& model, long command, MenuState* state) {
  const unsigned char open = model.open, tracking = model.tracking;
  const MenuState states[kMenuCount] = {
      {1, 0},          {open, 0}, {open, 0}, {static_cast<unsigned char>(!open), 0}, {open, 0},
      {open, tracking}, {static_cast<unsigned char>(open && !tracking), 0}, {open, 0},
  };
  if (command < kMenuFirst || command >= kMenuFirst + kMenuCount) return false;
  *state = states[command - kMenuFirst];
  return true;
}

void MenuStatus(Effect& e) {
  PMenuStatus& status = As<PMenuStatus>(e.expected);
  MenuState state;
  status.fHasCheck = 0;
  if (!MenuStateOf(e.model, status.fMenuCommand, &state)) return;
  status.fIsEnabled = state.enabled;
  status.fHasCheck = state.checked;
}

void Idle(Effect& e) {
  if (e.model.tracking && e.clock - e.model.lastIdle > 1.0) {
    e.model.lastIdle = e.clock;
    PEvent& event = As<PEvent>(e.expected);
    event.fOutOperation = out_CentrePoint;
    event.fOutParams = const_cast<void*>(e.model.centreAction);
    e.outcome.centring = true;
  }
  if (!e.model.demonstrated) {
    e.model.demonstrated = true;
    e.outcome.callbacks = kDemonstrationCalls;
  }
}

void DrawIndicator(Effect& e) {
  WriteDrawnIndicator(As<PIndicator>(e.expected));
}

void BuildContextualPopup(Effect& e) { e.outcome.menuItems = 3; }

void DoContextualPopup(Effect& e) {
  const long command = As<PDoContext>(e.expected).fMenuCommand;
  if (command == 20000) e.outcome.notice = kSlewNotice;
  if (command == 20001) e.outcome.notice = kSynchNotice;
}

template <const char* Text>
void ShowNotice(Effect& e) {
  e.outcome.notice = Text;
}

void Open(Effect& e) {
  e.model.open = true;
  e.outcome.notice = kOpenNotice;
}

void Close(Effect& e) {
  e.model.open = false;
  e.outcome.notice = kCloseNotice;
}

void Track(Effect& e) { e.model.tracking = !e.model.tracking; }

struct ModelRoute {
  void (*apply)(Effect&);
  bool whileOpen;
  bool readsRecord;  // refused with a null pointer
};

// What each handled code does; every other code does nothing.
const struct {
  unsigned char code;
  ModelRoute route;
} kModelRoutes[] = {
    {op_Initialize, {Initialize, false, true}},
    {op_Idle, {Idle, true, true}},
    {op_BuildContextualPopup, {BuildContextualPopup, true, true}},
    {op_DoContextualPopup, {DoContextualPopup, true, true}},
    {op_DrawIndicator, {DrawIndicator, true, true}},
    {op_MenuStatus, {MenuStatus, false, true}},
    {op_TelescopeConfigure, {ShowNotice<kSettingsNotice>, false, false}},
    {op_TelescopeTime, {ShowNotice<kTimeNotice>, true, false}},
    {op_TelescopeLocation, {ShowNotice<kLocationNotice>, true, false}},
    {op_TelescopeOpen, {Open, false, false}},
    {op_TelescopeClose, {Close, false, false}},
    {op_TelescopeTrack, {Track, true, false}},
    {op_TelescopeSlew, {ShowNotice<kSlewNotice>, true, true}},
    {op_TelescopeSync, {ShowNotice<kSynchNotice>, true, true}},
};

const ModelRoute* RouteFor(unsigned char code) {
  for (const auto& entry : kModelRoutes) {
    if (entry.code == code) return &entry.route;
  }
  return nullptr;
}

// Applies one call to the model and to the expected image of its record.
Outcome Apply(Model& model, const Request& call, unsigned char* expected, double clock) {
  Outcome outcome;
  const ModelRoute* route = RouteFor(call.code);
  if (!route || (route->whileOpen && !model.open)) return outcome;
  if (route->readsRecord && call.pointer == Pointer::kNull) return outcome;
  Effect effect{model, call.pointer == Pointer::kRecord ? expected : nullptr, clock, outcome};
  route->apply(effect);
  return outcome;
}

// ---- The sweep ------------------------------------------------------------------

const RecordLayout* const kLayouts[] = {
    &kPInitializeLayout, &kPMenuStatusLayout, &kPTimeLayout,      &kPLocationLayout,       &kPEventLayout,
    &kPIndicatorLayout,  &kPBuildContextLayout, &kPDoContextLayout, &kPTelescopeTargetLayout,
};
const int kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

// What the fault handler reports: the run and the call under way.
struct RunInfo {
  unsigned long seed = 0;
  int part = 0;
  long index = -1;
  unsigned long operation = 0;
  Pointer pointer = Pointer::kNull;
  const char* record = "";
  const unsigned char* guards[kLayoutCount + 1] = {};
  const unsigned char* pluginStart = nullptr;
  const unsigned char* pluginEnd = nullptr;
};
RunInfo gRun;

// A fault in a guard page, or any fault of the plug-in's own code (a null pointer
// followed, say), ends the process with the call that caused it.
LONG CALLBACK ReportFault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* exception = info->ExceptionRecord;
  if (exception->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || exception->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const unsigned char* address = reinterpret_cast<const unsigned char*>(exception->ExceptionInformation[1]);
  const unsigned char* code = static_cast<const unsigned char*>(exception->ExceptionAddress);
  const size_t page = PageSize();
  std::string where;
  for (const unsigned char* guard : gRun.guards) {
    if (guard && address >= guard && address < guard + page) {
      where = gRun.pointer == Pointer::kNoAccess ? "behind a no-access pointer" : std::string("past the end of the ") + gRun.record;
    }
  }
  if (where.empty() && code >= gRun.pluginStart && code < gRun.pluginEnd) where = "from the plug-in's own code";
  if (where.empty()) return EXCEPTION_CONTINUE_SEARCH;
  std::fprintf(stderr,
               "\nFAULT: the plug-in %s address %p (%s) during call %ld (operation 0x%08lX, %s, pointer: %s); "
               "seed %lu, part %d (SWEEP_SEED=%lu repeats it)\n",
               exception->ExceptionInformation[0] ? "wrote" : "read", static_cast<const void*>(address), where.c_str(),
               gRun.index, gRun.operation, OperationName(gRun.operation & 0xFF).c_str(),
               kPointerNames[static_cast<int>(gRun.pointer)], gRun.seed, gRun.part, gRun.seed);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_CONTINUE_SEARCH;
}

unsigned long SeedFromEnvironment() {
  const char* text = std::getenv("SWEEP_SEED");
  return text && *text ? std::strtoul(text, nullptr, 0) : kDefaultSeed;
}

class SweepTest : public PluginTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    for (int i = 0; i < kLayoutCount; ++i) {
      records_[i].reset(new GuardedRecord(kLayouts[i]->size));
      ASSERT_TRUE(records_[i]->ok());
    }
    probe_.reset(new GuardedRecord(sizeof(PMenuStatus)));
    ASSERT_TRUE(probe_->ok());
    for (int i = 0; i < kLayoutCount; ++i) gRun.guards[i] = records_[i]->guard();
    gRun.guards[kLayoutCount] = probe_->guard();
    handler_ = AddVectoredExceptionHandler(1, ReportFault);
    menu_ = CreatePopupMenu();
    ASSERT_NE(menu_, nullptr);
  }
  void TearDown() override {
    if (menu_) DestroyMenu(menu_);
    PluginTest::TearDown();
    if (handler_) RemoveVectoredExceptionHandler(handler_);
    gRun = RunInfo();
  }

  int SlotOf(const RecordLayout* layout) const {
    for (int i = 0; i < kLayoutCount; ++i) {
      if (kLayouts[i] == layout) return i;
    }
    return 0;
  }

  // Draws a call and fills its record; the record's image goes to before.
  Request Draw(Random& random, const Model& model, unsigned char* before) {
    Request call;
    call.code = static_cast<unsigned char>(random.Below(256));
    call.operation = (static_cast<unsigned long>(random.Next() >> 40) << 8) | call.code;
    const ModelRoute* route = RouteFor(call.code);
    // An operation that is ignored, refused or takes no record reads nothing at all.
    const bool readsNothing = !route || !route->readsRecord || (route->whileOpen && !model.open);
    const unsigned pick = random.Below(16);
    call.pointer = pick == 0 ? Pointer::kNull : (pick < 5 && readsNothing ? Pointer::kNoAccess : Pointer::kRecord);
    if (call.pointer != Pointer::kRecord) return call;

    call.layout = LayoutForOperation(call.code);
    if (!call.layout) call.layout = kLayouts[random.Below(kLayoutCount)];
    GuardedRecord& record = *records_[SlotOf(call.layout)];
    random.Fill(before, record.size());
    // Steer the fields the plug-in reads towards the values that decide.
    if (call.layout == &kPInitializeLayout) {
      As<PInitialize>(before).fPluginAPI = random.Pick({LONG_MIN, -1, 0, 1, 2, 3, 4, 5, 40000, LONG_MAX});
    } else if (call.layout == &kPMenuStatusLayout) {
      As<PMenuStatus>(before).fMenuCommand =
          random.Pick({8199, 8200, 8201, 8202, 8203, 8204, 8205, 8206, 8207, 8208, 0, -8200, 8200 + 65536});
    } else if (call.layout == &kPDoContextLayout) {
      As<PDoContext>(before).fMenuCommand = random.Pick({0, 8200, 19999, 20000, 20001, 20002, 20000 + 65536});
    } else if (call.layout == &kPBuildContextLayout) {
      As<PBuildContext>(before).fMenuHandle = menu_;
    }
    return call;
  }

  void* Params(const Request& call) const {
    switch (call.pointer) {
      case Pointer::kRecord: return records_[SlotOf(call.layout)]->data();
      case Pointer::kNoAccess: return records_[0]->guard();
      case Pointer::kNull: break;
    }
    return nullptr;
  }

  ::testing::AssertionResult CheckMenu(const Model& model) {
    PMenuStatus& status = *reinterpret_cast<PMenuStatus*>(probe_->data());
    for (long command = kMenuFirst; command < kMenuFirst + kMenuCount; ++command) {
      status.fMenuCommand = command;
      status.fIsEnabled = kSentinel;
      status.fHasCheck = kSentinel;
      if (Op(op_MenuStatus, &status) != 0) return ::testing::AssertionFailure() << "op_MenuStatus answered non-zero";
      MenuState want;
      MenuStateOf(model, command, &want);
      const MenuState got{status.fIsEnabled, status.fHasCheck};
      if (!(got == want)) {
        return ::testing::AssertionFailure() << "menu command " << command << ": expected " << want << ", got " << got;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // The three items appended by one build, which are then removed again.
  ::testing::AssertionResult CheckAppendedItems(int countBefore) {
    const int count = GetMenuItemCount(menu_);
    if (count != countBefore + 3) {
      return ::testing::AssertionFailure() << "context menu grew from " << countBefore << " to " << count;
    }
    const UINT ids[] = {0, 20000, 20001};
    const char* const texts[] = {"", "Slew Telescope", "Synch Telescope"};
    for (int i = 0; i < 3; ++i) {
      const int position = countBefore + i;
      char text[64] = {};
      GetMenuStringA(menu_, position, text, sizeof text, MF_BYPOSITION);
      const bool separator = (GetMenuState(menu_, position, MF_BYPOSITION) & MF_SEPARATOR) != 0;
      if (GetMenuItemID(menu_, position) != ids[i] || separator != (i == 0) || std::strcmp(text, texts[i]) != 0) {
        return ::testing::AssertionFailure() << "context menu item " << position << " is \"" << text << "\" ("
                                             << GetMenuItemID(menu_, position) << ")";
      }
    }
    for (int i = 0; i < 3; ++i) DeleteMenu(menu_, countBefore, MF_BYPOSITION);
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult CheckCentreAction(const void* address) {
    const unsigned char* at = static_cast<const unsigned char*>(address);
    if (at < gRun.pluginStart || at + sizeof(PCentreAction) > gRun.pluginEnd) {
      return ::testing::AssertionFailure() << "fOutParams " << address << " is not inside the plug-in";
    }
    // The global starts zeroed; a request writes 0.0, 0.0, 1, 0, 0 and leaves the gap and fNewFOV.
    PCentreAction want = {};
    want.fUseCustomPan = 1;
    return SameBytes(kPCentreActionLayout, &want, address);
  }

  void Sweep(unsigned long seed, int part) {
    Load(TestClockPluginPath());
    if (HasFatalFailure()) return;
    const unsigned char* image = reinterpret_cast<const unsigned char*>(plugin.handle());
    const IMAGE_NT_HEADERS* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    gRun.pluginStart = image;
    gRun.pluginEnd = image + headers->OptionalHeader.SizeOfImage;
    Random random(seed + static_cast<unsigned long long>(part) * 0x100000001ull);
    Model model;
    double clock = random.Below(17) * 0.125;  // at or after the first request's second
    long notices = 0;
    long statesSeen[2][2] = {};
    alignas(8) unsigned char before[1120];
    alignas(8) unsigned char expected[1120];
    gRun.seed = seed;
    gRun.part = part;

    for (long index = 0; index < kCallsPerPart; ++index) {
      Request call;
      Outcome outcome;
      Model next;
      double at;
      for (;;) {
        call = Draw(random, model, before);
        // The clock moves on between idle calls by 0 to 1.5 s in steps of 1/8 s, so
        // the strict one-second test meets its boundary exactly.
        at = call.code == op_Idle ? clock + random.Below(13) * 0.125 : clock;
        std::memcpy(expected, before, sizeof expected);
        next = model;
        outcome = Apply(next, call, expected, at);
        if (!outcome.notice || random.OneIn(kNoticeOdds)) break;
      }
      clock = at;
      SetTestClock(clock);
      ++statesSeen[model.open][model.tracking];

      void* params = Params(call);
      unsigned char* actual = static_cast<unsigned char*>(params);
      if (call.pointer == Pointer::kRecord) std::memcpy(actual, before, call.layout->size);
      const size_t callbacksBefore = recorder.calls.size();
      const int itemsBefore = call.code == op_BuildContextualPopup ? GetMenuItemCount(menu_) : 0;
      gRun.index = index;
      gRun.operation = call.operation;
      gRun.pointer = call.pointer;
      gRun.record = call.layout ? call.layout->name : "";

      const short result = Op(call.operation, params);

      ::testing::AssertionResult ok = ::testing::AssertionSuccess();
      if (result != 0) ok = ::testing::AssertionFailure() << "result " << result;
      if (ok && outcome.centring) {
        const void* address = reinterpret_cast<PEvent*>(actual)->fOutParams;
        if (!next.centreAction) next.centreAction = address;
        reinterpret_cast<PEvent*>(expected)->fOutParams = const_cast<void*>(next.centreAction);
        ok = CheckCentreAction(address);
      }
      if (ok && call.pointer == Pointer::kRecord && std::memcmp(expected, actual, call.layout->size) != 0) {
        ok = SameBytes(*call.layout, expected, actual);
      }
      if (ok && outcome.notice) {
        ++notices;
        const std::vector<std::string> texts = NoticeTexts();
        if (texts != std::vector<std::string>{outcome.notice}) {
          ok = ::testing::AssertionFailure() << "expected the one notice \"" << outcome.notice << "\", got "
                                             << ::testing::PrintToString(texts);
        }
      } else if (ok && TheNoticeWatcher().Count() != 0) {
        // Notices of any thread, each with its thread.
        ok = ::testing::AssertionFailure() << "unexpected notices: " << ::testing::PrintToString(AllNotices());
      }
      if (ok && recorder.calls.size() - callbacksBefore != outcome.callbacks) {
        ok = ::testing::AssertionFailure() << recorder.calls.size() - callbacksBefore << " host callbacks, expected "
                                           << outcome.callbacks;
      }
      if (ok && outcome.menuItems) ok = CheckAppendedItems(itemsBefore);
      if (ok && call.code == op_BuildContextualPopup && !outcome.menuItems && GetMenuItemCount(menu_) != itemsBefore) {
        ok = ::testing::AssertionFailure() << "context menu changed";
      }
      model = next;
      if (ok) ok = CheckMenu(model);
      if (!ok) {
        FAIL() << "seed " << seed << " (SWEEP_SEED=" << seed << " repeats it), part " << part << ", call " << index
               << ": operation 0x" << std::hex << call.operation << std::dec << " (" << OperationName(call.code)
               << "), pointer " << kPointerNames[static_cast<int>(call.pointer)] << ", record "
               << (call.layout ? call.layout->name : "-") << "; model after: open " << model.open << ", tracking "
               << model.tracking << ", demonstrated " << model.demonstrated << ", clock " << clock
               << ", last request " << model.lastIdle << "\n"
               << ok.message();
      }
      recorder.calls.clear();
    }
    // A run that never reached a state proves nothing about it.
    for (int open = 0; open < 2; ++open) {
      for (int tracking = 0; tracking < 2; ++tracking) {
        EXPECT_GT(statesSeen[open][tracking], 0) << "open " << open << ", tracking " << tracking << "; seed " << seed;
      }
    }
    EXPECT_TRUE(model.demonstrated) << "seed " << seed << ", part " << part;
    std::printf("%ld notices\n", notices);
  }

  std::unique_ptr<GuardedRecord> records_[kLayoutCount];
  std::unique_ptr<GuardedRecord> probe_;
  PVOID handler_ = nullptr;
  HMENU menu_ = nullptr;
};

TEST_P(SweepTest, RandomOperationsMatchTheModel) {
  const unsigned long seed = SeedFromEnvironment();
  std::printf("sweep seed %lu, part %d, %ld calls\n", seed, GetParam(), kCallsPerPart);
  Sweep(seed, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Parts, SweepTest, ::testing::Range(0, kParts));

}  // namespace
