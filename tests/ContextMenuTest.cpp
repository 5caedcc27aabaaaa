// The telescope's entries in the host's context menu for a sky object: what is
// appended to a real menu, and what picking an entry does.
#include <ostream>

#include "PluginFixture.h"

namespace {

// Also written out as 100 in kHostItem below; the two must change together.
const UINT kHostItemCommand = 100;
const char kHostItemText[] = "Centre on object";

// One menu item as a person sees it: a separator, or text, command, enabled, checked.
std::string Describe(HMENU menu, int position) {
  // The text is fetched separately with GetMenuStringA, because fMask asks only for type, command
  // and state. A separator returns early, as it has no text to show.
  MENUITEMINFOA info = {};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE;
  if (!GetMenuItemInfoA(menu, position, TRUE, &info)) return "unreadable item";
  if (info.fType & MFT_SEPARATOR) return "separator";
  char text[256] = {};
  GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
  std::string description = "\"" + std::string(text) + "\" " + std::to_string(info.wID);
  description += (info.fState & (MFS_DISABLED | MFS_GRAYED)) ? " disabled" : " enabled";
  description += (info.fState & MFS_CHECKED) ? " checked" : " unchecked";
  return description;
}

std::vector<std::string> Items(HMENU menu) {
  std::vector<std::string> items;
  // GetMenuItemCount gives -1 for an invalid handle; the loop then does not run and the list is
  // empty.
  const int count = GetMenuItemCount(menu);
  for (int position = 0; position < count; ++position) items.push_back(Describe(menu, position));
  return items;
}

// This and the list below must match the output of Describe character for character, quotes and
// spaces included.
const std::string kHostItem = "\"" + std::string(kHostItemText) + "\" 100 enabled unchecked";
const std::vector<std::string> kTelescopeItems = {
    "separator", "\"Slew Telescope\" 20000 enabled unchecked", "\"Synch Telescope\" 20001 enabled unchecked"};

// A host's own item, then whatever the plug-in appends.
std::vector<std::string> HostItemThen(int telescopeBlocks) {
  // 0 blocks leave the host's item alone; 2 blocks give 1 + 2 * 3 = 7 entries.
  std::vector<std::string> items = {kHostItem};
  for (int block = 0; block < telescopeBlocks; ++block) {
    items.insert(items.end(), kTelescopeItems.begin(), kTelescopeItems.end());
  }
  return items;
}

// Gives each test a real popup menu with the host's item at position 0, so that appended entries
// start at position 1.
class ContextMenuTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    menu = CreatePopupMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(AppendMenuA(menu, MF_STRING, kHostItemCommand, kHostItemText));
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion, so the menu may still be null
    // here.
    if (menu) DestroyMenu(menu);
    PluginTest::TearDown();
  }

  PBuildContext BuildContext(unsigned char beingDeselected = 0) const {
    PBuildContext context = Filled<PBuildContext>();
    context.fObjectBeingDeselected = beingDeselected;
    context.fMenuHandle = menu;
    return context;
  }

  // Builds the menu and checks that the record, which is read-only, kept every byte.
  void Build(unsigned char beingDeselected = 0) {
    // An untouched copy is kept to compare with the record after the call.
    const PBuildContext before = BuildContext(beingDeselected);
    PBuildContext context = before;
    EXPECT_EQ(Op(op_BuildContextualPopup, &context), 0);
    EXPECT_TRUE(SameBytes(kPBuildContextLayout, &before, &context));
  }

  HMENU menu = nullptr;
};

// The object the menu was opened for, in a record otherwise full of the sentinel.
PDoContext PickedCommand(long command) {
  PDoContext context = Filled<PDoContext>();
  context.fObject.fRightAscension = 1.25;
  context.fObject.fDeclination = -0.5;
  context.fMenuCommand = command;
  return context;
}

// The menu outlives each pass, so everything behind the host's item is deleted before the next
// build; position 1 is deleted repeatedly because the later items move up. Both values of the flag
// must give the same entries.
TEST_F(ContextMenuTest, BuildingAppendsSeparatorSlewAndSynchAfterTheHostsItems) {
  const unsigned char deselected[] = {0, 1};
  Open();
  for (unsigned char beingDeselected : deselected) {
    SCOPED_TRACE("fObjectBeingDeselected " + std::to_string(beingDeselected));
    while (GetMenuItemCount(menu) > 1) DeleteMenu(menu, 1, MF_BYPOSITION);
    Build(beingDeselected);
    EXPECT_EQ(Items(menu), HostItemThen(1));
  }
  EXPECT_TRUE(NoticeTexts().empty());
}

// The plug-in does not look for entries it added earlier: a second build on the same menu appends
// a second separator, slew and synch.
TEST_F(ContextMenuTest, BuildingTwiceAppendsBothBlocks) {
  Open();
  Build();
  Build();
  EXPECT_EQ(Items(menu), HostItemThen(2));
}

// 19999 and 20002 lie just outside the two entries, and 8200 is a command of the telescope menu;
// these must do nothing yet still return 0. No menu is built first, so the command number alone
// decides.
TEST_F(ContextMenuTest, PickingAnEntryCarriesOutOnlyTheTelescopeCommands) {
  const struct {
    long command;
    std::vector<std::string> notices;
  } cases[] = {
      {20000, {"Slew the telescope here."}},
      {20001, {"Synch the telescoe here."}},
      {0, {}},
      {19999, {}},
      {20002, {}},
      {8200, {}},
  };
  Open();
  for (const auto& pick : cases) {
    SCOPED_TRACE("command " + std::to_string(pick.command));
    const PDoContext before = PickedCommand(pick.command);
    PDoContext context = before;
    EXPECT_EQ(Op(op_DoContextualPopup, &context), 0);
    EXPECT_EQ(NoticeTexts(), pick.notices);
    EXPECT_TRUE(SameBytes(kPDoContextLayout, &before, &context));
  }
}

// The entries are picked although the closed plug-in never offered them, so the pick itself must
// also check the connection. The menu is not reset between closed states: an entry appended in one
// of them would also fail the next.
TEST_F(ContextMenuTest, NothingHappensWhileTheConnectionIsClosed) {
  ForEachClosedState([&] {
    Build();
    EXPECT_EQ(Items(menu), HostItemThen(0));
    for (long command : {20000L, 20001L}) {
      PDoContext context = PickedCommand(command);
      EXPECT_EQ(Op(op_DoContextualPopup, &context), 0);
    }
    EXPECT_TRUE(NoticeTexts().empty());
  });
}

}  // namespace
