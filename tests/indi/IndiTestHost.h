// The INDI test host: loads a copy of TelescopeMount.plug from a folder of the case's
// own, under a name of the case's own, so that its settings (the defaults file beside
// it and the user's file in %APPDATA%) are the case's alone; talks to the harness that
// runs the server, and drives the plug-in as a host does. It shares the other test
// hosts' main and watcher. Paths are UTF-8.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MountResources.h"
#include "PluginFixture.h"  // the notice watcher that main starts

// A site kept from an earlier Set Location at the south pole, where a target's altitude
// is minus its declination at any hour, so that the horizon limit passes M42 (5 degrees
// up) whatever the time of day; Open sends nothing, the mount keeps its own site.
extern const char kSouthPoleSite[];

// The longitude (radians east) where inRightAscension (radians) stands three hours east
// of the meridian now. A German mounting goes over the pole to a target across the
// meridian, the simulator's too, and that slew takes a minute: at this longitude, slews
// among targets near inRightAscension stay on one side whatever the time of day.
double LongitudeFacing(double inRightAscension);
// The south pole site at that longitude, sent to the mount on Open with the clock.
std::string SouthPoleSiteFacing(double inRightAscension);

// One request to the harness (see indi_harness.py), its one-line reply.
std::string Control(const std::string& request);
long ServerPort();
// PROPERTY.ELEMENT of the simulator's telescope, as the harness reads it.
std::string Property(const std::string& name);
// Two numbers of a reply ("1.5 -0.2"); a failure of the case when there are not two.
void ReadPair(const std::string& inReply, double* outA, double* outB);
// The entries of a dialog's drop-down list.
std::vector<std::string> ListedItems(HWND inDialog, int inList);

struct IndiIni {
  std::string host = "127.0.0.1";
  long port = 0;  // 0: the harness's server
  std::string device = "Telescope Simulator";
  std::string field;
  std::string more;  // further lines: Protocol=, an [Alpaca] section
  std::string mount;  // lines of the [Mount] section
};

class IndiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the defaults file beside a fresh copy of the plug-in, whose path it answers.
  std::string WriteCopy(const IndiIni& ini);
  // The same, and loads the copy.
  void LoadWith(const IndiIni& ini);
  // Loads the copy, with whatever settings files there are.
  void LoadCopy();
  // Makes folder_ a new folder below the case's (inside: a relative path, '\' between
  // parts), where the next copy goes.
  void MoveInto(const std::string& inside);
  // The defaults file beside the copy, and the user's file, at %APPDATA% as the
  // environment names it (roaming_ when set): "<APPDATA>\Telescope Controller\<the
  // copy's name>.ini".
  std::string IniPath() const { return folder_ + "\\" + name_ + ".ini"; }
  std::string UserIniPath() const;
  // The copy of the plug-in in folder_, and its making.
  std::string CopyPath() const;
  bool Copy() const;
  short Op(unsigned long operation, void* params = nullptr) { return plugin_.Call(operation, params); }
  std::vector<std::string> NoticeTexts();
  bool Opened();  // the open menu states, as the host sees them
  // Idle calls every 20 ms until done() or the deadline; false on the deadline.
  bool IdleUntil(const std::function<bool()>& done, double seconds);
  // The Configure command, its dialog handed to inHandle on the notice watcher's
  // thread (which presses OK after it, unless it has cancelled the dialog). False if
  // the dialog never showed.
  bool Configure(const std::function<void(HWND dialog)>& inHandle);
  // Open against a server that never answers: it gives up after 5 s with one notice
  // holding inWords; Open again, cancelled from its progress window, ends at once
  // with none.
  void ExpectOpenToTimeOutAndItsWaitToCancel(const char* inWords);
  // Open with inIni's settings and the host named inHost: a name that resolves opens
  // with no notice, one that does not gives one notice saying so; then Close and unload.
  void ExpectOpenByName(IndiIni inIni, const char* inHost, bool inOpens);
  // The harness's server stopped: the plug-in gives the connection up within 8 s, with
  // one notice that it was lost to the simulator's telescope.
  void ExpectTheLinkLost();
  // The telescope panel's line of what Open skipped reads inLine within inSeconds, and
  // no notice came: else a failure of the case, with what it read.
  void ExpectSkippedInOneLine(const std::string& inLine, double inSeconds = 5.0);
  // One idle call while tracking: the centring request's place, if it made one.
  bool CentringRequest(double* outRa, double* outDec);
  // The simulator's reported place, back in J2000, once it is steady to 1" over a
  // second (the slew is over and it tracks), looked at for up to inSeconds.
  bool Settled(double* outRa, double* outDec, int inSeconds);

  PluginModule plugin_;
  std::string build_ = "TelescopeMount.plug";  // the build that is copied, from the plug-ins' folder
  std::string folder_;
  std::string name_;  // the copy's name without .plug
  std::vector<std::string> folders_;  // made by the case, removed in reverse
  // The copy's roaming application data folder (an existing one) in place of the
  // computer's, for the copies loaded after it is set; "" for the computer's.
  std::string roaming_;
};

