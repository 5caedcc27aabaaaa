/*
 * Sends the plug-in its menu-status, initialisation and command operations and compares the
 * records and notices that come back with expected ones. Records are filled with a sentinel before
 * a call, so that a whole-record comparison also shows which bytes were left alone. Connection and
 * tracking state live in the loaded plug-in and carry over from one operation to the next, so the
 * order of steps within a test is part of what it checks. Reading the notices also empties them:
 * each check sees just those raised since the previous read.
 */
#include <array>
#include <climits>
#include <cmath>

#include "PluginFixture.h"

namespace {

using ConnectionTest = PluginTest;
using Menu = std::array<MenuState, 8>;

// The eight commands are consecutive, so a Menu index is the command's offset from here: index 5
// is 8205, track.
const long kFirstTelescopeCommand = 8200;

class MenuTest : public PluginTest {
 protected:
  // The fill is a parameter because a byte left alone can only be told from one written if its
  // earlier value is known; ClearsAStaleCheckMark passes 1 for that reason.
  PMenuStatus Status(long command, unsigned char fill = kSentinel) {
    PMenuStatus record = Filled<PMenuStatus>(fill);
    record.fMenuCommand = command;
    EXPECT_EQ(Op(op_MenuStatus, &record), 0);
    return record;
  }
  Menu States() {
    Menu menu;
    for (int i = 0; i < 8; ++i) {
      const PMenuStatus record = Status(kFirstTelescopeCommand + i);
      menu[i] = {record.fIsEnabled, record.fHasCheck};
    }
    return menu;
  }
};

// Commands 8200..8207: configure, time, location, open, close, track, slew, synch.
const MenuState E{1, 0}, D{0, 0}, EC{1, 1}, DC{0, 1};

// The stages share one load, each starting from the state the previous one left. Tracking survives
// a close: its item goes from EC to DC and is EC again after reopening. A track command while
// closed must not toggle it, or that stage would show D instead of DC. Slew, index 6, is disabled
// as long as tracking is on.
TEST_F(MenuTest, StatesFollowTheConnectionAndTracking) {
  const unsigned long kNothing = 0x1FF;
  struct Stage {
    const char* name;
    unsigned long operation;
    Menu expected;
  };
  const Stage stages[] = {
      {"after load", kNothing, {E, D, D, E, D, D, D, D}},
      {"after open", op_TelescopeOpen, {E, E, E, D, E, E, E, E}},
      {"after track", op_TelescopeTrack, {E, E, E, D, E, EC, D, E}},
      {"after close", op_TelescopeClose, {E, D, D, E, D, DC, D, D}},
      {"track while closed is dropped", op_TelescopeTrack, {E, D, D, E, D, DC, D, D}},
      {"after reopening", op_TelescopeOpen, {E, E, E, D, E, EC, D, E}},
      {"after tracking off", op_TelescopeTrack, {E, E, E, D, E, E, E, E}},
  };
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.name);
    if (stage.operation != kNothing) Op(stage.operation);
    // Open and close each raise a notice; it is taken here and dropped, since its text is checked
    // in EachCommandShowsItsNotice.
    NoticeTexts();
    EXPECT_EQ(States(), stage.expected);
  }
}

// For a command outside 8200..8207 the enabled byte must keep its fill, while the check byte is
// still cleared. For 8199 the expected record therefore has fHasCheck 0 and fIsEnabled at the
// sentinel. 20000 is the context menu's slew entry and counts as foreign here.
TEST_F(MenuTest, WritesOnlyTheEnabledAndCheckBytes) {
  Open();
  Track();
  const int kNotWritten = -1;
  struct Case {
    long command;
    int enabled;
  };
  // Open and tracking.
  const Case cases[] = {{8200, 1}, {8203, 0}, {8205, 1}, {8206, 0}, {8207, 1},
                        {8199, kNotWritten}, {8208, kNotWritten}, {0, kNotWritten}, {-1, kNotWritten},
                        {-8200, kNotWritten}, {LONG_MAX, kNotWritten}, {20000, kNotWritten}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const PMenuStatus after = Status(c.command);
    PMenuStatus expected = Filled<PMenuStatus>();
    expected.fMenuCommand = c.command;
    expected.fHasCheck = c.command == 8205 ? 1 : 0;
    if (c.enabled != kNotWritten) expected.fIsEnabled = static_cast<unsigned char>(c.enabled);
    EXPECT_TRUE(SameBytes(kPMenuStatusLayout, &expected, &after));
  }
}

