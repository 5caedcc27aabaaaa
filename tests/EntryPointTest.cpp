/*
 * Checks the message boxes the plug-in shows on load, unload, thread start and thread end, then
 * the notice watcher whose readings those checks rest on, and last the library's string table and
 * version resource. The fixture has the plug-in loaded before a test begins, so tests of loading
 * unload it first and load it again themselves. Notices are taken as they are read, so a second
 * reading holds just what came after the first. The watcher tests use no plug-in and raise boxes
 * of their own.
 */
#include "PluginFixture.h"

namespace {

DWORD WINAPI DoNothing(void*) { return 0; }

using EntryPointTest = PluginTest;

TEST_F(EntryPointTest, LoadAndUnloadEachShowOneNotice) {
  // SetUp has taken the load notice; check its whole form on a fresh load.
  Unload();
  std::string error;
  ASSERT_TRUE(plugin.Load(ProductPluginPath(), &error)) << error;
  std::vector<Notice> notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, kLoadNotice);
  EXPECT_EQ(notices[0].caption, kCaption);
  EXPECT_EQ(notices[0].owner, nullptr);
  EXPECT_TRUE(notices[0].topmost);
  EXPECT_EQ(notices[0].buttons, 1);
  EXPECT_TRUE(notices[0].okButton);
  EXPECT_FALSE(notices[0].icon);
  // The loader runs a library's entry point on the thread that loads or frees it, so the box
  // belongs to this thread.
  EXPECT_EQ(notices[0].threadId, GetCurrentThreadId());

  plugin.Unload();
  notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, kLoadNotice);
  EXPECT_EQ(notices[0].threadId, GetCurrentThreadId());
}

TEST_F(EntryPointTest, LoadAndUnloadNoticesAreOwnedByTheWindowWithTheKeyboardFocus) {
  Unload();
  FocusedWindow focused;
  ASSERT_TRUE(focused.Focus());
  std::string error;
  ASSERT_TRUE(plugin.Load(ProductPluginPath(), &error)) << error;
  std::vector<Notice> notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].owner, focused.handle()) << "load";
  // A message box takes the focus while it is up, so the focus is set again before the unload.
  ASSERT_TRUE(focused.Focus());
  plugin.Unload();
  notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].owner, focused.handle()) << "unload";
}

TEST_F(EntryPointTest, ThreadStartAndEndEachShowANoticeOnThatThread) {
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, &threadId);
  ASSERT_NE(thread, nullptr);
  // The detach call is made on the ending thread before its handle is signalled, so both boxes
  // have been answered once this wait succeeds.
  ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  std::vector<Notice> notices;
  for (const Notice& notice : AllNotices()) {
    if (notice.threadId == threadId) notices.push_back(notice);
  }
  // Attach and detach.
  ASSERT_EQ(notices.size(), 2u);
  for (const Notice& notice : notices) {
    EXPECT_EQ(notice.text, kLoadNotice);
    EXPECT_EQ(notice.caption, kCaption);
    // The new thread has no window, hence no focus window to own the box.
    EXPECT_EQ(notice.owner, nullptr);
  }
}

}  // namespace

namespace {

// The watcher's readings are what the notice checks rest on: it must tell the
// plug-in's style from others.
TEST(NoticeWatcherReadings, TellBoxStylesApart) {
  struct Case {
    UINT style;
    int buttons;
    bool icon;
    bool topmost;
  };
  // MB_OK is zero, so MB_SYSTEMMODAL alone still gives one OK button and differs from the second
  // row only in being topmost.
  const Case cases[] = {
      {MB_SYSTEMMODAL, 1, false, true},
      {MB_OK, 1, false, false},
      {MB_OKCANCEL | MB_ICONWARNING, 2, true, false},
      {MB_YESNOCANCEL | MB_ICONINFORMATION | MB_SYSTEMMODAL, 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    TheNoticeWatcher().Take();
    // This call blocks until the box is closed, so the loop goes on only once the box has been
    // answered.
    MessageBoxA(nullptr, "probe text", "probe caption", c.style);
    const std::vector<Notice> notices = TheNoticeWatcher().Take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "probe text");
    EXPECT_EQ(notices[0].caption, "probe caption");
    EXPECT_EQ(notices[0].buttons, c.buttons);
    EXPECT_EQ(notices[0].icon, c.icon);
    EXPECT_EQ(notices[0].topmost, c.topmost);
  }
}

// Takes this thread's messages for a while, or until the watcher has a notice.
bool PumpUntilNotice(DWORD milliseconds) {
  // The unsigned difference stays right when the tick count wraps to zero.
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < milliseconds) {
    if (TheNoticeWatcher().Count() > 0) return true;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    Sleep(1);
  }
  // Catches a notice that arrived during the last round's sleep.
  return TheNoticeWatcher().Count() > 0;
}

// A box made hidden and kept so past the time boxes take to come up is looked at
// less often, but still answered soon after it is shown, and never while hidden.
TEST(NoticeWatcherReadings, ABoxKeptHiddenIsAnsweredOnceShown) {
  TheNoticeWatcher().Take();
  // #32770 is the system's dialog class, which message boxes share; without WS_VISIBLE the window
  // starts hidden.
  HWND box = CreateWindowExA(0, "#32770", "late caption", WS_POPUP | WS_CAPTION, 100, 100, 300, 120, nullptr,
                             nullptr, nullptr, nullptr);
  ASSERT_NE(box, nullptr);
  CreateWindowExA(0, "STATIC", "shown late", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20, box,
                  reinterpret_cast<HMENU>(0xFFFF), nullptr, nullptr);
  CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 10, 40, 80, 24, box,
                  reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
  // This thread owns the box, so messages posted to it are handled only while this loop pumps.
  EXPECT_FALSE(PumpUntilNotice(2300)) << "answered while hidden";
  ShowWindow(box, SW_SHOWNOACTIVATE);
  const DWORD shown = GetTickCount();
  EXPECT_TRUE(PumpUntilNotice(3000));
  EXPECT_LT(GetTickCount() - shown, 1000u);
  const std::vector<Notice> notices = TheNoticeWatcher().Take();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "shown late");
  EXPECT_EQ(notices[0].caption, "late caption");
  EXPECT_EQ(notices[0].buttons, 1);
  DestroyWindow(box);
}

}  // namespace

namespace {

using ResourceTest = PluginTest;

TEST_F(ResourceTest, StringTableIsUSEnglishAndTheLibraryHasAVersion) {
  // Strings 500 to 506 live in string-table blocks 32 (496-511).
  const WORD usEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  // Strings are stored in blocks of 16: 500 / 16 + 1 and 506 / 16 + 1 both give 32, so one lookup
  // covers the range.
  EXPECT_NE(FindResourceExA(plugin.handle(), RT_STRING, MAKEINTRESOURCEA(500 / 16 + 1), usEnglish), nullptr);
  char text[256];
  for (UINT id = 500; id <= 506; ++id) {
    SCOPED_TRACE(id);
    EXPECT_GT(LoadStringA(plugin.handle(), id, text, sizeof text), 0);
  }
  // 507 and 499 fall in the same block as the others, so a zero length here means an empty slot,
  // not an absent block.
  EXPECT_EQ(LoadStringA(plugin.handle(), 507, text, sizeof text), 0);
  EXPECT_EQ(LoadStringA(plugin.handle(), 499, text, sizeof text), 0);
  EXPECT_GT(GetFileVersionInfoSizeA(plugin.path().c_str(), nullptr), 0u);
}

}  // namespace
