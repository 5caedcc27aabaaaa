// Load cycles: the host may load and unload the library many times in one process.
// Each load must start from the state just after loading (closed, not tracking, the
// demonstration still to come, no centring request yet) and leave nothing behind.
#include "PluginFixture.h"
#include "ProcessCounts.h"

namespace {

const int kCycles = 100;
const size_t kDemonstrationCalls = 826;

struct GuiCounts {
  DWORD gdi;
  DWORD user;
};

GuiCounts CountGuiObjects() {
  return {GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)};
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
  const GuiCounts guiBefore = CountGuiObjects();
  const int windowsBefore = CountProcessWindows();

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
  }

  // Each demonstration took a screenshot; the plug-in must have freed every one.
  EXPECT_EQ(fake.screenshots.size(), static_cast<size_t>(kCycles));
  int screenshotsLeft = 0;
  for (HBITMAP bitmap : fake.screenshots) screenshotsLeft += GetObjectType(bitmap) != 0;
  EXPECT_EQ(screenshotsLeft, 0);
  // Every notice box is gone again.
  EXPECT_EQ(CountProcessWindows(), windowsBefore);
  // Wine answers 0 for both counts, so there the two checks above carry the weight.
  const GuiCounts guiAfter = CountGuiObjects();
  EXPECT_EQ(guiAfter.gdi, guiBefore.gdi);
  EXPECT_EQ(guiAfter.user, guiBefore.user);
  std::printf("GDI objects %lu -> %lu, USER objects %lu -> %lu, windows %d -> %d\n", guiBefore.gdi,
              guiAfter.gdi, guiBefore.user, guiAfter.user, windowsBefore, CountProcessWindows());
}

}  // namespace
