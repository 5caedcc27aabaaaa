// TelescopeMount.plug in the window view, against the INDI server's telescope
// simulator that indi_harness.py runs: a pick of "Slew Telescope" on M42 in the
// context menu moves the reticle across what the window shows until it sits on M42;
// the telescope panel opens with the connection over the host's window and comes back
// from the context menu. And the panel over the window during a slew, against the
// harness's fake mount, on a fixed date: the README's picture of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "GuiDriver.h"
#include "HostSession.h"
#include "IndiTestHost.h"
#include "MountResources.h"
#include "Sky.h"
#include "WindowView.h"

// The UTC of TelescopeMountTestClock.plug (tests/support/TestUtcClock.cpp), a Julian date.
double gUtcJulianDate = 0.0;
extern "C" __declspec(dllexport) double __cdecl TestUtcJulianDate() { return gUtcJulianDate; }

namespace {

bool Reddish(uint32_t pixel) { return ((pixel >> 16) & 0xFF) > 150 && ((pixel >> 8) & 0xFF) < 80; }

// How many of 72 places on a circle about (x, y) have a red pixel within one pixel.
int RedOnCircle(const DibCanvas& canvas, double x, double y, double radius) {
  int red = 0;
  for (int i = 0; i < 72; ++i) {
    const int px = static_cast<int>(std::lround(x + radius * std::cos(i * 5 * sky::kDegree)));
    const int py = static_cast<int>(std::lround(y + radius * std::sin(i * 5 * sky::kDegree)));
    bool hit = false;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int cx = px + dx, cy = py + dy;
        hit = hit || (cx >= 0 && cy >= 0 && cx < canvas.width() && cy < canvas.height() && Reddish(canvas.Pixel(cx, cy)));
      }
    }
    red += hit;
  }
  return red;
}

