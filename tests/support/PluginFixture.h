// The test host: loads the real plug-in into this process (a module named
// ombrel.exe), answers its callbacks with a recording fake and watches its notices.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CallRecorder.h"
#include "FakeHost.h"
#include "NoticeWatcher.h"
#include "PluginModule.h"
#include "RecordFields.h"

// Started by main before the first load and stopped after the last unload.
NoticeWatcher& TheNoticeWatcher();

// The product plug-in and the test build with a settable clock, beside the tests.
std::string ProductPluginPath();
std::string TestClockPluginPath();

// The reading of the test build's ClockSec.
void SetTestClock(double seconds);

const unsigned char kSentinel = 0xA5;

// The notice texts, as the plug-in's string table holds them.
extern const char kLoadNotice[];
extern const char kCaption[];

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads a plug-in file (the product DLL unless told otherwise) and takes the load
  // notice, so that each case starts from the state just after loading.
  void Load(const std::string& path = ProductPluginPath());
  void Reload();
  void Unload();

  short Op(unsigned long operation, void* params = nullptr);
  // Texts of the notices shown on this, the host's, thread since the last call. A
  // thread that Wine starts inside the process brings DllMain notices of its own;
  // the cases that are about threads use Notices().
  std::vector<std::string> NoticeTexts();
  std::vector<Notice> Notices();
  // Every notice since the last call, from any thread.
  std::vector<Notice> AllNotices() { return TheNoticeWatcher().Take(); }

  void Open();            // op_TelescopeOpen, its notice taken
  void Close();           // op_TelescopeClose, its notice taken
  void Track() { Op(op_TelescopeTrack); }
  // Runs a check from a fresh load in each closed state: before the first open, and
  // after opening and closing again.
  void ForEachClosedState(const std::function<void()>& check);

 public:
  // Op, for helpers outside the fixture.
  short Call(unsigned long operation, void* params = nullptr);

 protected:

  FakeHost fake;
  CallRecorder recorder{&fake};
  PluginModule plugin;
};

// A top-level window of the host that takes the keyboard focus, so that notices have
// an owner to take. Other processes' boxes on the same display take the activation
// while this thread runs a modal loop, so Focus() it again just before each call.
class FocusedWindow {
 public:
  FocusedWindow();
  ~FocusedWindow();
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;
  HWND handle() const { return window_; }
  // True when the window now has the focus.
  bool Focus();

 private:
  HWND window_;
};

// A record filled with the sentinel.
template <typename Record>
Record Filled(unsigned char byte = kSentinel) {
  Record record;
  std::memset(&record, byte, sizeof record);
  return record;
}

// An idle record as a host prepares it: the sentinel, and no action asked for.
PEvent HostIdleEvent();

// What an accepted initialisation exchange writes over the host's record: a telescope
// controller of interface version 4 that wants idle time, on layer 40000, with no
// menu item and no window; everything else keeps the host's bytes.
void WriteAcceptedReply(PInitialize& record);

// What drawing the indicator writes over the host's record: the telescope at RA 0,
// Dec 0, 0.0524 rad high, labelled "Our Telescope" (length byte, 13 characters, one
// zero; the bytes behind stay the host's); everything else keeps the host's bytes.
void WriteDrawnIndicator(PIndicator& record);

// Compares two images of a record byte by byte and names the first differing field.
::testing::AssertionResult SameBytes(const RecordLayout& layout, const void* expected, const void* actual);

// Menu states of the eight telescope commands, as enabled/checked pairs.
struct MenuState {
  unsigned char enabled;
  unsigned char checked;
  bool operator==(const MenuState& other) const { return enabled == other.enabled && checked == other.checked; }
};
std::ostream& operator<<(std::ostream& out, const MenuState& state);

// A notice's text and the thread that showed it, for failure messages.
std::ostream& operator<<(std::ostream& out, const Notice& notice);
