// The settings dialog, driven from the notice watcher's thread as a person would
// fill it in; and the plug-in's entry point, which shows no box.
#include <array>
#include <fstream>
#include <mutex>
#include <sstream>

#include "MountResources.h"
#include "IndiTestHost.h"

namespace {

// Types into the settings dialog's own controls and compares what it shows, the message it gives
// on OK and the text of the settings file beside the copy. A test describes one visit to the
// dialog as a Filling. The fixture's Configure carries it out on the notice watcher's thread and
// writes what it saw into the same Filling, which the test checks once Configure has returned.
// Tests of other controls pass their own handler to IndiTest::Configure.
const int kFields[] = {IDC_INDI_HOST, IDC_INDI_PORT, IDC_INDI_DEVICE, IDC_INDI_FIELD};

struct Filling {
  // False leaves the controls as the dialog set them, for a test that only looks.
  bool fill = false;
  std::string values[4];
  bool pressOkFirst = false;  // and read the message before cancelling
  // False leaves the closing to the watcher's OK, which is how a filling gets saved.
  bool cancel = false;
  // What the dialog showed when it opened, and its message after OK.
  std::string shown[4];
  std::string message;
};

// A filling that types these four values.
Filling Typing(const std::array<std::string, 4>& values) {
  Filling filling;
  filling.fill = true;
  // The values go by position, in the order of kFields: host, port, device, field of view.
  for (int i = 0; i < 4; ++i) filling.values[i] = values[i];
  return filling;
}

// Configure here hides the base's method of that name, so a test with its own handler has to write
// IndiTest::Configure.
class SettingsTest : public IndiTest {
 protected:
  // Configure, the dialog filled in as the filling says.
  void Configure(Filling* filling) {
    // A failed assertion leaves only this method: the calling test goes on, with the filling's
    // results still empty.
    ASSERT_TRUE(IndiTest::Configure([filling](HWND dialog) {
      // Read before anything is typed, so that shown holds the dialog's values and not the test's.
      for (int i = 0; i < 4; ++i) filling->shown[i] = ItemText(dialog, kFields[i]);
      if (filling->fill) {
        for (int i = 0; i < 4; ++i) SetDlgItemTextA(dialog, kFields[i], filling->values[i].c_str());
      }
      if (filling->pressOkFirst) {
        // Sent, not posted: the call returns once the dialog has handled OK, so its message is
        // there for the next line.
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        filling->message = ItemText(dialog, IDC_INDI_ERROR);
      }
      if (filling->cancel) PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    })) << IniText();
  }
  // Reads the file afresh on each call; a file that cannot be opened gives an empty string.
  std::string IniText() {
    std::ifstream file(IniPath().c_str());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
};

TEST_F(SettingsTest, LoadingShowsNoBox) {
  LoadWith(IndiIni());
  plugin_.Unload();
  EXPECT_EQ(TheNoticeWatcher().Take().size(), 0u);
}

TEST_F(SettingsTest, OkSavesWhatCancelDoesNotAndTheDialogShowsWhatIsSaved) {
  IndiIni ini;
  // Set because 0 would stand for the harness's port, and the dialog is expected to show 7624.
  ini.port = 7624;
  LoadWith(ini);
  Filling first = Typing({"mount.example", "7625", "LX200 Mount", "1.5"});
  Configure(&first);
  EXPECT_EQ(first.shown[0], "127.0.0.1");
  EXPECT_EQ(first.shown[1], "7624");
  EXPECT_EQ(first.shown[2], "Telescope Simulator");

  Filling changedThenCancelled = Typing({"other.example", "1", "Other", "2"});
  changedThenCancelled.cancel = true;
  Configure(&changedThenCancelled);
  EXPECT_EQ(changedThenCancelled.shown[0], "mount.example");
  EXPECT_EQ(changedThenCancelled.shown[1], "7625");
  EXPECT_EQ(changedThenCancelled.shown[2], "LX200 Mount");
  // Typed as 1.5, it comes back with six decimals.
  EXPECT_EQ(changedThenCancelled.shown[3], "1.500000");

  plugin_.Unload();
  // Read after the cancelled dialog, so the first values found here also show that Cancel wrote
  // nothing over them.
  const std::string ini2 = IniText();
  for (const char* line : {"Host=mount.example", "Port=7625", "Device=LX200 Mount", "FieldOfViewDegrees=1.500000"}) {
    EXPECT_NE(ini2.find(line), std::string::npos) << ini2 << " lacks " << line;
  }
}

TEST_F(SettingsTest, EachBadValueIsRefusedWithAMessageAndNothingSaved) {
  struct Case {
    const char* name;
    const char* values[4];
    const char* message;
  };
  // One value is bad in each case. The empty device is not: it stands for the server's first
  // telescope. The numbers sit at the edges, such as 65536, one past the highest port.
  const Case cases[] = {
      {"empty host", {"", "7624", "", "1"}, "host is empty"},
      {"host with a space", {"a b", "7624", "", "1"}, "host holds"},
      {"port 0", {"localhost", "0", "", "1"}, "port"},
      {"port 65536", {"localhost", "65536", "", "1"}, "port"},
      {"port not a number", {"localhost", "76x", "", "1"}, "port"},
      {"field 0", {"localhost", "7624", "", "0"}, "field of view"},
      {"field 180", {"localhost", "7624", "", "180"}, "field of view"},
      {"field negative", {"localhost", "7624", "", "-2"}, "field of view"},
      {"field not a number", {"localhost", "7624", "", "wide"}, "field of view"},
  };
  LoadWith(IndiIni());
  // One text serves for all the cases, so anything a refused OK wrote would show.
  const std::string before = IniText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Filling filling = Typing({c.values[0], c.values[1], c.values[2], c.values[3]});
    // Both flags are needed: the refused OK leaves the dialog open with its message, and Cancel
    // then closes it.
    filling.pressOkFirst = true;
    filling.cancel = true;
    Configure(&filling);
    EXPECT_NE(filling.message.find(c.message), std::string::npos) << filling.message;
    EXPECT_EQ(IniText(), before);
  }
}

}  // namespace

