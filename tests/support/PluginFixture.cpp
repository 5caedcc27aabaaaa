/*
 * Gives each test a freshly loaded plug-in, passes operations to it and accounts for the notices
 * it shows. SetUp installs the recorder as host, zeroes the clock and loads; TearDown undoes this
 * in reverse. Reading notices also removes them from the process-wide watcher, so each step must
 * take its own before the next one checks for an exact list. The free functions after the fixture
 * build expected records, compare them and print values for failure messages.
 */
#include "PluginFixture.h"

#include <cstdio>
#include <ostream>

const char kLoadNotice[] = "DLLMain Called";
const char kCaption[] = "Telescope Controller";

namespace {

double gTestClock = 0.0;

}  // namespace

// ReadTestHost looks this function up in the executable by its undecorated name, hence extern "C"
// and the export; under another name the test clock would read 0.
extern "C" __declspec(dllexport) double __cdecl TestClockReading() { return gTestClock; }

void SetTestClock(double seconds) { gTestClock = seconds; }

NoticeWatcher& TheNoticeWatcher() {
  static NoticeWatcher watcher;
  return watcher;
}

std::string ProductPluginPath() { return BesideExecutable("..\\..\\plugin\\Telescope.plug"); }
std::string TestClockPluginPath() { return BesideExecutable("..\\..\\plugin\\TelescopeTestClock.plug"); }

void PluginTest::SetUp() {
  SetOmbrelHost(&recorder);
  SetTestClock(0.0);
  Load();
}

void PluginTest::TearDown() {
  // The plug-in goes while the recorder is still its host. The Take that follows is needed for
  // tests that unloaded by themselves, since Unload then returns without clearing anything.
  Unload();
  TheNoticeWatcher().Take();
  SetOmbrelHost(nullptr);
}

void PluginTest::Load(const std::string& path) {
  Unload();
  std::string error;
  // A failed ASSERT leaves only this function. From SetUp it also keeps the test body from
  // running, but a test that calls Load itself carries on.
  ASSERT_TRUE(plugin.Load(path, &error)) << error;
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts, std::vector<std::string>{kLoadNotice});
}

void PluginTest::Reload() { Load(plugin.path()); }

void PluginTest::Unload() {
  if (!plugin.loaded()) return;
  plugin.Unload();
  TheNoticeWatcher().Take();
}

short PluginTest::Op(unsigned long operation, void* params) {
  // A count rather than a flag: an operation started inside another brings it from 2 back to 1, so
  // the outer one still shows as running.
  ++recorder.operationDepth;
  const short result = plugin.Call(operation, params);
  --recorder.operationDepth;
  return result;
}

short PluginTest::Call(unsigned long operation, void* params) { return Op(operation, params); }

std::vector<Notice> PluginTest::Notices() {
  std::vector<Notice> notices;
  for (const Notice& notice : TheNoticeWatcher().Take()) {
    // Take has already emptied the watcher, so notices from other threads are dropped here and a
    // later AllNotices won't see them.
    if (notice.threadId == GetCurrentThreadId()) notices.push_back(notice);
  }
  return notices;
}

std::vector<std::string> PluginTest::NoticeTexts() {
  std::vector<std::string> texts;
  for (const Notice& notice : Notices()) texts.push_back(notice.text);
  return texts;
}

void PluginTest::Open() {
  EXPECT_EQ(Op(op_TelescopeOpen), 0);
  // The whole list is compared, so a notice left over from an earlier step fails this as surely as
  // a missing one.
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"Open the telescope connection here."});
}

void PluginTest::Close() {
  EXPECT_EQ(Op(op_TelescopeClose), 0);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"Close the telescope connection here."});
}

void PluginTest::ForEachClosedState(const std::function<void()>& check) {
  // Only the plug-in is renewed between the two passes; the recorder, the fake's windows and the
  // clock carry over, so a check must not count on finding them untouched.
  for (const bool openedBefore : {false, true}) {
    SCOPED_TRACE(openedBefore ? "after opening and closing" : "before the first open");
    Reload();
    if (openedBefore) {
      Open();
      Close();
    }
    check();
  }
}

FocusedWindow::FocusedWindow()
    : window_(CreateWindowExA(0, "STATIC", "host window", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr)) {}

bool FocusedWindow::Focus() {
  SetForegroundWindow(window_);
  SetFocus(window_);
  // Without the test of window_, a failed creation would pass as focused whenever the thread has
  // no focus, as both sides would be null.
  return window_ && GetFocus() == window_;
}

FocusedWindow::~FocusedWindow() {
  if (GetFocus() == window_) SetFocus(nullptr);
  // Windows lets only the creating thread destroy a window, so this object must end on the thread
  // that made it.
  DestroyWindow(window_);
}

PEvent HostIdleEvent() {
  PEvent event = Filled<PEvent>();
  event.fOutOperation = out_DoNothing;
  return event;
}

void WriteAcceptedReply(PInitialize& record) {
  record.fPluginAPI = 4;
  record.fSuccess = 1;
  record.fWantsMenuItem = 0;
  record.fWantsIdleTime = 1;
  record.fWantsWindow = 0;
  record.fLayer = 40000;
  record.fIsTelescopeController = 1;
  record.fWindowMenuItem[0] = 0;
  record.fAboutMenuItem[0] = 0;
  record.fOptionsMenuItem[0] = 0;
}

void WriteDrawnIndicator(PIndicator& record) {
  static const char kLabel[] = "Our Telescope";
  record.fDrawIndicator = 1;
  record.fIndicatorStyle = 0;
  record.fDoneDrawing = 1;
  record.fCentreRA = 0.0;
  record.fCentreDec = 0.0;
  record.fVertical = 0.0524;
  record.fHorizontal = 0.0;
  record.fRollAngle = 0.0;
  record.fString[0] = sizeof kLabel - 1;
  // Copies 14 bytes, the 13 characters and the zero, behind the length byte.
  std::memcpy(record.fString + 1, kLabel, sizeof kLabel);
}

::testing::AssertionResult SameBytes(const RecordLayout& layout, const void* expected, const void* actual) {
  const unsigned char* want = static_cast<const unsigned char*>(expected);
  const unsigned char* got = static_cast<const unsigned char*>(actual);
  // Every byte counts, including any that belong to no field, which are reported as "?". The first
  // difference ends the loop, but the message then lists all changed fields. Both images must be
  // at least layout.size bytes long.
  for (unsigned offset = 0; offset < layout.size; ++offset) {
    if (want[offset] == got[offset]) continue;
    const FieldDesc* field = FieldAt(layout, offset);
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    char bytes[40];
    std::snprintf(bytes, sizeof bytes, "expected 0x%02X, got 0x%02X", want[offset], got[offset]);
    failure << layout.name << " differs first at byte " << offset << " (" << (field ? field->name : "?")
            << "): " << bytes;
    for (const std::string& change : ChangedFields(layout, expected, actual)) failure << "\n  " << change;
    return failure;
  }
  return ::testing::AssertionSuccess();
}

std::ostream& operator<<(std::ostream& out, const MenuState& state) {
  // Without int() the unsigned chars would print as characters, so a 0 or 1 would be unreadable.
  return out << "{enabled " << int(state.enabled) << ", checked " << int(state.checked) << "}";
}

std::ostream& operator<<(std::ostream& out, const Notice& notice) {
  out << '"' << notice.text << "\" on thread " << notice.threadId;
  if (notice.threadId == GetCurrentThreadId()) out << " (this one)";
  return out;
}