// The window view with TelescopeMount.plug opened in it, M42 in the middle of window 1.
class IndiWindowTest : public IndiTest {
 protected:
  // The plug-in's settings and the session's options: the simulator's, on the clock.
  virtual void Prepare(IndiIni* ioIni, Options* /*ioOptions*/) {
    ioIni->mount = SouthPoleSiteFacing(sky::FindCatalogueObject("M42")->ra);
  }
  void SetUp() override {
    IndiTest::SetUp();
    IndiIni ini;
    Options options;
    Prepare(&ini, &options);
    if (HasFatalFailure()) return;
    options.plugin = WriteCopy(ini);
    transcript_ = std::tmpfile();
    ASSERT_TRUE(transcript_);
    session_ = std::make_unique<HostSession>(options, transcript_);
    ASSERT_EQ(session_->Start(), kExitOk);
    // A date given: the sky stands still there.
    if (options.dateGiven) session_->engine().sky().advancing = false;
    view_ = std::make_unique<WindowView>(session_->engine(), *session_, WindowView::Settings());
    ASSERT_TRUE(view_->Open());
    OpenTheConnection();
    auto opened = [&] {
      return !session_->engine().MenuStatus(8203, "Open").fIsEnabled && session_->engine().MenuStatus(8206, "Slew").fIsEnabled;
    };
    ASSERT_TRUE(view_->PumpUntil(opened, 20000)) << "the connection did not open";
    m42_ = sky::FindCatalogueObject("M42");
    SkyWindow& home = Home();
    home.fieldOfView = 120 * sky::kDegree;
    session_->engine().sky().Centre(SkyModel::kHostWindow, m42_->ra, m42_->dec, "M42");
    RedrawWindow(view_->Handle(SkyModel::kHostWindow), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    width_ = home.contentRect.right - home.contentRect.left;
    height_ = home.contentRect.bottom - home.contentRect.top;
    ASSERT_TRUE(ProjectToCanvas(view_->ViewOf(home), width_, height_, m42_->ra, m42_->dec, &x_, &y_));
  }
  // A session's open: the plug-in's Open alone.
  virtual void OpenTheConnection() { Play(CommandKind::kOpen, "open"); }
  void TearDown() override {
    view_.reset();
    if (session_) session_->Finish();
    session_.reset();
    if (transcript_) std::fclose(transcript_);
    IndiTest::TearDown();
  }
  void Play(CommandKind kind, const char* text, std::vector<double> numbers = {}) {
    SessionCommand command;
    command.kind = kind;
    command.text = text;
    command.numbers = std::move(numbers);
    view_->Play(command);
  }
  SkyWindow& Home() { return session_->engine().sky().windows[SkyModel::kHostWindow]; }
  // A right-click on M42 and a pick of the plug-in's item inCommand, as a person makes it.
  void PickOnM42(UINT command) {
    HWND hwnd = view_->Handle(SkyModel::kHostWindow);
    bool picked = false;
    DuringModalLoop during(PickWithKeys(command, &picked));
    POINT at = {static_cast<LONG>(std::lround(x_)), static_cast<LONG>(std::lround(y_))};
    ClientToScreen(hwnd, &at);
    auto pump = [&](const std::function<bool()>& done, DWORD ms) { return view_->PumpUntil(done, ms); };
    ASSERT_TRUE(ClickUntil(pump, hwnd, at, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, [&] { return picked; }));
    ASSERT_TRUE(view_->PumpUntil([&] { return !VisiblePopupMenu(); }, 10000));
  }
  // What the screen shows of the host's window and the panel over it.
  std::unique_ptr<DibCanvas> CaptureWithPanel(HWND panel) {
    RECT area, panelArea;
    GetWindowRect(view_->Handle(SkyModel::kHostWindow), &area);
    GetWindowRect(panel, &panelArea);
    UnionRect(&area, &area, &panelArea);
    auto canvas = std::make_unique<DibCanvas>(area.right - area.left, area.bottom - area.top);
    HDC screen = GetDC(nullptr);
    BitBlt(canvas->dc(), 0, 0, canvas->width(), canvas->height(), screen, area.left, area.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    canvas->Sync();
    return canvas;
  }

  // What the transcript holds so far.
  std::string Transcript() {
    std::fflush(transcript_);
    const long end = std::ftell(transcript_);
    std::string text(static_cast<size_t>(end), '\0');
    std::rewind(transcript_);
    text.resize(std::fread(&text[0], 1, text.size(), transcript_));
    std::fseek(transcript_, 0, SEEK_END);
    return text;
  }
  // The mount's reported place (J2000) stands still over a second: no goto moves it.
  void ExpectTheMountStill() {
    double ra1 = 0, dec1 = 0, ra2 = 0, dec2 = 0;
    view_->PumpUntil([] { return false; }, 1000);
    ReadPair(Control("mount-j2000"), &ra1, &dec1);
    view_->PumpUntil([] { return false; }, 1000);
    ReadPair(Control("mount-j2000"), &ra2, &dec2);
    // A slewing mount covers degrees a second; a stopped one at most the sky's drift.
    EXPECT_LT(ArcsecondsBetween(ra1, dec1, ra2, dec2), 30.0);
  }

  FILE* transcript_ = nullptr;
  std::unique_ptr<HostSession> session_;
  std::unique_ptr<WindowView> view_;
  const sky::CatalogueObject* m42_ = nullptr;
  int width_ = 0, height_ = 0;
  double x_ = 0, y_ = 0;  // M42 in window 1's content
};

TEST_F(IndiWindowTest, SlewOnM42MovesTheReticleUntilItSitsOnM42) {
  SkyWindow& home = Home();
  PIndicator indicator;
  ASSERT_TRUE(session_->engine().AskIndicator(SkyModel::kHostWindow, PixelsPerRadian(view_->ViewOf(home), width_), &indicator));
  const double ring = indicator.fVertical / 2 * PixelsPerRadian(view_->ViewOf(home), width_);
  DibCanvas shot(width_, height_);
  // What the window shows on the screen: the beat's question to the plug-in moves
  // the ring there, with nothing else repainting it.
  HWND hwnd = view_->Handle(SkyModel::kHostWindow);
  auto onM42 = [&] {
    HDC dc = GetDC(hwnd);
    BitBlt(shot.dc(), 0, 0, width_, height_, dc, 0, 0, SRCCOPY);
    ReleaseDC(hwnd, dc);
    shot.Sync();
    return RedOnCircle(shot, x_, y_, ring) > 50;
  };
  ASSERT_FALSE(onM42()) << "the mount starts on M42: nothing to see";
  PickOnM42(20000);

  // Successive screenshots: the reticle moves, until it sits on M42.
  std::vector<uint32_t> previous;
  int moves = 0;
  const bool arrived = view_->PumpUntil([&] {
    const bool there = onM42();
    std::vector<uint32_t> pixels(shot.bits(), shot.bits() + width_ * height_);
    if (!previous.empty() && pixels != previous) ++moves;
    previous = std::move(pixels);
    return there;
  }, 60000);
  EXPECT_TRUE(arrived) << "the reticle never reached M42";
  EXPECT_GT(moves, 1);
}

// The panel opens with the connection, owned by the host's window; closed, it comes
// back from the context menu's "Telescope Panel".
TEST_F(IndiWindowTest, ThePanelOpensWithTheConnectionAndComesBackFromTheContextMenu) {
  HWND home = view_->Handle(SkyModel::kHostWindow);
  HWND panel = OwnWindow(MOUNT_PANEL_CLASS, "Telescope Panel");
  ASSERT_TRUE(panel) << "no panel after Open";
  EXPECT_EQ(GetWindow(panel, GW_OWNER), home);
  SendMessageA(panel, WM_CLOSE, 0, 0);
  ASSERT_TRUE(view_->PumpUntil([] { return !OwnWindow(MOUNT_PANEL_CLASS, nullptr); }, 2000));
  PickOnM42(20003);
  panel = OwnWindow(MOUNT_PANEL_CLASS, "Telescope Panel");
  ASSERT_TRUE(panel) << "the context menu's item did not bring the panel back";
  EXPECT_EQ(GetWindow(panel, GW_OWNER), home);
  EXPECT_TRUE(IsWindowVisible(panel));
  // Its texts come from the mount, as the host's beat refreshes them.
  auto text = [&](int id) { return ItemText(panel, id); };
  EXPECT_TRUE(view_->PumpUntil([&] { return text(IDC_PANEL_J2000).find("RA ") == 0; }, 3000)) << text(IDC_PANEL_J2000);
}

// A click on the sky brings its window forward (here, where Wine has no window manager,
// over the panel it owns unless the host puts the panel back): the panel stays above
// it, and a click at the panel's place reaches the panel, not the chart under it.
TEST_F(IndiWindowTest, AClickOnTheSkyLeavesThePanelAboveAndAClickThereReachesThePanel) {
  HWND home = view_->Handle(SkyModel::kHostWindow);
  HWND panel = OwnWindow(MOUNT_PANEL_CLASS, "Telescope Panel");
  ASSERT_TRUE(panel) << "no panel after Open";
  auto pump = [&](const std::function<bool()>& done, DWORD ms) { return view_->PumpUntil(done, ms); };
  RECT client, area;
  GetClientRect(home, &client);
  GetWindowRect(panel, &area);
  POINT sky = {40, client.bottom - WindowView::kStatusHeight - 40};
  ClientToScreen(home, &sky);
  ASSERT_FALSE(PtInRect(&area, sky));
  ASSERT_TRUE(ClickUntil(pump, home, sky, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP,
                         [&] { return GetForegroundWindow() == home; }));
  // The panel's last line of text, clear of its buttons.
  const POINT onPanel = {(area.left + area.right) / 2, area.bottom - 8};
  EXPECT_TRUE(pump([&] { return GetAncestor(WindowFromPoint(onPanel), GA_ROOT) == panel; }, 1000))
      << "the sky's window is above the panel there";
  EXPECT_EQ(GetWindow(panel, GW_HWNDNEXT), home);
  const std::string status = view_->StatusText(SkyModel::kHostWindow);
  ASSERT_TRUE(SendClick(onPanel, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP));
  EXPECT_TRUE(pump([&] { return GetForegroundWindow() == panel; }, 3000)) << "the click did not reach the panel";
  EXPECT_EQ(view_->StatusText(SkyModel::kHostWindow), status);
}

// Each of the three ways to Stop stops a goto under way: the Telescope menu's Stop,
// Esc in the sky's window, Enter in the panel (Stop is its default button). Once the
// mount has stood still a while, Esc is only the selection's again.
TEST_F(IndiWindowTest, TheMenusStopEscAndThePanelsEnterEachStopAGoto) {
  HWND home = view_->Handle(SkyModel::kHostWindow);
  HWND panel = OwnWindow(MOUNT_PANEL_CLASS, "Telescope Panel");
  ASSERT_TRUE(panel) << "no panel after Open";
  // The Telescope menu offers both of the host's items while connected.
  HMENU telescope = GetSubMenu(GetMenu(home), 1);
  SendMessageA(home, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(telescope), 1);
  for (UINT item : {WindowView::kStopCommand, WindowView::kPanelCommand}) {
    EXPECT_EQ(GetMenuState(telescope, item, MF_BYCOMMAND) & MF_GRAYED, 0u) << item;
  }
  struct Way {
    const char* name;
    std::function<void()> stop;
  };
  const Way ways[] = {
      {"the Telescope menu's Stop", [&] { PostMessageA(home, WM_COMMAND, WindowView::kStopCommand, 0); }},
      {"Esc in the sky's window", [&] { PostMessageA(home, WM_KEYDOWN, VK_ESCAPE, 0); }},
      {"Enter in the panel",
       [&] {
         SetForegroundWindow(panel);
         ASSERT_TRUE(view_->PumpUntil([&] { return GetForegroundWindow() == panel; }, 5000));
         INPUT key[2] = {};
         key[0].type = key[1].type = INPUT_KEYBOARD;
         key[0].ki.wVk = key[1].ki.wVk = VK_RETURN;
         key[1].ki.dwFlags = KEYEVENTF_KEYUP;
         ASSERT_EQ(SendInput(2, key, sizeof(INPUT)), 2u);
       }},
  };
  // Far apart, on M42's side of the meridian, well up at the south pole.
  const double targets[2][2] = {{m42_->ra + (15 * sky::kDegree), -50 * sky::kDegree}, {m42_->ra - (15 * sky::kDegree), -10 * sky::kDegree}};
  int next = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const double* target = targets[next++ % 2];
    Play(CommandKind::kSlew, "slew", {target[0], target[1]});
    ASSERT_TRUE(view_->PumpUntil([&] { return ItemText(panel, IDC_PANEL_STATE) == "State: slewing"; }, 5000))
        << ItemText(panel, IDC_PANEL_STATE);
    way.stop();
    EXPECT_TRUE(view_->PumpUntil([&] { return ItemText(panel, IDC_PANEL_STATE) != "State: slewing"; }, 5000));
    ExpectTheMountStill();
    double ra = 0, dec = 0;
    ReadPair(Control("mount-j2000"), &ra, &dec);
    EXPECT_GT(ArcsecondsBetween(ra, dec, target[0], target[1]), 3600.0) << "it got there";
  }
  // Standing still for longer than a goto is followed, Esc clears the selection and stops nothing.
  view_->PumpUntil([] { return false; }, 4000);
  const size_t stops = Transcript().size();
  PostMessageA(home, WM_KEYDOWN, VK_ESCAPE, 0);
  view_->PumpUntil([] { return false; }, 300);
  EXPECT_EQ(Transcript().find("> Telescope > Stop", stops), std::string::npos) << Transcript().substr(stops);
}

// Opened from the Telescope menu with no site kept: the host sends the sky's instant
// and the window's site after the Open, and the mount has them without a Set Location.
class HostSiteTest : public IndiWindowTest {
 protected:
  void Prepare(IndiIni* ioIni, Options* ioOptions) override {
    ioIni->mount = "";
    ioOptions->site.name = "Cape Town";
    ioOptions->site.latitude = -33.9;
    ioOptions->site.longitude = 18.4;
    ioOptions->dateGiven = true;
    ASSERT_TRUE(sky::MakeInstant(2026, 12, 22, 21, 0, 0.0, &ioOptions->date));
  }
  void OpenTheConnection() override {
    PostMessageA(view_->Handle(SkyModel::kHostWindow), WM_COMMAND, 8203, 0);
  }
};

TEST_F(HostSiteTest, TheMenusOpenSendsTheHostsTimeAndSite) {
  EXPECT_TRUE(view_->PumpUntil([] { return std::fabs(std::atof(Property("GEOGRAPHIC_COORD.LAT").c_str()) + 33.9) < 1e-6; },
                               5000))
      << Property("GEOGRAPHIC_COORD.LAT");
  EXPECT_NEAR(std::atof(Property("GEOGRAPHIC_COORD.LONG").c_str()), 18.4, 1e-6);
  EXPECT_EQ(Property("TIME_UTC.UTC").substr(0, 16), "2026-12-22T21:00") << Property("TIME_UTC.UTC");
  const std::string transcript = Transcript();
  EXPECT_LT(transcript.find("> Telescope > Open"), transcript.find("> Telescope > Set Time")) << transcript;
  EXPECT_LT(transcript.find("> Telescope > Set Time"), transcript.find("> Telescope > Set Location")) << transcript;
}

// A cross-hair and a field circle set: the host asks for the parts of the reticle
// while the plug-in says more are to come, and stops at its last.
class ReticleTest : public IndiWindowTest {
 protected:
  void Prepare(IndiIni* ioIni, Options* ioOptions) override {
    IndiWindowTest::Prepare(ioIni, ioOptions);
    ioIni->mount += "CrossHair=1\nFieldCircle2Arcminutes=600\nFieldCircle2Label=Finder\n";
  }
};

TEST_F(ReticleTest, TheHostAsksForEachPartOfTheReticleAndStopsAtTheLast) {
  for (int repaint = 0; repaint < 2; ++repaint) {
    const std::vector<PIndicator> parts = session_->engine().AskIndicators(SkyModel::kHostWindow, 1000.0);
    ASSERT_EQ(parts.size(), 3u) << repaint;
    EXPECT_EQ(parts[0].fIndicatorStyle, 0);
    EXPECT_EQ(parts[1].fIndicatorStyle, 2);
    EXPECT_NEAR(parts[2].fVertical, 10 * sky::kDegree, 1e-12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts[2].fString) + 1, parts[2].fString[0]), "Finder");
  }
}