// Both bytes start as 1, so a check mark that was merely left alone would show up as 1.
TEST_F(MenuTest, ClearsAStaleCheckMark) {
  const PMenuStatus configure = Status(8200, 1);
  EXPECT_EQ(configure.fIsEnabled, 1);
  EXPECT_EQ(configure.fHasCheck, 0);
}

// A refusal also returns status 0, so the plug-in's answer has to be read from the record.
PInitialize Exchange(PluginTest& test, long api) {
  PInitialize record = Filled<PInitialize>();
  record.fPluginAPI = api;
  EXPECT_EQ(test.Call(op_Initialize, &record), 0);
  return record;
}

// A refusal writes fSuccess and nothing else. The negative versions need a signed comparison:
// taken as unsigned, -1 would be a huge version and would be accepted.
TEST_F(ConnectionTest, InitialisationDeclinesVersionsBelowThree) {
  for (long api : {2L, 0L, -1L, LONG_MIN}) {
    SCOPED_TRACE(api);
    const PInitialize after = Exchange(*this, api);
    PInitialize expected = Filled<PInitialize>();
    expected.fPluginAPI = api;
    expected.fSuccess = 0;
    EXPECT_TRUE(SameBytes(kPInitializeLayout, &expected, &after));
  }
  EXPECT_TRUE(NoticeTexts().empty());
}

// 3 is the lowest version accepted and LONG_MAX shows that there is no upper limit. The expected
// reply is built without the version offered, so it must be the same for all four.
TEST_F(ConnectionTest, InitialisationAcceptsAsATelescopeControllerWantingIdleTime) {
  for (long api : {3L, 4L, 10L, LONG_MAX}) {
    SCOPED_TRACE(api);
    const PInitialize after = Exchange(*this, api);
    PInitialize expected = Filled<PInitialize>();
    WriteAcceptedReply(expected);
    EXPECT_TRUE(SameBytes(kPInitializeLayout, &expected, &after));
  }
  EXPECT_TRUE(NoticeTexts().empty());
}

TEST_F(ConnectionTest, RepeatedInitialisationKeepsTheConnectionState) {
  Open();
  Track();
  const PInitialize first = Exchange(*this, 4);
  const PInitialize second = Exchange(*this, 4);
  // Both records began with the same fill and version, so the second reply must repeat the first
  // byte for byte.
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
  PMenuStatus track = Filled<PMenuStatus>();
  track.fMenuCommand = 8205;
  Op(op_MenuStatus, &track);
  EXPECT_EQ(track.fIsEnabled, 1);
  EXPECT_EQ(track.fHasCheck, 1);
}

struct NoticeCase {
  const char* name;
  OperationT operation;
  const char* text;  // null: no notice
};

