// The settings dialog, driven from the notice watcher's thread as a person would
// fill it in; and the plug-in's entry point, which shows no box.
#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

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

class SettingsTest : public IndiTest {
 protected:
  // Configure, the dialog filled in as the filling says.
  void Configure(Filling* filling) {
    ASSERT_TRUE(IndiTest::Configure([filling](HWND dialog) {
      for (int i = 0; i < 4; ++i) filling->shown[i] = ItemText(dialog, kFields[i]);
      if (filling->fill) {
        for (int i = 0; i < 4; ++i) SetWindowTextA(DialogItem(dialog, kFields[i]), filling->values[i].c_str());
      }
      if (filling->pressOkFirst) {
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        filling->message = ItemText(dialog, IDC_INDI_ERROR);
      }
      // An OK refused leaves the dialog open with its message: cancelled, the case
      // fails on what it expected rather than waiting out its time.
      if (filling->cancel || !filling->message.empty()) {
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      }
    })) << IniText();
  }
  // The user's settings file, where the dialog saves.
  std::string UserIniText() { return ReadText(UserIniPath()); }
  std::string IniText() { return ReadText(IniPath()); }
};

// A device name that looks like a section, holds brackets or quotes, or ends in
// blanks is saved so that it reads back whole, and the next key is still read.
TEST_F(SettingsTest, ADeviceNameOfBracketsQuotesOrBlanksIsSavedAndReadBackWhole) {
  for (const char* name : {"[Mount]", "Mount [east] #2]", "\"Quoted Mount\"", " Padded Mount "}) {
    SCOPED_TRACE(name);
    IndiIni ini;
    ini.port = 7624;
    LoadWith(ini);
    Filling typed = Typing({"mount.example", "7625", name, "1.5"});
    Configure(&typed);
    plugin_.Unload();
    LoadCopy();
    Filling look;
    look.cancel = true;
    Configure(&look);
    EXPECT_EQ(look.shown[2], name) << UserIniText();
    EXPECT_EQ(look.shown[3], "1.500000") << UserIniText();
    plugin_.Unload();
    DeleteFileW(FilePath(UserIniPath()).c_str());
  }
}

TEST_F(SettingsTest, LoadingShowsNoBox) {
  LoadWith(IndiIni());
  plugin_.Unload();
  EXPECT_EQ(TheNoticeWatcher().Take().size(), 0u);
}

TEST_F(SettingsTest, OkSavesWhatCancelDoesNotAndTheDialogShowsWhatIsSaved) {
  IndiIni ini;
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
  EXPECT_EQ(changedThenCancelled.shown[3], "1.500000");

  plugin_.Unload();
  const std::string ini2 = UserIniText();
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
  const std::string before = UserIniText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Filling filling = Typing({c.values[0], c.values[1], c.values[2], c.values[3]});
    filling.pressOkFirst = true;
    filling.cancel = true;
    Configure(&filling);
    EXPECT_NE(filling.message.find(c.message), std::string::npos) << filling.message;
    EXPECT_EQ(UserIniText(), before);
  }
}

}  // namespace

