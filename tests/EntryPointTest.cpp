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
  EXPECT_EQ(notices[0].threadId, GetCurrentThreadId());

  plugin.Unload();
  notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, kLoadNotice);
  EXPECT_EQ(notices[0].threadId, GetCurrentThreadId());
}

TEST_F(EntryPointTest, ThreadStartAndEndEachShowANoticeOnThatThread) {
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, &threadId);
  ASSERT_NE(thread, nullptr);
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
    EXPECT_EQ(notice.owner, nullptr);
  }
}

}  // namespace