// The order matters: the cases run on one connection, so "open while open" and "close while
// closed" show that a repeated command still raises its notice, and the last case that configuring
// needs no connection.
TEST_F(ConnectionTest, EachCommandShowsItsNotice) {
  Open();
  const NoticeCase cases[] = {
      {"configure", op_TelescopeConfigure, "Place code for providing a settings dialog here."},
      {"time", op_TelescopeTime, "Update the telescope time here."},
      {"location", op_TelescopeLocation, "Update the telescope location here."},
      {"slew", op_TelescopeSlew, "Slew the telescope here."},
      {"synch", op_TelescopeSync, "Synch the telescoe here."},
      {"open while open", op_TelescopeOpen, "Open the telescope connection here."},
      {"track", op_TelescopeTrack, nullptr},
      {"close", op_TelescopeClose, "Close the telescope connection here."},
      {"close while closed", op_TelescopeClose, "Close the telescope connection here."},
      {"configure while closed", op_TelescopeConfigure, "Place code for providing a settings dialog here."},
  };
  // Large enough for every record that comes with these operations.
  unsigned char record[sizeof(PLocation)];
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled afresh for each case, so that a changed byte at the end of the loop points to this
    // operation.
    std::memset(record, kSentinel, sizeof record);
    EXPECT_EQ(Op(c.operation, record), 0);
    const std::vector<Notice> notices = Notices();
    if (!c.text) {
      EXPECT_TRUE(notices.empty());
      continue;
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, c.text);
    EXPECT_EQ(notices[0].caption, kCaption);
    EXPECT_TRUE(notices[0].topmost) << "system-modal";
    EXPECT_EQ(notices[0].buttons, 1);
    EXPECT_TRUE(notices[0].okButton);
    EXPECT_FALSE(notices[0].icon);
    // The box belongs to the calling thread, so the operation returns only after it has been
    // dismissed.
    EXPECT_EQ(notices[0].threadId, GetCurrentThreadId());
    for (unsigned char byte : record) ASSERT_EQ(byte, kSentinel) << "the record is only read";
  }
}

// The coordinates are not examined before the notice is shown, so even NAN and infinities must
// give one slew and one synch notice, in that order.
TEST_F(ConnectionTest, SlewAndSynchShowTheirNoticesWhateverTheCoordinates) {
  Open();
  const double values[] = {1.25, -0.5, 0.0, 1e300, -1e300, NAN, INFINITY};
  for (double value : values) {
    SCOPED_TRACE(value);
    PTelescopeTarget target = Filled<PTelescopeTarget>();
    target.fRightAscension = value;
    target.fDeclination = -value;
    Op(op_TelescopeSlew, &target);
    Op(op_TelescopeSync, &target);
    EXPECT_EQ(NoticeTexts(), (std::vector<std::string>{"Slew the telescope here.", "Synch the telescoe here."}));
  }
}

// While the box is on screen (the watcher sees it before dismissing it), the
// connection already has its new state.
TEST_F(ConnectionTest, OpenAndCloseChangeTheStateBeforeTheNotice) {
  std::vector<unsigned char> openEnabledDuringNotice;
  TheNoticeWatcher().SetOnNotice([&](const Notice&) {
    PMenuStatus status = Filled<PMenuStatus>();
    status.fMenuCommand = 8203;
    // Calls back into the plug-in while its box is still up. 8203 is the open command: disabled
    // (0) during the open notice, enabled (1) during the close notice, hence {0, 1}.
    plugin.Call(op_MenuStatus, &status);
    openEnabledDuringNotice.push_back(status.fIsEnabled);
  });
  Op(op_TelescopeOpen);
  Op(op_TelescopeClose);
  // The callback holds a reference to the local vector, so it must be removed before the test
  // returns.
  TheNoticeWatcher().SetOnNotice(nullptr);
  EXPECT_EQ(openEnabledDuringNotice, (std::vector<unsigned char>{0, 1}));
}

TEST_F(ConnectionTest, NoticeIsOwnedByTheWindowWithTheKeyboardFocus) {
  FocusedWindow focused;
  const HWND window = focused.handle();
  ASSERT_TRUE(focused.Focus());
  Op(op_TelescopeConfigure);
  std::vector<Notice> notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].owner, window);

  // With no focus window GetFocus returns null, and the box then has no owner.
  SetFocus(nullptr);
  Op(op_TelescopeConfigure);
  notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].owner, nullptr);
}

}  // namespace