namespace {

TEST_F(SettingsTest, AFileThatCannotBeWrittenIsSaidSoWithItsPlace) {
  LoadWith(IndiIni());
  // A folder where the user's file should be: no write reaches it, whoever runs the test.
  const std::string productFolder = UserIniPath().substr(0, UserIniPath().rfind('\\'));
  CreateDirectoryA(productFolder.c_str(), nullptr);
  ASSERT_TRUE(CreateDirectoryA(UserIniPath().c_str(), nullptr));
  Filling filling = Typing({"mount.example", "7625", "", ""});
  filling.pressOkFirst = true;
  filling.cancel = true;
  Configure(&filling);
  EXPECT_TRUE(RemoveDirectoryA(UserIniPath().c_str()));  // still empty
  EXPECT_NE(filling.message.find("Telescope Controller\\" + name_ + ".ini"), std::string::npos) << filling.message;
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
  EXPECT_EQ(look.shown[3], "3.00");  // 0.0524 rad, the default, rounded
}

// Where the settings are and which wins: the user's file in %APPDATA% over the
// installer's defaults beside the plug-in, key by key; the dialog writes only the
// user's file, and only the keys the user changed.
TEST_F(SettingsTest, TheUsersFileOverridesTheDefaultsKeyByKeyAndOnlyChangesAreSaved) {
  IndiIni defaults;
  defaults.host = "defaults.example";
  defaults.port = 7625;
  defaults.device = "Mount A";
  defaults.field = "1.5";
  WriteCopy(defaults);
  const std::string productFolder = UserIniPath().substr(0, UserIniPath().rfind('\\'));
  CreateDirectoryA(productFolder.c_str(), nullptr);
  ASSERT_TRUE(WriteText(UserIniPath(), "[Server]\nPort=7700\n"));
  LoadCopy();
  const std::string installed = IniText();

  Filling device = Typing({"defaults.example", "7700", "Mount B", "1.500000"});
  Configure(&device);
  EXPECT_EQ(device.shown[0], "defaults.example");
  EXPECT_EQ(device.shown[1], "7700");
  EXPECT_EQ(device.shown[2], "Mount A");
  EXPECT_EQ(device.shown[3], "1.500000");
  std::string user = UserIniText();
  EXPECT_NE(user.find("Port=7700"), std::string::npos) << user;
  EXPECT_NE(user.find("Device=Mount B"), std::string::npos) << user;
  for (const char* key : {"Host=", "FieldOfViewDegrees=", "Protocol="}) EXPECT_EQ(user.find(key), std::string::npos) << user;

  // An emptied field is saved empty: automatic, over the installer's 1.5 degrees.
  Filling automatic = Typing({"defaults.example", "7700", "Mount B", ""});
  Configure(&automatic);
  Filling look;
  look.cancel = true;
  Configure(&look);
  EXPECT_EQ(look.shown[2], "Mount B");
  EXPECT_EQ(look.shown[3], "3.00");  // the mount's (here the default), no longer the installer's
  EXPECT_NE(UserIniText().find("FieldOfViewDegrees="), std::string::npos) << UserIniText();
  EXPECT_EQ(IniText(), installed);  // never written
}

// OK without a change writes nothing: an automatic field of view, shown as the
// mount's, stays automatic, rather than being saved as that figure.
TEST_F(SettingsTest, OkWithoutAChangeSavesNothing) {
  LoadWith(IndiIni());
  const std::string installed = IniText();
  Filling untouched;
  untouched.pressOkFirst = true;
  Configure(&untouched);
  EXPECT_EQ(untouched.shown[3], "3.00");
  EXPECT_EQ(untouched.message, "");
  EXPECT_EQ(GetFileAttributesA(UserIniPath().c_str()), INVALID_FILE_ATTRIBUTES) << UserIniText();
  EXPECT_EQ(IniText(), installed);
}

// The plug-in's folder where nothing can be written (a "<name>.ini" that is a folder
// fails every write beside the plug-in, as a read-only folder does, whoever runs the
// test), a folder name outside the ANSI code page, and a path longer than MAX_PATH,
// the plug-in's and the user's application data folder's, under Windows' path limit
// (which IndiTest holds every copy to): the defaults beside the plug-in are read, and a
// change is saved in the user's file.
TEST_F(SettingsTest, SettingsWorkFromAReadOnlyANonAnsiAndALongFolder) {
  struct Case {
    const char* name;
    std::string inside;
    bool writable;
  };
  const Case cases[] = {
      {"read-only", "read-only", false},
      {"non-ANSI", "\xD0\x97\xD0\xB2\xD1\x91\xD0\xB7\xD0\xB4\xD1\x8B \xC3\xA9", true},
      {"long", std::string(100, 'p') + "\\" + std::string(100, 'q') + "\\" + std::string(80, 'r'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveInto(c.inside);
    if (c.writable) {
      IndiIni defaults;
      defaults.host = "defaults.example";
      WriteCopy(defaults);
    } else {
      ASSERT_TRUE(Copy());
      ASSERT_TRUE(CreateDirectoryW(FilePath(IniPath()).c_str(), nullptr));
    }
    if (c.inside.size() > 200) {
      EXPECT_GT(CopyPath().size(), static_cast<size_t>(MAX_PATH));
      roaming_ = folder_ + "\\Roaming";
      ASSERT_TRUE(CreateDirectoryW(FilePath(roaming_).c_str(), nullptr));
      folders_.push_back(roaming_);
    }
    LoadCopy();
    Filling filling = Typing({"typed.example", "7624", "", ""});
    filling.pressOkFirst = true;
    Configure(&filling);
    EXPECT_EQ(filling.shown[0], c.writable ? "defaults.example" : "localhost");
    EXPECT_EQ(filling.message, "");
    EXPECT_NE(UserIniText().find("Host=typed.example"), std::string::npos) << UserIniText();
    Filling look;
    look.cancel = true;
    Configure(&look);
    EXPECT_EQ(look.shown[0], "typed.example");
    plugin_.Unload();
    if (!c.writable) {
      EXPECT_TRUE(RemoveDirectoryW(FilePath(IniPath()).c_str()));
    }
    DeleteFileW(FilePath(UserIniPath()).c_str());
  }
}

// The horizon limit, Open's two choices and the nudges' reversal: a bad limit refused,
// the rest saved, shown again, and the site kept from Set Location left as it was. Each
// axis's reversal is its own: east-west on, north-south left off and so not saved.
TEST_F(SettingsTest, TheHorizonLimitAndOpensChoicesAreSavedAndABadLimitRefused) {
  IndiIni ini;
  ini.mount = "SiteLatitudeDegrees=51.5\nSiteLongitudeDegrees=0\n";
  LoadWith(ini);
  std::string refusal, shownLimit;
  bool shownPanel = false;
  // East-west, north-south, as the dialog shows them.
  const auto reversed = [](HWND dialog) {
    return std::string(IsDlgButtonChecked(dialog, IDC_MOUNT_REVERSE_EW) == BST_CHECKED ? "EW" : "-") +
           (IsDlgButtonChecked(dialog, IDC_MOUNT_REVERSE_NS) == BST_CHECKED ? "NS" : "-");
  };
  std::string shownReversed;
  ASSERT_TRUE(IndiTest::Configure([&](HWND dialog) {
    shownLimit = ItemText(dialog, IDC_MOUNT_HORIZON);
    shownPanel = IsDlgButtonChecked(dialog, IDC_MOUNT_SHOW_PANEL) == BST_CHECKED;
    shownReversed = reversed(dialog);
    for (const char* bad : {"high", "90", "-31"}) {
      SetWindowTextA(DialogItem(dialog, IDC_MOUNT_HORIZON), bad);
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      refusal += ItemText(dialog, IDC_INDI_ERROR) + "|";
    }
    SetWindowTextA(DialogItem(dialog, IDC_MOUNT_HORIZON), "12.5");
    CheckDlgButton(dialog, IDC_MOUNT_SHOW_PANEL, BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_MOUNT_SEND_CLOCK, BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_MOUNT_REVERSE_EW, BST_CHECKED);
  }));
  EXPECT_EQ(shownLimit, "0.0");
  EXPECT_TRUE(shownPanel);
  EXPECT_EQ(shownReversed, "--");
  const std::string message = "The horizon limit must be a number of degrees from -30 to 89.";
  EXPECT_EQ(refusal, message + "|" + message + "|" + message + "|");
  const std::string saved = UserIniText();
  for (const char* line : {"HorizonLimitDegrees=12.5", "ShowPanelOnOpen=0", "SendClockAndSiteOnOpen=0", "ReverseEastWest=1"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << saved << " lacks " << line;
  }
  EXPECT_EQ(saved.find("ReverseNorthSouth"), std::string::npos) << saved;
  EXPECT_NE(IniText().find("SiteLatitudeDegrees=51.5"), std::string::npos) << IniText();  // the defaults as they were
  ASSERT_TRUE(IndiTest::Configure([&](HWND dialog) {
    shownLimit = ItemText(dialog, IDC_MOUNT_HORIZON);
    shownPanel = IsDlgButtonChecked(dialog, IDC_MOUNT_SHOW_PANEL) == BST_CHECKED;
    shownReversed = reversed(dialog);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }));
  EXPECT_EQ(shownLimit, "12.5");
  EXPECT_FALSE(shownPanel);
  EXPECT_EQ(shownReversed, "EW-");
}

BOOL CALLBACK AddChild(HWND inChild, LPARAM ioList) {
  reinterpret_cast<std::vector<HWND>*>(ioList)->push_back(inChild);
  return TRUE;
}

// Every label and check box of the dialog shows its whole text: its text, in the
// dialog's font, fits in its control, at the test screen's scale.
TEST_F(SettingsTest, EveryLabelOfTheDialogShowsItsWholeText) {
  LoadWith(IndiIni());
  std::vector<std::string> clipped;
  int measured = 0;
  ASSERT_TRUE(IndiTest::Configure([&](HWND dialog) {
    std::vector<HWND> controls;
    EnumChildWindows(dialog, AddChild, reinterpret_cast<LPARAM>(&controls));
    for (HWND control : controls) {
      wchar_t kind[32] = {}, text[256] = {};
      GetClassNameW(control, kind, 32);
      const LONG style = GetWindowLongW(control, GWL_STYLE);
      const bool label = lstrcmpiW(kind, L"Static") == 0 && (style & SS_TYPEMASK) == SS_LEFT;
      const bool box = lstrcmpiW(kind, L"Button") == 0 && (style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
      if ((!label && !box) || !IsWindowVisible(control) || !GetWindowTextW(control, text, 256)) continue;
      HDC dc = GetDC(control);
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
      SIZE extent = {};
      GetTextExtentPoint32W(dc, text, lstrlenW(text), &extent);
      SelectObject(dc, old);
      ReleaseDC(control, dc);
      RECT client = {};
      GetClientRect(control, &client);
      // A check box's text starts after its box: the box is as wide as the text is high.
      const LONG room = client.right - (box ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 0);
      ++measured;
      char name[256] = {};
      WideCharToMultiByte(CP_UTF8, 0, text, -1, name, sizeof name, nullptr, nullptr);
      if (extent.cx > room) clipped.push_back(std::string(name) + " " + std::to_string(extent.cx) + " > " + std::to_string(room));
    }
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }));
  EXPECT_GT(measured, 4);
  EXPECT_EQ(clipped, std::vector<std::string>{});
}

// Every label and button of the dialog has a mnemonic of its own, with whichever page
// shows; only the chosen protocol's page is enabled and shown, so Tab stays out of the
// others.
TEST_F(SettingsTest, EachLabelAndButtonHasItsOwnMnemonicAndOnlyTheChosenPageIsReached) {
  LoadWith(IndiIni());
  std::vector<std::string> problems;
  std::vector<std::string> reachedHidden;
  ASSERT_TRUE(IndiTest::Configure([&](HWND dialog) {
    std::vector<HWND> pages;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      if (GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) pages.push_back(child);
    }
    for (HWND page : pages) {
      for (const std::string& problem : MnemonicProblems({dialog, page}, {IDOK, IDCANCEL})) problems.push_back(problem);
      // Only the chosen page, INDI's, is shown and enabled.
      const bool chosen = GetDlgItem(page, IDC_INDI_HOST) != nullptr;
      if (!chosen && (IsWindowVisible(page) || IsWindowEnabled(page))) reachedHidden.push_back("a page not chosen is live");
    }
    HWND control = GetDlgItem(dialog, IDC_PROTOCOL);
    for (int i = 0; i < 40 && control; ++i) {
      control = GetNextDlgTabItem(dialog, control, FALSE);
      const HWND page = GetParent(control);
      if (page != dialog && !GetDlgItem(page, IDC_INDI_HOST)) reachedHidden.push_back("Tab reached a hidden page");
    }
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }));
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_EQ(reachedHidden, std::vector<std::string>{});
}

// In night mode the dialog, its page's group box, fields, lists and buttons, is dim red
// on black: looked at until it is, for at most 2 s.
TEST_F(SettingsTest, InNightModeTheDialogIsDimRedOnBlack) {
  IndiIni ini;
  ini.mount = "NightMode=1\n";
  LoadWith(ini);
  int greenOrBlue = -1, red = 0;
  ASSERT_TRUE(IndiTest::Configure([&](HWND dialog) {
    for (int look = 0; look < 200; ++look) {
      ScreenColours(dialog, &greenOrBlue, &red);
      if (greenOrBlue <= 16 && red > 500) break;
      Sleep(10);
    }
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }));
  EXPECT_LE(greenOrBlue, 16);
  EXPECT_GT(red, 500) << "nothing drawn in red";
}

// A user's file as Notepad saves it (UTF-8 without or with its mark, UTF-16 either way
// round), with LF or CRLF: a device name outside the ANSI code page, typed in Configure,
// is saved into it whole, and the file keeps its encoding, line ends and other lines.
TEST_F(SettingsTest, ANameOutsideTheCodePageIsSavedWholeInTheUsersOwnFile) {
  struct Case {
    const char* name;
    std::string mark;
    bool utf16, big;
    std::string lineEnd;
  };
  const Case cases[] = {{"UTF-8", "", false, false, "\n"},
                        {"UTF-8 with its mark", "\xEF\xBB\xBF", false, false, "\r\n"},
                        {"UTF-16", "\xFF\xFE", true, false, "\r\n"},
                        {"UTF-16 big-endian", "\xFE\xFF", true, true, "\n"}};
  const wchar_t kName[] = L"\x0422\x0435\x043B\x0435\x0441\x043A\x043E\x043F \x03B1";  // "Телескоп α"
  const std::string kNameUtf8 = "\xD0\xA2\xD0\xB5\xD0\xBB\xD0\xB5\xD1\x81\xD0\xBA\xD0\xBE\xD0\xBF \xCE\xB1";
  LoadWith(IndiIni());
  CreateDirectoryA(UserIniPath().substr(0, UserIniPath().rfind('\\')).c_str(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = [&c](const std::string& inText) {
      if (!c.utf16) return c.mark + inText;
      std::wstring wide(inText.size(), L'\0');
      wide.resize(static_cast<size_t>(
          MultiByteToWideChar(CP_UTF8, 0, inText.data(), static_cast<int>(inText.size()), &wide[0], static_cast<int>(wide.size()))));
      std::string bytes = c.mark;
      for (wchar_t w : wide) {
        const char high = static_cast<char>(w >> 8), low = static_cast<char>(w & 0xFF);
        bytes += c.big ? std::string{high, low} : std::string{low, high};
      }
      return bytes;
    };
    const std::string e = c.lineEnd, mine = "; my notes" + e + "[Server]" + e + "Host=127.0.0.1" + e;
    std::ofstream(UserIniPath(), std::ios::binary) << encoded(mine);
    ASSERT_TRUE(IndiTest::Configure([&](HWND dialog) {
      SetWindowTextW(DialogItem(dialog, IDC_INDI_DEVICE), kName);
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }));
    std::ostringstream saved;
    saved << std::ifstream(UserIniPath(), std::ios::binary).rdbuf();
    EXPECT_EQ(saved.str(), encoded(mine + "Device=" + kNameUtf8 + e));
  }
  DeleteFileA(UserIniPath().c_str());
}

}  // namespace
