// TelescopeMount.plug in the window view, against the INDI server's telescope
// simulator that indi_harness.py runs: a pick of "Slew Telescope" on M42 in the
// context menu moves the reticle across what the window shows until it sits on M42.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "GuiDriver.h"
#include "HostSession.h"
#include "IndiTestHost.h"
#include "WindowView.h"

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

class IndiWindowTest : public IndiTest {};

TEST_F(IndiWindowTest, SlewOnM42MovesTheReticleUntilItSitsOnM42) {
  Options options;
  options.plugin = WriteCopy(IndiIni());
  FILE* transcript = std::tmpfile();
  ASSERT_TRUE(transcript);
  HostSession session(options, transcript);
  ASSERT_EQ(session.Start(), kExitOk);
  {
    WindowView view(session.engine(), session, WindowView::Settings());
    ASSERT_TRUE(view.Open());
    SessionCommand open;
    open.kind = CommandKind::kOpen;
    open.text = "open";
    view.Play(open);
    auto opened = [&] {
      return !session.engine().MenuStatus(8203, "Open").fIsEnabled && session.engine().MenuStatus(8206, "Slew").fIsEnabled;
    };
    ASSERT_TRUE(view.PumpUntil(opened, 20000)) << "the connection did not open";

    // M42 in the middle of the host's window, in a field wide enough to see the slew.
    const sky::CatalogueObject* m42 = sky::FindCatalogueObject("M42");
    SkyWindow& home = session.engine().sky().windows[SkyModel::kHostWindow];
    home.fieldOfView = 120 * sky::kDegree;
    session.engine().sky().Centre(SkyModel::kHostWindow, m42->ra, m42->dec, "M42");
    HWND hwnd = view.Handle(SkyModel::kHostWindow);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const int width = home.contentRect.right - home.contentRect.left;
    const int height = home.contentRect.bottom - home.contentRect.top;
    double x, y;
    ASSERT_TRUE(ProjectToCanvas(view.ViewOf(home), width, height, m42->ra, m42->dec, &x, &y));
    PIndicator indicator;
    ASSERT_TRUE(session.engine().AskIndicator(SkyModel::kHostWindow, PixelsPerRadian(view.ViewOf(home), width), &indicator));
    const double ring = indicator.fVertical / 2 * PixelsPerRadian(view.ViewOf(home), width);

    DibCanvas shot(width, height);
    // What the window shows on the screen: the beat's question to the plug-in moves
    // the ring there, with nothing else repainting it.
    auto onM42 = [&] {
      HDC dc = GetDC(hwnd);
      BitBlt(shot.dc(), 0, 0, width, height, dc, 0, 0, SRCCOPY);
      ReleaseDC(hwnd, dc);
      shot.Sync();
      return RedOnCircle(shot, x, y, ring) > 50;
    };
    ASSERT_FALSE(onM42()) << "the mount starts on M42: nothing to see";

    // The pick, as a person makes it: a right-click on M42, then the plug-in's item.
    bool picked = false;
    DuringModalLoop during([&] {
      HWND popup = VisiblePopupMenu();
      if (picked || !popup || GetKeyState(VK_RBUTTON) < 0) return false;
      HMENU menu = reinterpret_cast<HMENU>(SendMessageA(popup, MN_GETHMENU, 0, 0));
      int downs = 0;
      for (int i = 0; i < GetMenuItemCount(menu) && GetMenuItemID(menu, i) != 20000; ++i) {
        downs += GetMenuItemID(menu, i) != 0;  // separators are skipped
      }
      for (int i = 0; i <= downs; ++i) PostMessageA(popup, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageA(popup, WM_KEYDOWN, VK_RETURN, 0);
      picked = true;
      return false;
    });
    POINT at = {static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))};
    ClientToScreen(hwnd, &at);
    auto pump = [&](const std::function<bool()>& done, DWORD ms) { return view.PumpUntil(done, ms); };
    ASSERT_TRUE(ClickUntil(pump, hwnd, at, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, [&] { return picked; }));
    ASSERT_TRUE(view.PumpUntil([&] { return !VisiblePopupMenu(); }, 10000));

    // Successive screenshots: the reticle moves, until it sits on M42.
    std::vector<uint32_t> previous;
    int moves = 0;
    const bool arrived = view.PumpUntil([&] {
      const bool there = onM42();
      std::vector<uint32_t> pixels(shot.bits(), shot.bits() + width * height);
      if (!previous.empty() && pixels != previous) ++moves;
      previous = std::move(pixels);
      return there;
    }, 60000);
    EXPECT_TRUE(arrived) << "the reticle never reached M42";
    EXPECT_GT(moves, 1);
  }
  session.Finish();
  std::fclose(transcript);
}

}  // namespace
