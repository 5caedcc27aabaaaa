// Load cycles: the host may load and unload the library many times in one process.
// Each load must start from the state just after loading (closed, not tracking, the
// demonstration still to come, no centring request yet) and leave nothing behind.
#include <vector>

#include "PluginFixture.h"
#include "ProcessCounts.h"

namespace {

const int kCycles = 100;
const size_t kDemonstrationCalls = 826;

// What loads have left behind in this process, as far as the host can count it:
// Wine answers 0 for GetGuiResources and GetProcessHandleCount, so handles come from
// the system's handle list, and bitmaps are the host's screenshots that still exist.
struct Leftovers {
  long handles;
  int windows;
  int screenshots;
};

// What the second count holds beyond the first, one line a kind; none when clean.
std::vector<std::string> Leaks(const Leftovers& before, const Leftovers& after) {
  std::vector<std::string> leaks;
  if (after.handles - before.handles > kFirstUseHandles) {
    leaks.push_back("handles " + std::to_string(before.handles) + " -> " + std::to_string(after.handles));
  }
  if (after.windows != before.windows) {
    leaks.push_back("windows " + std::to_string(before.windows) + " -> " + std::to_string(after.windows));
  }
  if (after.screenshots != before.screenshots) {
    leaks.push_back("screenshots still held " + std::to_string(before.screenshots) + " -> " +
                    std::to_string(after.screenshots));
  }
  return leaks;
}

Leftovers CountLeftovers(const FakeHost& fake) {
  Leftovers left = {CountOpenHandles(), CountProcessWindows(), 0};
  for (HBITMAP bitmap : fake.screenshots) left.screenshots += GetObjectType(bitmap) != 0;
  return left;
}

class LoadCycleTest : public PluginTest {
 protected:
  std::vector<MenuState> MenuStates() {
    std::vector<MenuState> states;
    for (long command = 8200; command <= 8207; ++command) {
      PMenuStatus status = Filled<PMenuStatus>();
      status.fMenuCommand = command;
      Op(op_MenuStatus, &status);
      states.push_back({status.fIsEnabled, status.fHasCheck});
    }
    return states;
  }
};

TEST_F(LoadCycleTest, EveryLoadStartsAfreshAndLeavesNothingBehind) {
  Unload();
  Notices();
  const std::vector<MenuState> atLoad = {{1, 0}, {0, 0}, {0, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  const std::vector<MenuState> openTracking = {{1, 0}, {1, 0}, {1, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 0}};
  const std::vector<std::string> loadNotice = {kLoadNotice};
  // Counted after the first cycle: Wine makes some of its own objects on first use
  // (the first window of a thread brings an input-method window).
  Leftovers before = {};

  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    std::string error;
    ASSERT_TRUE(plugin.Load(ProductPluginPath(), &error)) << error;
    ASSERT_EQ(NoticeTexts(), loadNotice);
    ASSERT_EQ(MenuStates(), atLoad);

    PInitialize init = Filled<PInitialize>();
    init.fPluginAPI = 4;
    ASSERT_EQ(Op(op_Initialize, &init), 0);
    EXPECT_EQ(init.fSuccess, 1);
    EXPECT_EQ(init.fWantsIdleTime, 1);
    EXPECT_EQ(init.fIsTelescopeController, 1);

    Open();
    Track();
    ASSERT_EQ(MenuStates(), openTracking);

    // The first idle call of every load runs the demonstration, and since the last
    // request is forgotten with the library, it asks for centring at once.
    recorder.calls.clear();
    PEvent event = Filled<PEvent>();
    event.fOutOperation = out_DoNothing;
    ASSERT_EQ(Op(op_Idle, &event), 0);
    EXPECT_EQ(recorder.calls.size(), kDemonstrationCalls);
    EXPECT_EQ(event.fOutOperation, out_CentrePoint);
    EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});

    PIndicator indicator = Filled<PIndicator>();
    ASSERT_EQ(Op(op_DrawIndicator, &indicator), 0);
    EXPECT_EQ(indicator.fDrawIndicator, 1);
    EXPECT_EQ(indicator.fVertical, 0.0524);

    // Closed, but still tracking: the next load must not inherit that.
    Close();
    plugin.Unload();
    ASSERT_EQ(NoticeTexts(), loadNotice) << "unload";
    if (HasFailure()) return;
    if (cycle == 0) before = CountLeftovers(fake);
  }
  ASSERT_GT(before.handles, 0) << "the system's handle list cannot be read";

  // Each demonstration took a screenshot; the plug-in must have freed every one, and
  // closed every handle and window it opened, notice boxes included.
  EXPECT_EQ(fake.screenshots.size(), static_cast<size_t>(kCycles));
  const Leftovers after = CountLeftovers(fake);
  EXPECT_EQ(after.screenshots, 0);
  EXPECT_EQ(Leaks(before, after), std::vector<std::string>{});
  std::printf("handles %ld -> %ld, windows %d -> %d, screenshots left %d of %zu\n", before.handles,
              after.handles, before.windows, after.windows, after.screenshots, fake.screenshots.size());
}

// The measures above can fail: a plug-in that leaks one of each per idle call.
TEST_F(LoadCycleTest, TheMeasuresSeeWhatALeakingPluginLeavesBehind) {
  Unload();
  const int cycles = kFirstUseHandles + 2;
  Leftovers before = {};
  // One cycle more, counted from the end of the first, as above.
  for (int cycle = 0; cycle <= cycles; ++cycle) {
    std::string error;
    ASSERT_TRUE(plugin.Load(BesideExecutable("..\\plugins\\Leaking.plug"), &error)) << error;
    PEvent event = HostIdleEvent();
    Op(op_Idle, &event);
    plugin.Unload();
    if (cycle == 0) before = CountLeftovers(fake);
  }
  // Each kind is seen on its own.
  const std::vector<std::string> leaks = Leaks(before, CountLeftovers(fake));
  ASSERT_EQ(leaks.size(), 2u) << ::testing::PrintToString(leaks);
  EXPECT_EQ(leaks[0].rfind("handles ", 0), 0u) << leaks[0];
  EXPECT_EQ(leaks[1], "screenshots still held 1 -> " + std::to_string(cycles + 1));
}

}  // namespace