// Windows' path limit, which Wine does not have, held over a loaded plug-in's own file
// calls (its imports replaced): a path from MAX_PATH on that is not in the \\?\ form is
// refused as Windows refuses it, and kept for PlainLongPaths. With a roaming folder
// given, the plug-in's SHGetKnownFolderPath answers it.
void HoldToWindowsPathLimit(HMODULE inPlugin, const std::string& inRoaming);
// The plain long paths refused since the last call, each once.
std::vector<std::string> PlainLongPaths();

// Whole files by UTF-8 path, at any length, UTF-16 ones as UTF-8; "" for a file that
// cannot be read.
std::string ReadText(const std::string& path);
bool WriteText(const std::string& path, const std::string& text);

// A top-level window of this process (FindWindow would find other test processes'
// windows too); a null caption matches any.
HWND OwnWindow(const char* className, const char* caption);

// A control of a dialog or of one of its pages (child dialogs), null when none is.
HWND DialogItem(HWND dialog, int id);
// The text of a dialog's control, on the dialog or a page of it.
std::string ItemText(HWND dialog, int id);

// The telescope panel's hand, by message rather than by real input, so that no screen
// of its own is needed: one of the four nudges held (inDown) or let go, by its button
// or by its arrow key on the panel's Stop button; a rate chosen by its name in the
// nudges' list (or inList, the tracking rates'), false when the list has no such rate;
// a button clicked, false when it is greyed.
struct PanelNudge {
  int button;   // IDC_PANEL_NORTH...
  WPARAM key;   // VK_UP...
  const char* word;  // as the state line says it: "north"...
};
extern const PanelNudge kPanelNudges[4];  // north, south, east, west
void HoldNudge(HWND inPanel, const PanelNudge& inNudge, bool inByKey, bool inDown);
bool ChoosePanelRate(HWND inPanel, const char* inName, int inList = IDC_PANEL_RATE);
bool ClickPanelButton(HWND inPanel, int inButton);
// A place line of the panel, "RA 5h35m17.30s  Dec -5°23'28.0\"" (UTF-8), in radians.
bool ReadPanelPlace(const std::string& inText, double* outRa, double* outDec);

// What is wrong with the mnemonics of the direct children of inParents, taken as one
// dialog: each label (a static without SS_NOPREFIX) and each push button and check box
// with text needs a letter after '&', none used twice; inWithout are controls that
// need none (OK, Cancel: Enter and Esc are theirs). Empty when all is well.
std::vector<std::string> MnemonicProblems(const std::vector<HWND>& inParents, const std::vector<int>& inWithout);

// A window's client area as the screen shows it: the largest green or blue of its
// pixels, and how many are red.
void ScreenColours(HWND inWindow, int* outGreenOrBlue, int* outRed);

// A thread's body: presses Cancel in Open's progress window once it shows; 1 if it did.
// What the window showed, first.
DWORD WINAPI CancelProgress(void*);
struct ProgressLook {
  bool night = false;  // set before: look for night colours too
  int greenOrBlue = -1;  // then the most green or blue of its pixels
  std::string text;  // its message, UTF-8
  std::string font;  // the message's font's face, "System" without one
  int offCentre = -1;  // pixels from the middle of the screen's work area (no owner here)
};
extern ProgressLook gProgressLook;

// Angular distance in arcseconds.
double ArcsecondsBetween(double ra1, double dec1, double ra2, double dec2);
