// Makes the README's pictures of the window view: the sky with the telescope's
// reticle, the Telescope menu open, a star's context menu, a frame of the tour, an
// evening sky over the ground and the crescent Moon, Find in progress, two deep-sky
// fields and the evening in the horizon-up view. The date, the site and the
// windows' places are fixed and the sky stands still: the same bytes every run.
// The menus are captured from the screen while they are down.
//
// Usage: ombrel.exe FOLDER (a module of that name: the plug-in imports from it).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "GuiDriver.h"
#include "HostSession.h"
#include "Sky.h"
#include "WindowView.h"

namespace {

// The screen under a window and its open popup menu, as a PNG.
bool CaptureScreen(HWND window, const std::string& path) {
  RECT area;
  GetWindowRect(window, &area);
  if (HWND popup = VisiblePopupMenu()) {
    RECT menu;
    GetWindowRect(popup, &menu);
    UnionRect(&area, &area, &menu);
  }
  DibCanvas canvas(area.right - area.left, area.bottom - area.top);
  HDC screen = GetDC(nullptr);
  BitBlt(canvas.dc(), 0, 0, canvas.width(), canvas.height(), screen, area.left, area.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  std::string error;
  if (!WritePng(canvas, path, &error)) {
    std::fprintf(stderr, "screenshots: %s\n", error.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
}

// Opens a menu with a click and captures it once it is down.
bool CaptureMenu(WindowView& view, HWND window, POINT at, DWORD down, DWORD up, const std::string& path) {
  bool captured = false, ok = false;
  DuringModalLoop during([&] {
    if (captured || !VisiblePopupMenu() || GetKeyState(VK_LBUTTON) < 0 || GetKeyState(VK_RBUTTON) < 0) return captured;
    RedrawWindow(VisiblePopupMenu(), nullptr, nullptr, RDW_UPDATENOW);
    ok = CaptureScreen(window, path);
    captured = true;
    PostMessageA(VisiblePopupMenu(), WM_KEYDOWN, VK_ESCAPE, 0);
    return false;
  });
  auto pump = [&](const std::function<bool()>& done, DWORD ms) { return view.PumpUntil(done, ms); };
  return ClickUntil(pump, window, at, down, up, [&] { return captured; }) && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ombrel.exe FOLDER\n");
    return 1;
  }
  const std::string folder = argv[1];
  CreateDirectoryA(folder.c_str(), nullptr);
  Options options;
  options.plugin = BesideExecutable("..\\..\\plugin\\Telescope.plug");
  options.dateGiven = true;  // the same pictures every time
  sky::MakeInstant(2026, 12, 22, 21, 0, 0.0, &options.date);
  FILE* transcript = std::fopen("NUL", "wb");
  HostSession session(options, transcript);
  if (session.Start() != kExitOk) return 1;
  // The sky's instant stays at the date: the same bytes on every run.
  session.engine().sky().advancing = false;
  bool ok = true;
  {
    // No beat: the demonstration runs when the session's idle asks for it.
    WindowView view(session.engine(), session, WindowView::Settings{0.0, "", false, ""});
    if (!view.Open()) return 1;
    HWND home = view.Handle(SkyModel::kHostWindow);
    view.Play(SessionStep(CommandKind::kOpen, "open"));
    view.PumpUntil([] { return false; }, 200);
    std::string error;
    ok = view.WriteScreenshot(SkyModel::kHostWindow, folder + "\\sky-reticle.png", &error) && ok;

    // Orion, with Betelgeuse to right-click.
    const sky::CatalogueObject* star = sky::FindCatalogueObject("Betelgeuse");
    session.engine().sky().Centre(SkyModel::kHostWindow, star->ra - 0.15, star->dec - 0.1, "Orion");
    RedrawWindow(home, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT item;
    GetMenuItemRect(home, GetMenu(home), 1, &item);
    ok = CaptureMenu(view, home, {item.left + 8, (item.top + item.bottom) / 2}, MOUSEEVENTF_LEFTDOWN,
                     MOUSEEVENTF_LEFTUP, folder + "\\telescope-menu.png") && ok;
    // The same at night, the View menu down: the sky and the menus in dim red on black.
    SendMessageW(home, WM_COMMAND, WindowView::kNightCommand, 0);
    GetMenuItemRect(home, GetMenu(home), 2, &item);
    ok = CaptureMenu(view, home, {item.left + 8, (item.top + item.bottom) / 2}, MOUSEEVENTF_LEFTDOWN,
                     MOUSEEVENTF_LEFTUP, folder + "\\night.png") && ok;
    SendMessageW(home, WM_COMMAND, WindowView::kNightCommand, 0);
    const SkyWindow& window = session.engine().sky().windows[SkyModel::kHostWindow];
    double x, y;
    ProjectToCanvas(view.ViewOf(window), window.contentRect.right - window.contentRect.left,
                    window.contentRect.bottom - window.contentRect.top, star->ra, star->dec, &x, &y);
    POINT at = {static_cast<LONG>(x), static_cast<LONG>(y)};
    ClientToScreen(home, &at);
    ok = CaptureMenu(view, home, at, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, folder + "\\context-menu.png") && ok;

    // A frame of the tour, a third of the way out.
    long frames = 0;
    auto follow = session.engine().recorder().onCall;
    session.engine().recorder().onCall = [&](const CallRecord& call) {
      follow(call);
      if (std::strcmp(call.name, "om_ImmediateUpdateWindow") == 0 && call.numbers[0] == 2 && ++frames == 120) {
        ok = view.WriteScreenshot(2, folder + "\\tour-frame.png", &error) && ok;
      }
    };
    view.Play(SessionStep(CommandKind::kIdle, "idle", {1}));
    session.engine().recorder().onCall = follow;
    if (frames < 120) ok = false;

    // An evening in mid-December: the young Moon low in the south-west above the
    // shaded ground, then the Moon itself, its crescent lit toward the set Sun.
    sky::Instant evening;
    sky::MakeInstant(2026, 12, 13, 17, 0, 0.0, &evening);
    session.engine().sky().SetDate(evening);
    SkyWindow& host = session.engine().sky().windows[SkyModel::kHostWindow];
    const sky::Sky sky(evening);
    double ra, dec;
    sky.HorizonToAstrometric(225 * sky::kDegree, 25 * sky::kDegree, host.viewer, &ra, &dec);
    host.fieldOfView = 100 * sky::kDegree;
    session.engine().sky().Centre(SkyModel::kHostWindow, ra, dec, "the south-west");
    ok = view.WriteScreenshot(SkyModel::kHostWindow, folder + "\\evening.png", &error) && ok;
    const sky::Place moon = sky.Look(*sky::FindCatalogueObject("Moon"), host.viewer);
    host.fieldOfView = moon.angularSize * (host.contentRect.right - host.contentRect.left) / 240.0;
    session.engine().sky().Centre(SkyModel::kHostWindow, moon.ra, moon.dec, "the Moon");
    ok = view.WriteScreenshot(SkyModel::kHostWindow, folder + "\\moon.png", &error) && ok;
    // Find in progress over Taurus: "alc" typed, the list of what begins so.
    const sky::CatalogueObject* alcyone = sky::FindCatalogueObject("Alcyone");
    host.fieldOfView = 30 * sky::kDegree;
    if (alcyone) session.engine().sky().Centre(SkyModel::kHostWindow, alcyone->ra, alcyone->dec, "Taurus");
    PostMessageW(home, WM_CHAR, 6, 0);  // Ctrl+F
    HWND edit = nullptr;
    view.PumpUntil([&] { return (edit = FindWindowExW(home, nullptr, L"EDIT", nullptr)) != nullptr; }, 5000);
    for (const wchar_t* c = L"alc"; edit && *c; ++c) SendMessageW(edit, WM_CHAR, *c, 0);
    const bool listed = edit && view.PumpUntil([&] { return !view.FindListed(SkyModel::kHostWindow).empty(); }, 5000);
    RedrawWindow(home, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ok = listed && CaptureScreen(home, folder + "\\find.png") && ok;
    if (edit) PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
    view.PumpUntil([&] { return view.FindListed(SkyModel::kHostWindow).empty(); }, 5000);
    // The deep sky, back on the first evening: the Orion Nebula with De Mairan's Nebula
    // above it, then the Pleiades, their outlines at their sizes over the stars.
    session.engine().sky().SetDate(options.date);
    const sky::CatalogueObject* orion = sky::FindCatalogueObject("M42");
    host.fieldOfView = 2.5 * sky::kDegree;
    session.engine().sky().Centre(SkyModel::kHostWindow, orion->ra, orion->dec + 0.15 * sky::kDegree, "M42");
    ok = view.WriteScreenshot(SkyModel::kHostWindow, folder + "\\deep-sky-orion.png", &error) && ok;
    const sky::CatalogueObject* pleiades = sky::FindCatalogueObject("M45");
    host.fieldOfView = 4 * sky::kDegree;
    session.engine().sky().Centre(SkyModel::kHostWindow, pleiades->ra, pleiades->dec, "M45");
    ok = view.WriteScreenshot(SkyModel::kHostWindow, folder + "\\deep-sky-pleiades.png", &error) && ok;
    // The evening's south-west again, the horizon level (View > Horizon Up).
    session.engine().sky().SetDate(evening);
    host.fieldOfView = 100 * sky::kDegree;
    session.engine().sky().Centre(SkyModel::kHostWindow, ra, dec, "the south-west");
    SendMessageW(home, WM_COMMAND, WindowView::kHorizonUpCommand, 0);
    ok = view.WriteScreenshot(SkyModel::kHostWindow, folder + "\\horizon-up.png", &error) && ok;
    SendMessageW(home, WM_COMMAND, WindowView::kHorizonUpCommand, 0);
    if (!error.empty()) std::fprintf(stderr, "screenshots: %s\n", error.c_str());
  }
  session.Finish();
  std::fclose(transcript);
  return ok ? 0 : 1;
}