// The window view of the README's pictures (2026-12-22 21:00 UTC at Greenwich, the
// sky standing still) with the plug-in's UTC fixed there too, against the harness's
// mount that stays half-way through any slew (its "mid-slew" scenario).
class PanelPictureTest : public IndiWindowTest {
 protected:
  void Prepare(IndiIni* ioIni, Options* ioOptions) override {
    ASSERT_EQ(Control("scenario mid-slew"), "ok");
    build_ = "TelescopeMountTestClock.plug";
    ioIni->device = "Observatory Mount";
    ioIni->mount = "SendClockAndSiteOnOpen=0\n";
    ioOptions->dateGiven = true;
    ASSERT_TRUE(sky::MakeInstant(2026, 12, 22, 21, 0, 0.0, &ioOptions->date));
    gUtcJulianDate = sky::UtcJulianDate(ioOptions->date);
  }
};

// The panel over the window during a slew to M42: state, places and distance to go
// stand still with the mount, whatever the computer's clock does, so that the picture
// is the same at every instant. With INDI_PICTURE_DIR set it goes there as panel.png
// (scripts/screenshots).
TEST_F(PanelPictureTest, ASlewInProgressShowsTheSameAtEveryInstant) {
  HWND panel = OwnWindow(MOUNT_PANEL_CLASS, "Telescope Panel");
  ASSERT_TRUE(panel) << "no panel after Open";
  Play(CommandKind::kLocation, "location");
  PickOnM42(20000);
  auto text = [&](int id) { return ItemText(panel, id); };
  ASSERT_TRUE(view_->PumpUntil([&] { return text(IDC_PANEL_STATE) == "State: slewing"; }, 5000)) << text(IDC_PANEL_STATE);
  // Of date as the mount reports it; the target where the pick was, on M42.
  EXPECT_EQ(text(IDC_PANEL_OF_DATE), "RA 6h33m00.00s  Dec -2\xC2\xB0" "42'00.0\"");
  EXPECT_EQ(text(IDC_PANEL_TARGET).substr(0, 8), "RA 5h35m") << text(IDC_PANEL_TARGET);
  EXPECT_EQ(text(IDC_PANEL_HORIZON).find("Alt +"), 0u) << text(IDC_PANEL_HORIZON);
  EXPECT_TRUE(view_->PumpUntil([&] { return text(IDC_PANEL_SITE) == "51.48\xC2\xB0 N, 0.00\xC2\xB0 E (Set Location)"; },
                               3000)) << text(IDC_PANEL_SITE);
  // Above its owner, which the right-click brought forward (Wine keeps no window manager here).
  SetWindowPos(panel, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RedrawWindow(panel, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  view_->PumpUntil([] { return false; }, 600);  // the screen catches up with the painting
  const std::unique_ptr<DibCanvas> first = CaptureWithPanel(panel);
  const std::string shown[] = {text(IDC_PANEL_J2000), text(IDC_PANEL_HORIZON), text(IDC_PANEL_TO_GO)};
  // Long enough for the site's altitude and azimuth to move by seconds of arc on a real clock.
  view_->PumpUntil([] { return false; }, 1500);
  const std::unique_ptr<DibCanvas> second = CaptureWithPanel(panel);
  EXPECT_EQ(text(IDC_PANEL_J2000), shown[0]);
  EXPECT_EQ(text(IDC_PANEL_HORIZON), shown[1]);
  EXPECT_EQ(text(IDC_PANEL_TO_GO), shown[2]);
  ASSERT_EQ(first->width() * first->height(), second->width() * second->height());
  EXPECT_TRUE(std::equal(first->bits(), first->bits() + first->width() * first->height(), second->bits()))
      << "the picture changed while the mount stood still";

  // A line that the panel changes is drawn anew at its next paint: Go to with a place
  // that cannot be read says so under the field.
  HWND problem = GetDlgItem(panel, IDC_PANEL_PLACE_PROBLEM);
  SetDlgItemTextW(panel, IDC_PANEL_PLACE, L"nowhere");
  SendMessageW(panel, WM_COMMAND, MAKEWPARAM(IDC_PANEL_GOTO, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(panel, IDC_PANEL_GOTO)));
  ASSERT_NE(text(IDC_PANEL_PLACE_PROBLEM), "");
  RECT area, panelArea, line;
  GetWindowRect(view_->Handle(SkyModel::kHostWindow), &area);
  GetWindowRect(panel, &panelArea);
  UnionRect(&area, &area, &panelArea);
  GetWindowRect(problem, &line);
  int changed = 0;
  view_->PumpUntil([&] {
    const std::unique_ptr<DibCanvas> third = CaptureWithPanel(panel);
    for (int y = line.top; y < line.bottom; ++y) {
      for (int x = line.left; x < line.right; ++x) {
        changed += second->Pixel(x - area.left, y - area.top) != third->Pixel(x - area.left, y - area.top);
      }
    }
    return changed > 0;
  }, 3000);
  EXPECT_GT(changed, 0) << "the problem's line not drawn: " << text(IDC_PANEL_PLACE_PROBLEM);

  const char* folder = std::getenv("INDI_PICTURE_DIR");
  if (!folder) return;
  std::string error;
  EXPECT_TRUE(WritePng(*first, std::string(folder) + "\\panel.png", &error)) << error;
}

// Night: the panel's Night button draws it in dim red on black (its lists, check box,
// field and buttons too), and the choice is kept, so that the panel shown again is
// dark from its first frame. With INDI_PICTURE_DIR set, the picture of the slew at
// night goes there as panel-night.png (scripts/screenshots).
TEST_F(PanelPictureTest, NightModeDrawsThePanelInDimRedAndIsKept) {
  HWND panel = OwnWindow(MOUNT_PANEL_CLASS, "Telescope Panel");
  ASSERT_TRUE(panel) << "no panel after Open";
  Play(CommandKind::kLocation, "location");
  PickOnM42(20000);
  ASSERT_TRUE(view_->PumpUntil([&] { return ItemText(panel, IDC_PANEL_STATE) == "State: slewing"; }, 5000));
  auto shown = [&] {
    SetWindowPos(panel, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(panel, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    view_->PumpUntil([] { return false; }, 600);  // the screen catches up with the painting
  };
  const int kDim = 16;  // the most green or blue a night pixel may hold
  int greenOrBlue = 0, red = 0;
  shown();
  ScreenColours(panel, &greenOrBlue, &red);
  ASSERT_GT(greenOrBlue, 128) << "by day the panel has the system's colours";
  SendMessageA(GetDlgItem(panel, IDC_PANEL_NIGHT), BM_CLICK, 0, 0);
  shown();
  ScreenColours(panel, &greenOrBlue, &red);
  EXPECT_LE(greenOrBlue, kDim);
  EXPECT_GT(red, 500) << "nothing drawn in red";
  EXPECT_EQ(ItemText(panel, IDC_PANEL_NIGHT), "&Day");
  EXPECT_NE(ReadText(UserIniPath()).find("NightMode=1"), std::string::npos) << ReadText(UserIniPath());
  if (const char* folder = std::getenv("INDI_PICTURE_DIR")) {
    std::string error;
    EXPECT_TRUE(WritePng(*CaptureWithPanel(panel), std::string(folder) + "\\panel-night.png", &error)) << error;
  }
  SendMessageA(panel, WM_CLOSE, 0, 0);
  ASSERT_TRUE(view_->PumpUntil([] { return !OwnWindow(MOUNT_PANEL_CLASS, nullptr); }, 2000));
  PickOnM42(20003);
  panel = OwnWindow(MOUNT_PANEL_CLASS, "Telescope Panel");
  ASSERT_TRUE(panel);
  shown();
  ScreenColours(panel, &greenOrBlue, &red);
  EXPECT_LE(greenOrBlue, kDim) << "the panel shown again is not at night";
}

}  // namespace
