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
    Play(CommandKind::kOpen, "open");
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

  const char* folder = std::getenv("INDI_PICTURE_DIR");
  if (!folder) return;
  std::string error;
  EXPECT_TRUE(WritePng(*first, std::string(folder) + "\\panel.png", &error)) << error;
}

}  // namespace