namespace {

TEST_F(SettingsTest, AFileThatCannotBeWrittenIsSaidSo) {
  LoadWith(IndiIni());
  // A folder where the file should be: no write reaches it, whoever runs the test.
  ASSERT_TRUE(DeleteFileA(IniPath().c_str()));
  ASSERT_TRUE(CreateDirectoryA(IniPath().c_str(), nullptr));
  // The empty field of view is not what gets refused here: the message expected is about writing
  // the file.
  Filling filling = Typing({"mount.example", "7625", "", ""});
  filling.pressOkFirst = true;
  filling.cancel = true;
  Configure(&filling);
  // Windows removes only an empty directory, so success shows that nothing was put inside.
  EXPECT_TRUE(RemoveDirectoryA(IniPath().c_str()));  // still empty
  EXPECT_NE(filling.message.find("cannot be written"), std::string::npos) << filling.message;
}

TEST_F(SettingsTest, ABadSavedValueIsReadAsItsDefaultAndTheOthersKept) {
  IndiIni ini;
  ini.host = "mount.example";
  ini.port = 99999;  // out of range
  ini.device = "LX200 Mount";
  ini.field = "wide";
  LoadWith(ini);
  Filling look;
  look.cancel = true;
  Configure(&look);
  EXPECT_EQ(look.shown[0], "mount.example");
  EXPECT_EQ(look.shown[1], "7624");
  EXPECT_EQ(look.shown[2], "LX200 Mount");
  EXPECT_EQ(look.shown[3], "3.002299");  // 0.0524 rad, the default
}

// The horizon limit and Open's two choices: a bad limit refused, the rest saved, shown
// again, and the site kept from Set Location left as it was.
TEST_F(SettingsTest, TheHorizonLimitAndOpensChoicesAreSavedAndABadLimitRefused) {
  IndiIni ini;
  // No horizon limit is given, so the dialog's first 0.0 is the default.
  ini.mount = "SiteLatitudeDegrees=51.5\nSiteLongitudeDegrees=0\n";
  LoadWith(ini);
  std::string refusal, shownLimit;
  bool shownPanel = false;
  // The handler does not cancel, so the watcher's OK saves the last values set.
  ASSERT_TRUE(IndiTest::Configure([&](HWND dialog) {
    shownLimit = ItemText(dialog, IDC_MOUNT_HORIZON);
    shownPanel = IsDlgButtonChecked(dialog, IDC_MOUNT_SHOW_PANEL) == BST_CHECKED;
    // Not a number, then one degree past each end of the range -30 to 89.
    for (const char* bad : {"high", "90", "-31"}) {
      SetDlgItemTextA(dialog, IDC_MOUNT_HORIZON, bad);
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      // The bar closes each message, so a bad limit that brought none would leave a bare bar and
      // fail the comparison.
      refusal += ItemText(dialog, IDC_INDI_ERROR) + "|";
    }
    SetDlgItemTextA(dialog, IDC_MOUNT_HORIZON, "12.5");
    CheckDlgButton(dialog, IDC_MOUNT_SHOW_PANEL, BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_MOUNT_SEND_CLOCK, BST_UNCHECKED);
  }));
  EXPECT_EQ(shownLimit, "0.0");
  EXPECT_TRUE(shownPanel);
  const std::string message = "The horizon limit must be a number of degrees from -30 to 89.";
  EXPECT_EQ(refusal, message + "|" + message + "|" + message + "|");
  const std::string saved = IniText();
  for (const char* line : {"HorizonLimitDegrees=12.5", "ShowPanelOnOpen=0", "SendClockAndSiteOnOpen=0",
                           "SiteLatitudeDegrees=51.5"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << saved << " lacks " << line;
  }
  // The plug-in has stayed loaded, so this checks a reopened dialog, not a fresh load.
  ASSERT_TRUE(IndiTest::Configure([&](HWND dialog) {
    shownLimit = ItemText(dialog, IDC_MOUNT_HORIZON);
    shownPanel = IsDlgButtonChecked(dialog, IDC_MOUNT_SHOW_PANEL) == BST_CHECKED;
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }));
  EXPECT_EQ(shownLimit, "12.5");
  EXPECT_FALSE(shownPanel);
}

}  // namespace
