#include "WindowView.h"

#include <commdlg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "PluginModule.h"
#include "Sky.h"
#include "StarTable.h"
#include "WideText.h"

namespace {

const char kWindowClass[] = "OmbrelSkyWindow";
WindowView* gView = nullptr;  // the one view; window procedures find it here

// Telescope menu commands and what the engine is asked to do for each.
struct TelescopeCommand {
  long number;
  const char* text;
  CommandKind kind;
};
const TelescopeCommand kTelescopeCommands[] = {
    {8200, "Configure...", CommandKind::kConfigure}, {8201, "Set Time", CommandKind::kTime},
    {8202, "Set Location", CommandKind::kLocation},  {8203, "Open", CommandKind::kOpen},
    {8204, "Close", CommandKind::kClose},            {8205, "Track", CommandKind::kTrack},
    {8206, "Slew", CommandKind::kSlew},              {8207, "Synch", CommandKind::kSync},
};

// Colours of the bodies by name; the rest are white.
struct BodyColour {
  const char* name;
  COLORREF colour;
};
const BodyColour kBodyColours[] = {
    {"Sun", RGB(255, 230, 120)},  {"Moon", RGB(220, 220, 210)},   {"Mercury", RGB(190, 180, 170)},
    {"Venus", RGB(250, 240, 200)}, {"Earth", RGB(110, 160, 255)},  {"Mars", RGB(240, 120, 80)},
    {"Jupiter", RGB(230, 200, 160)}, {"Saturn", RGB(230, 210, 140)}, {"Uranus", RGB(160, 220, 230)},
    {"Neptune", RGB(120, 150, 255)}, {"M42", RGB(200, 120, 220)},
};

COLORREF ColourOf(const char* name) {
  for (const BodyColour& body : kBodyColours) {
    if (std::strcmp(body.name, name) == 0) return body.colour;
  }
  return RGB(255, 255, 255);
}

int Width(const pRect& rect) { return rect.right - rect.left; }
int Height(const pRect& rect) { return rect.bottom - rect.top; }

std::string Position(double ra, double dec) { return "RA " + sky::FormatRA(ra) + "  Dec " + sky::FormatDegrees(dec); }

// The field of view: a wheel notch, a key or Page Up/Down zoom in by this factor,
// within these limits.
const double kZoomStep = 0.85;
const double kNarrowest = 0.2 * sky::kDegree, kWidest = 3.0;  // 172 degrees
// An arrow key moves the view by this share of its field.
const double kArrowStep = 1.0 / 8;

sky::Vec3 Direction(double ra, double dec) { return sky::SphericalToCartesian(ra, dec, 1.0); }
double Dot(const sky::Vec3& a, const sky::Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
sky::Vec3 Cross(const sky::Vec3& a, const sky::Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// v turned about the unit axis by the angle (Rodrigues).
sky::Vec3 Rotated(const sky::Vec3& v, const sky::Vec3& axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle), d = Dot(axis, v) * (1 - c);
  const sky::Vec3 k = Cross(axis, v);
  return {v.x * c + k.x * s + axis.x * d, v.y * c + k.y * s + axis.y * d, v.z * c + k.z * s + axis.z * d};
}

}  // namespace

struct WindowView::Shown {
  unsigned long id = 0;
  HWND hwnd = nullptr;
  std::unique_ptr<DibCanvas> canvas;
  long repaints = 0;
  bool dragging = false, dragged = false;
  POINT dragFrom = {};
  double dragRA = 0.0, dragDec = 0.0;
  POINT dragLast = {};
  Picked selected;
  std::string status;
  HWND statusBar = nullptr;  // a child of hwnd that holds status: the text is the system's to draw
  bool statusShown = false;  // status has been handed to statusBar
  bool southUp = false;  // the view went over a pole
  std::vector<PlacedLabel> labels;  // as the last repaint placed them
  pRect applied = {};  // the content rectangle the real window last had from the model or gave it
};

WindowView::WindowView(HostEngine& engine, CommandPlayer& player, const Settings& settings)
    : engine_(engine), player_(player), settings_(settings) {
  gView = this;
}

WindowView::~WindowView() {
  engine_.RemoveObserver(this);
  engine_.holdCentring = nullptr;
  engine_.sky().capture = nullptr;
  for (auto& [id, shown] : shown_) {
    if (shown->hwnd) DestroyWindow(shown->hwnd);
  }
  shown_.clear();
  if (gView == this) gView = nullptr;
}

bool WindowView::Open() {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = Procedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassExA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  engine_.AddObserver(this);
  // A centring request waits while the user's hand holds the view.
  engine_.holdCentring = [this](unsigned long window) {
    auto found = shown_.find(window);
    return found != shown_.end() && found->second->dragging;
  };
  engine_.sky().capture = [this](const SkyWindow& window, int width, int height) {
    return Capture(window, width, height);
  };
  // The host's own window is larger than the ones the plug-in opens.
  if (SkyWindow* home = Model(SkyModel::kHostWindow)) home->contentRect = {0, 0, 600, 960};
  Reconcile();
  return true;
}

void WindowView::Callback(const CallRecord& call) {
  if (std::strcmp(call.name, "om_ImmediateUpdateWindow") == 0 && call.status == kSkyOk && !call.numbers.empty()) {
    Reconcile();
    if (HWND hwnd = Handle(static_cast<unsigned long>(call.numbers[0]))) {
      RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
  } else if (call.status == kSkyOk) {
    Reconcile();
  }
}

SkyWindow* WindowView::Model(unsigned long id) {
  auto found = engine_.sky().windows.find(id);
  return found != engine_.sky().windows.end() && found->second.open ? &found->second : nullptr;
}

HWND WindowView::Handle(unsigned long window) const {
  auto found = shown_.find(window);
  return found == shown_.end() ? nullptr : found->second->hwnd;
}

long WindowView::Repaints(unsigned long window) const {
  auto found = shown_.find(window);
  return found == shown_.end() ? 0 : found->second->repaints;
}

namespace {

const wchar_t kNoSelection[] = L"Click an object to select it";

}  // namespace

std::string WindowView::StatusText(unsigned long window) const {
  auto found = shown_.find(window);
  if (found == shown_.end() || !found->second->statusBar) return "";
  wchar_t text[512] = {};
  const int length = GetWindowTextW(found->second->statusBar, text, sizeof text / sizeof text[0]);
  return std::wstring(text, length) == kNoSelection ? "" : Utf8(text, length);
}

namespace {

// The status bar along the bottom of the client area, inset as its text was drawn.
void PlaceStatusBar(HWND hwnd, HWND bar) {
  RECT client;
  GetClientRect(hwnd, &client);
  MoveWindow(bar, 6, client.bottom - WindowView::kStatusHeight, std::max(0L, client.right - 6), WindowView::kStatusHeight,
             TRUE);
}

}  // namespace

// UTF-8 (the degree sign, the names) to UTF-16 here, where it meets the window.
void WindowView::SetStatus(Shown& shown, const std::string& status) {
  if (status == shown.status && shown.statusShown) return;
  shown.status = status;
  shown.statusShown = true;
  SetWindowTextW(shown.statusBar, status.empty() ? kNoSelection : Wide(status).c_str());
}

std::vector<PlacedLabel> WindowView::Labels(unsigned long window) const {
  auto found = shown_.find(window);
  return found == shown_.end() ? std::vector<PlacedLabel>() : found->second->labels;
}

namespace {

HMENU MakeMenuBar() {
  HMENU file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, WindowView::kLoadCommand, "&Load Plug-in...");
  AppendMenuA(file, MF_STRING, WindowView::kReloadCommand, "&Reload");
  AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(file, MF_STRING, WindowView::kExitCommand, "E&xit");
  HMENU telescope = CreatePopupMenu();
  for (const TelescopeCommand& command : kTelescopeCommands) {
    AppendMenuA(telescope, MF_STRING, command.number, command.text);
  }
  HMENU bar = CreateMenu();
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(telescope), "&Telescope");
  return bar;
}

std::string WindowTitle(unsigned long id) {
  return id == SkyModel::kHostWindow ? "ombrel: sky" : "ombrel: sky window " + std::to_string(id);
}

bool SameRect(const pRect& a, const pRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The outer rectangle for a content rectangle, with the menu bar and the status bar:
// its size makes room for them, its corner is the content's (so that all is on screen).
RECT OuterRect(const pRect& content) {
  RECT rect = {0, 0, content.right - content.left, content.bottom - content.top + WindowView::kStatusHeight};
  AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, TRUE, 0);
  OffsetRect(&rect, content.left - rect.left, content.top - rect.top);
  return rect;
}

}  // namespace

// The real windows follow the model: one for each open sky window, at its content
// rectangle, the front one on top; past kShownWindows, the first ones and the front
// one (a plug-in may open windows without end, and each real window costs the
// desktop), and the transcript says so once.
void WindowView::Reconcile() {
  if (reconciling_) return;
  reconciling_ = true;
  SkyModel& sky = engine_.sky();
  const unsigned long front = sky.FrontWindow();
  std::set<unsigned long> shownIds;
  size_t open = 0;
  for (const auto& [id, window] : sky.windows) {
    if (!window.open) continue;
    ++open;
    if (shownIds.size() + 1 < kShownWindows || id == front) shownIds.insert(id);
  }
  if (open > kShownWindows && !capNoted_) {
    capNoted_ = true;
    std::printf("    (the window view shows at most %zu sky windows, the first %zu and the front one; %zu are open)\n",
                kShownWindows, kShownWindows - 1, open);
    std::fflush(stdout);
  }
  // A real window no longer wanted is kept for a window that now wants one (past the
  // cap, each new window becomes the front one in its turn): making and destroying a
  // window costs the desktop far more than giving one a new title.
  std::vector<std::unique_ptr<Shown>> spare;
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (!shownIds.count(it->first)) {
      spare.push_back(std::move(it->second));
      it = shown_.erase(it);
    } else {
      ++it;
    }
  }
  bool created = false;
  for (const unsigned long id : shownIds) {
    SkyWindow& window = sky.windows[id];
    auto found = shown_.find(id);
    // Most calls change no window: one with the rectangle it last had costs no call
    // to the system (each is a round trip to the window server, and a plug-in may
    // make thousands of callbacks).
    if (found != shown_.end() && SameRect(found->second->applied, window.contentRect)) continue;
    const RECT outer = OuterRect(window.contentRect);
    if (found == shown_.end() && !spare.empty()) {
      HWND hwnd = spare.back()->hwnd;
      HWND statusBar = spare.back()->statusBar;
      spare.pop_back();
      auto shown = std::make_unique<Shown>();
      shown->id = id;
      shown->hwnd = hwnd;
      shown->statusBar = statusBar;  // its text follows at the next status
      SetWindowTextW(statusBar, kNoSelection);
      shown_[id] = std::move(shown);
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(id));
      SetWindowTextA(hwnd, WindowTitle(id).c_str());
      InvalidateRect(hwnd, nullptr, FALSE);
      found = shown_.find(id);
      created = true;
    }
    if (found == shown_.end()) {
      created = true;
      auto shown = std::make_unique<Shown>();
      shown->id = id;
      Shown* raw = shown.get();
      shown_[id] = std::move(shown);
      raw->hwnd = CreateWindowExA(0, kWindowClass, WindowTitle(id).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                  outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                  MakeMenuBar(),
                                  GetModuleHandleA(nullptr), nullptr);
      SetWindowLongPtrA(raw->hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(id));
      raw->statusBar = CreateWindowExW(0, L"STATIC", kNoSelection, WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP |
                                       SS_NOPREFIX | SS_CENTERIMAGE, 0, 0, 0, 0, raw->hwnd, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
      SendMessageW(raw->statusBar, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
      PlaceStatusBar(raw->hwnd, raw->statusBar);
      ShowWindow(raw->hwnd, SW_SHOWNOACTIVATE);
      raw->applied = window.contentRect;
    } else if (!IsZoomed(found->second->hwnd) && !IsIconic(found->second->hwnd)) {
      found->second->applied = window.contentRect;
      // The window's size follows the model's only when the model's changed (the
      // user's own sizing is taken into the model by WM_SIZE).
      RECT client;
      GetClientRect(found->second->hwnd, &client);
      if (client.right != Width(window.contentRect) || client.bottom != Height(window.contentRect) + kStatusHeight) {
        SetWindowPos(found->second->hwnd, nullptr, outer.left, outer.top, outer.right - outer.left,
                     outer.bottom - outer.top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
    }
  }
  for (std::unique_ptr<Shown>& unused : spare) {
    HWND hwnd = unused->hwnd;
    unused->hwnd = nullptr;
    DestroyWindow(hwnd);
  }
  // The model's front window on top when it has changed, or a window was made.
  if (created || front != raisedFront_) {
    raisedFront_ = front;
    if (HWND hwnd = Handle(front)) {
      if (GetWindow(hwnd, GW_HWNDPREV)) SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
  }
  reconciling_ = false;
}

void WindowView::InvalidateAll() {
  for (auto& [id, shown] : shown_) InvalidateRect(shown->hwnd, nullptr, FALSE);
}

ViewState WindowView::ViewOf(const SkyWindow& window) const { return ViewOf(window, sky::Sky(engine_.sky().Now())); }

// The scale is the field's and the width's alone: the beat asks for it without the
// sky's instant, which is costly to compute (the nutation's series).
double WindowView::PixelsPerRadianOf(const SkyWindow& window) {
  ViewState view;
  view.fieldOfView = window.fieldOfView;
  return PixelsPerRadian(view, Width(window.contentRect));
}

ViewState WindowView::ViewOf(const SkyWindow& window, const sky::Sky& now) const {
  ViewState view;
  view.centreRA = window.centreRA;
  view.centreDec = window.centreDec;
  // A view locked on an object follows it (the tour keeps the Sun in the middle).
  if (const sky::CatalogueObject* locked = window.lockedOn.empty() ? nullptr : sky::FindCatalogueObject(window.lockedOn)) {
    const sky::Place seen = now.Look(*locked, window.viewer);
    if (!seen.underFoot) {
      view.centreRA = seen.ra;
      view.centreDec = seen.dec;
    }
  }
  view.fieldOfView = window.fieldOfView;
  auto shown = shown_.find(window.id);
  view.southUp = shown != shown_.end() && shown->second->southUp;
  view.groundStars = groundStars_;
  view.epochYears = (now.TerrestrialTime() - 2451545.0) / 365.25;
  view.overlay = OverlayOf(window, now);
  double ra, dec;
  if (window.horizon && now.HorizonToAstrometric(0.0, 0.0, window.viewer, &ra, &dec)) {
    view.hasZenith = now.HorizonToAstrometric(0.0, sky::kPi / 2, window.viewer, &view.zenithRA, &view.zenithDec);
    for (int azimuth = 0; azimuth <= 360; azimuth += 2) {
      now.HorizonToAstrometric(azimuth * sky::kDegree, 0.0, window.viewer, &ra, &dec);
      view.horizon.emplace_back(ra, dec);
      if (azimuth % 90 == 0 && azimuth < 360) view.cardinals.emplace_back(ra, dec);
    }
  }
  return view;
}

SkyScene WindowView::SceneOf(const SkyWindow& window, const sky::Sky& now, const ViewState& view) {
  SkyScene scene;
  // Distant objects are computed once: from anywhere the tour goes, their places
  // move by less than a pixel.
  if (distantBodies_.empty()) {
    for (int i = 0; i < sky::kCatalogueCount; ++i) {
      const sky::CatalogueObject& object = sky::kCatalogue[i];
      if (object.solarSystem()) continue;
      const sky::Place seen = now.Look(object, window.viewer);
      SkyBody body{object.name, seen.ra, seen.dec, seen.angularSize, seen.magnitude, ColourOf(object.name)};
      // A star of the catalogue is drawn and named by the star table already.
      body.disc = body.label = std::strcmp(object.type, "Star") != 0;
      distantBodies_.push_back(body);
    }
  }
  // The Sun's place lights the Moon and the planets: their phase and bright limb.
  const sky::Place sun = now.Look(sky::kCatalogue[static_cast<int>(sky::Body::kSun)], window.viewer);
  for (int i = 0; i < sky::kCatalogueCount; ++i) {
    const sky::CatalogueObject& object = sky::kCatalogue[i];
    if (!object.solarSystem()) continue;
    const sky::Place seen = now.Look(object, window.viewer);
    if (seen.underFoot) continue;
    SkyBody body;
    body.name = object.name;
    body.ra = seen.ra;
    body.dec = seen.dec;
    body.angularSize = seen.angularSize;
    body.magnitude = seen.magnitude;
    body.colour = ColourOf(object.name);
    body.phased = object.body != sky::Body::kSun && !sun.underFoot;
    body.phaseAngle = seen.phaseAngle;
    body.sunRA = sun.ra;
    body.sunDec = sun.dec;
    scene.bodies.push_back(body);
  }
  // The solar system's labels first: the first placed wins a crowded spot.
  scene.bodies.insert(scene.bodies.end(), distantBodies_.begin(), distantBodies_.end());
  auto shown = shown_.find(window.id);
  if (shown != shown_.end() && shown->second->selected.found) {
    scene.hasSelection = true;
    scene.selectedRA = shown->second->selected.ra;
    scene.selectedDec = shown->second->selected.dec;
  }
  // Asked at every repaint, except inside a call of the plug-in (the tour's frames):
  // then the last answer is drawn.
  PIndicator indicator;
  if (engine_.recorder().operationDepth == 0) {
    if (engine_.AskIndicator(window.id, PixelsPerRadian(view, Width(window.contentRect)), &indicator)) {
      indicators_[window.id] = indicator;
    } else {
      indicators_.erase(window.id);
    }
  }
  auto known = indicators_.find(window.id);
  if (known != indicators_.end()) {
    scene.hasIndicator = true;
    scene.indicator = known->second;
  }
  return scene;
}

void WindowView::Render(const SkyWindow& window, DibCanvas& canvas) {
  const sky::Sky now(engine_.sky().Now());
  const ViewState view = ViewOf(window, now);
  RenderStats stats = RenderSky(view, SceneOf(window, now, view), canvas);
  auto shown = shown_.find(window.id);
  if (shown != shown_.end()) shown->second->labels = std::move(stats.labels);
}

// The overlay's line: the sky's instant, where the viewer stands and the field.
std::string WindowView::OverlayOf(const SkyWindow& window, const sky::Sky& now) const {
  const sky::Viewer& viewer = window.viewer;
  const sky::Site& site = engine_.sky().site();
  std::string where;
  char text[160];
  if (viewer.body && viewer.body->body == sky::Body::kEarth &&
      std::fabs(viewer.latitude / sky::kDegree - site.latitude) < 1e-6 &&
      std::fabs(viewer.longitude / sky::kDegree - site.longitude) < 1e-6) {
    where = sky::FormatSite(site);
  } else if (viewer.body) {
    std::snprintf(text, sizeof text, "on %s at %.2f\xC2\xB0, %.2f\xC2\xB0", viewer.body->name,
                  viewer.latitude / sky::kDegree, viewer.longitude / sky::kDegree);
    where = text;
  } else {
    where = "in space at " + sky::FormatAU(viewer.distanceAU) + " from the Sun";
  }
  const double fov = window.fieldOfView / sky::kDegree;
  std::snprintf(text, sizeof text, "field %.*f\xC2\xB0", fov < 1 ? 2 : fov < 10 ? 1 : 0, fov);
  std::string field = text;
  if (window.fieldOfView <= kNarrowest * 1.0001) field += " (narrowest)";
  if (window.fieldOfView >= kWidest * 0.9999) field += " (widest)";
  return sky::FormatInstant(now.instant()) + "   " + where + "   " + field + (groundStars_ ? "" : "   below the horizon hidden (G)");
}

HBITMAP WindowView::Capture(const SkyWindow& window, int width, int height) {
  auto shown = shown_.find(window.id);
  if (shown != shown_.end() && shown->second->canvas && shown->second->canvas->width() == width &&
      shown->second->canvas->height() == height) {
    Paint(*shown->second);
    return shown->second->canvas->Copy();
  }
  DibCanvas canvas(width, height);
  if (!canvas.ok()) return nullptr;
  Render(window, canvas);
  return canvas.Copy();
}

void WindowView::Paint(Shown& shown) {
  const SkyWindow* window = Model(shown.id);
  if (!window) return;
  const int width = Width(window->contentRect), height = Height(window->contentRect);
  if (!shown.canvas || shown.canvas->width() != width || shown.canvas->height() != height) {
    shown.canvas = std::make_unique<DibCanvas>(width, height);
  }
  Render(*window, *shown.canvas);
  SetStatus(shown, StatusOf(shown));
  ++shown.repaints;
}

// The client area gives the sky's size, less the status bar: the model keeps it.
void WindowView::Resized(Shown& shown) {
  SkyWindow* window = Model(shown.id);
  if (!window || IsIconic(shown.hwnd) || reconciling_) return;
  RECT client;
  GetClientRect(shown.hwnd, &client);
  const int width = std::max<int>(1, client.right), height = std::max<int>(1, client.bottom - kStatusHeight);
  window->contentRect.right = window->contentRect.left + width;
  window->contentRect.bottom = window->contentRect.top + height;
  shown.applied = window->contentRect;
  InvalidateRect(shown.hwnd, nullptr, FALSE);
}

LRESULT CALLBACK WindowView::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const unsigned long id = static_cast<unsigned long>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (gView && id) {
    auto found = gView->shown_.find(id);
    if (found != gView->shown_.end() && found->second->hwnd == hwnd) {
      return gView->Dispatch(*found->second, message, wParam, lParam);
    }
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT WindowView::Dispatch(Shown& shown, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = shown.hwnd;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd, &paint);
      Paint(shown);
      RECT client;
      GetClientRect(hwnd, &client);
      if (shown.canvas) {
        shown.canvas->Sync();
        BitBlt(dc, 0, 0, shown.canvas->width(), shown.canvas->height(), shown.canvas->dc(), 0, 0, SRCCOPY);
      }
      RECT bar = {0, client.bottom - kStatusHeight, client.right, client.bottom};
      FillRect(dc, &bar, GetSysColorBrush(COLOR_BTNFACE));
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_SIZE:
      PlaceStatusBar(hwnd, shown.statusBar);
      Resized(shown);
      return 0;
    case WM_KEYDOWN: Key(shown, wParam); return 0;
    case WM_CHAR:
      if (wParam == '+' || wParam == '=') Zoom(shown, kZoomStep, -1, -1);
      if (wParam == '-' || wParam == '_') Zoom(shown, 1 / kZoomStep, -1, -1);
      if (wParam == 'g' || wParam == 'G') {
        groundStars_ = !groundStars_;
        InvalidateAll();
      }
      return 0;
    case WM_INITMENUPOPUP: InitMenu(reinterpret_cast<HMENU>(wParam)); return 0;
    case WM_COMMAND: Command(shown, LOWORD(wParam)); return 0;
    case WM_LBUTTONDOWN: {
      const SkyWindow* window = Model(shown.id);
      if (!window) return 0;
      const ViewState view = ViewOf(*window);
      shown.dragging = true;
      shown.dragged = false;
      shown.dragFrom = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      shown.dragRA = view.centreRA;
      shown.dragDec = view.centreDec;
      shown.dragLast = shown.dragFrom;
      SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (shown.dragging) Pan(shown, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
      return 0;
    case WM_LBUTTONUP:
      if (!shown.dragging) return 0;
      shown.dragging = false;
      ReleaseCapture();
      engine_.ReleaseHeldCentring();  // the following resumes
      InvalidateRect(hwnd, nullptr, FALSE);
      if (!shown.dragged) {
        if (const SkyWindow* window = Model(shown.id)) {
          Select(shown, PickAt(*window, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))));
        }
      }
      return 0;
    case WM_RBUTTONUP: ContextMenu(shown, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))); return 0;
    case WM_CAPTURECHANGED:
      if (shown.dragging && reinterpret_cast<HWND>(lParam) != hwnd) {
        shown.dragging = false;
        engine_.ReleaseHeldCentring();
      }
      return 0;
    case WM_MOUSEWHEEL: {
      // About the cursor: the sky under it stays there.
      POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      ScreenToClient(hwnd, &at);
      const double notches = GET_WHEEL_DELTA_WPARAM(wParam) / static_cast<double>(WHEEL_DELTA);
      Zoom(shown, std::pow(kZoomStep, notches), at.x, at.y);
      return 0;
    }
    case WM_CLOSE:
      if (shown.id == SkyModel::kHostWindow) {
        quit_ = true;
      } else {
        engine_.sky().om_CloseWindow(shown.id);
        Reconcile();
      }
      return 0;
    default: return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

// Each Telescope item shows what the plug-in answers for it now.
void WindowView::InitMenu(HMENU menu) {
  for (const TelescopeCommand& command : kTelescopeCommands) {
    if (GetMenuState(menu, command.number, MF_BYCOMMAND) == static_cast<UINT>(-1)) return;  // not this menu
  }
  for (const TelescopeCommand& command : kTelescopeCommands) {
    const PMenuStatus status = engine_.MenuStatus(command.number, command.text);
    EnableMenuItem(menu, command.number, MF_BYCOMMAND | (status.fIsEnabled ? MF_ENABLED : MF_GRAYED));
    CheckMenuItem(menu, command.number, MF_BYCOMMAND | (status.fHasCheck ? MF_CHECKED : MF_UNCHECKED));
  }
}

void WindowView::Command(Shown& shown, UINT number) {
  switch (number) {
    case kExitCommand: quit_ = true; return;
    case kReloadCommand: {
      SessionCommand reload;
      reload.kind = CommandKind::kReload;
      reload.text = "reload";
      Play(reload);
      return;
    }
    case kLoadCommand: {
      std::vector<wchar_t> path(32768);
      OPENFILENAMEW open = {};
      open.lStructSize = sizeof open;
      open.hwndOwner = shown.hwnd;
      open.lpstrFilter = L"Plug-ins (*.plug)\0*.plug\0All files\0*.*\0";
      open.lpstrFile = path.data();
      open.nMaxFile = static_cast<DWORD>(path.size());
      open.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
      if (GetOpenFileNameW(&open)) {
        engine_.SwitchPlugin(Utf8(path.data()));
        Reconcile();
        InvalidateAll();
      }
      return;
    }
  }
  for (const TelescopeCommand& command : kTelescopeCommands) {
    if (command.number != static_cast<long>(number)) continue;
    SessionCommand run;
    run.kind = command.kind;
    run.text = std::string("Telescope > ") + command.text;
    if (command.kind == CommandKind::kSlew || command.kind == CommandKind::kSync) {
      // On the selected object; with none, on the middle of the view.
      const SkyWindow* window = Model(shown.id);
      const ViewState view = window ? ViewOf(*window) : ViewState();
      run.numbers = shown.selected.found ? std::vector<double>{shown.selected.ra, shown.selected.dec}
                                         : std::vector<double>{view.centreRA, view.centreDec};
      // The transcript says where, as the session's slew and synch give their numbers.
      run.text += std::string(" on ") + (shown.selected.found ? shown.selected.object.name : "the middle of the view") +
                  ", RA " + sky::FormatRA(run.numbers[0]) + ", Dec " + sky::FormatDegrees(run.numbers[1]);
    }  // time and location: the engine sends the sky's instant and the site
    Play(run);
  }
}

WindowView::Picked WindowView::PickAt(const SkyWindow& window, int x, int y) {
  const ViewState view = ViewOf(window);
  const int width = Width(window.contentRect), height = Height(window.contentRect);
  // A click reaches an object within its drawn disc, or within kReach of a small one;
  // the nearest edge wins, and between two the click is inside, the smaller disc
  // (a star on the Moon's face).
  const double kReach = 12.0;  // pixels
  const double pixelsPerRadian = PixelsPerRadian(view, width);
  Picked best;
  double bestDistance = 0.0, bestRadius = 0.0;
  const sky::Sky now(engine_.sky().Now());
  auto consider = [&](double ra, double dec, double radius, const Picked& candidate) {
    double px, py;
    if (!ProjectToCanvas(view, width, height, ra, dec, &px, &py)) return;
    const double distance = std::max(0.0, std::hypot(px - x, py - y) - radius);
    if (distance > std::max(kReach - radius, 3.0)) return;
    if (!best.found || distance < bestDistance || (distance == bestDistance && radius < bestRadius)) {
      bestDistance = distance;
      bestRadius = radius;
      best = candidate;
    }
  };
  for (int i = 0; i < sky::kCatalogueCount; ++i) {
    const sky::CatalogueObject& object = sky::kCatalogue[i];
    const sky::Place seen = now.Look(object, window.viewer);
    if (seen.underFoot) continue;
    Picked candidate{true, object, seen.ra, seen.dec};
    consider(seen.ra, seen.dec, std::min(400.0, DiscRadius(seen.angularSize, pixelsPerRadian)), candidate);
  }
  if (best.found) return best;  // a named object wins over the stars around it
  double ra, dec;
  CanvasToSky(view, width, height, x, y, &ra, &dec);
  const int star = NearestStar(ra, dec, kReach / PixelsPerRadian(view, width) * 2, view.epochYears);
  if (star >= 0) {
    const sky::Place seen = now.Look(sky::kStarObjects[star], window.viewer);
    consider(seen.ra, seen.dec, 2.5, Picked{true, sky::kStarObjects[star], seen.ra, seen.dec});
  }
  return best;
}

void WindowView::Select(Shown& shown, const Picked& picked) {
  shown.selected = picked;
  SetStatus(shown, StatusOf(shown));
  InvalidateRect(shown.hwnd, nullptr, FALSE);
}

// The selection as it is seen now: its altitude and azimuth move with the sky.
std::string WindowView::StatusOf(const Shown& shown) {
  const SkyWindow* window = Model(shown.id);
  const Picked& picked = shown.selected;
  if (!picked.found || !window) return "";
  const sky::Place seen = sky::Sky(engine_.sky().Now()).Look(picked.object, window->viewer);
  char magnitude[32];
  std::snprintf(magnitude, sizeof magnitude, "  mag %.2f", seen.magnitude);
  std::string status = std::string(picked.object.name) + " (" + picked.object.type + ")  " + Position(seen.ra, seen.dec);
  if (seen.hasHorizon) {
    status += "  Alt " + sky::FormatDegrees(seen.altitude) + "  Az " + sky::FormatDegrees(seen.azimuth);
  }
  if (seen.hasMagnitude) status += magnitude;
  return status;
}

void WindowView::Pan(Shown& shown, int x, int y) {
  if (!Model(shown.id)) return;
  if (std::abs(x - shown.dragFrom.x) + std::abs(y - shown.dragFrom.y) < 3 && !shown.dragged) return;
  shown.dragged = true;
  // The sky follows the hand: dragged to the right, the east (larger RA) comes into view.
  Turn(shown, x - shown.dragLast.x, y - shown.dragLast.y);
  shown.dragLast = {x, y};
}

void WindowView::Turn(Shown& shown, double dx, double dy) {
  SkyWindow* window = Model(shown.id);
  if (!window || (dx == 0 && dy == 0)) return;
  const ViewState view = ViewOf(*window);
  const double perPixel = 1.0 / PixelsPerRadian(view, Width(window->contentRect));
  // The view's east and north at its centre, as the screen shows them.
  const double sa = std::sin(view.centreRA), ca = std::cos(view.centreRA);
  const double sd = std::sin(view.centreDec), cd = std::cos(view.centreDec);
  const double turn = view.southUp ? -1.0 : 1.0;
  const sky::Vec3 centre = Direction(view.centreRA, view.centreDec);
  const sky::Vec3 east = {-sa * turn, ca * turn, 0.0}, north = {-sd * ca * turn, -sd * sa * turn, cd * turn};
  // Along the great circle toward (dx east, dy north): straight over a pole.
  const sky::Vec3 toward = {dx * east.x + dy * north.x, dx * east.y + dy * north.y, dx * east.z + dy * north.z};
  const double length = std::sqrt(Dot(toward, toward));
  const sky::Vec3 axis = Cross(centre, {toward.x / length, toward.y / length, toward.z / length});
  const double angle = length * perPixel;
  const sky::Vec3 moved = Rotated(centre, axis, angle), up = Rotated(north, axis, angle);
  double ra, dec, r;
  sky::CartesianToSpherical(moved, &ra, &dec, &r);
  ra = sky::NormaliseAngle(ra);
  // Past a pole the carried "up" points south of the new centre: the view turns over.
  const double nsa = std::sin(ra), nca = std::cos(ra), nsd = std::sin(dec), ncd = std::cos(dec);
  const sky::Vec3 northThere = {-nsd * nca, -nsd * nsa, ncd};
  shown.southUp = Dot(up, northThere) < 0;
  engine_.sky().Centre(shown.id, ra, dec, "RA " + sky::FormatRA(ra) + ", Dec " + sky::FormatDegrees(dec) + " (dragged)");
  InvalidateRect(shown.hwnd, nullptr, FALSE);
}

void WindowView::Zoom(Shown& shown, double factor, int x, int y) {
  SkyWindow* window = Model(shown.id);
  if (!window) return;
  const int width = Width(window->contentRect), height = Height(window->contentRect);
  if (x < 0 || y < 0) {
    x = width / 2;
    y = height / 2;
  }
  double ra, dec;
  CanvasToSky(ViewOf(*window), width, height, x, y, &ra, &dec);
  window->fieldOfView = std::min(kWidest, std::max(kNarrowest, window->fieldOfView * factor));
  // Then the view turns until that direction is under (x, y) again (a few steps
  // converge: the projection is nearly a scaling about the centre).
  const sky::Vec3 held = Direction(ra, dec);
  for (int step = 0; step < 4; ++step) {
    const ViewState view = ViewOf(*window);
    double now, nowDec;
    CanvasToSky(view, width, height, x, y, &now, &nowDec);
    const sky::Vec3 there = Direction(now, nowDec);
    sky::Vec3 axis = Cross(there, held);
    const double sine = std::sqrt(Dot(axis, axis));
    if (sine < 1e-9) break;
    axis = {axis.x / sine, axis.y / sine, axis.z / sine};
    const sky::Vec3 centre = Rotated(Direction(view.centreRA, view.centreDec), axis, std::atan2(sine, Dot(there, held)));
    double cra, cdec, r;
    sky::CartesianToSpherical(centre, &cra, &cdec, &r);
    window->centreRA = sky::NormaliseAngle(cra);
    window->centreDec = cdec;
  }
  engine_.sky().Centre(shown.id, window->centreRA, window->centreDec,
                       "RA " + sky::FormatRA(window->centreRA) + ", Dec " + sky::FormatDegrees(window->centreDec) +
                           " (zoomed)");
  InvalidateRect(shown.hwnd, nullptr, FALSE);
}

// Arrows pan by an eighth of the field (the sky moves as a drag the other way would
// move it: Left brings the east into view), +/- and Page Up/Down zoom, Escape clears
// the selection.
void WindowView::Key(Shown& shown, WPARAM key) {
  const SkyWindow* window = Model(shown.id);
  if (!window) return;
  const double step = kArrowStep * Width(window->contentRect);
  switch (key) {
    case VK_LEFT: Turn(shown, step, 0); break;
    case VK_RIGHT: Turn(shown, -step, 0); break;
    case VK_UP: Turn(shown, 0, step); break;
    case VK_DOWN: Turn(shown, 0, -step); break;
    case VK_PRIOR: case VK_ADD: Zoom(shown, kZoomStep, -1, -1); break;
    case VK_NEXT: case VK_SUBTRACT: Zoom(shown, 1 / kZoomStep, -1, -1); break;
    case VK_ESCAPE: Select(shown, Picked()); break;
    default: break;
  }
}

void WindowView::ContextMenu(Shown& shown, int x, int y) {
  const SkyWindow* window = Model(shown.id);
  if (!window) return;
  const Picked picked = PickAt(*window, x, y);
  if (!picked.found) return;
  PSelection selection;
  engine_.sky().FillSelection(picked.object, window->viewer, &selection);
  std::fprintf(player_.transcript(), "\n> right-click on %s in window %lu\n", picked.object.name, shown.id);
  HMENU menu = engine_.ContextMenu(selection, {{kCentreItem, "Centre"}, {kSelectItem, "Select"}});
  POINT at = {x, y};
  ClientToScreen(shown.hwnd, &at);
  SetForegroundWindow(shown.hwnd);  // else the menu closes at once
  const long chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, shown.hwnd,
                                     nullptr);
  if (chosen == kCentreItem) {
    engine_.sky().Centre(shown.id, picked.ra, picked.dec, std::string(picked.object.name) + " (context menu)");
    InvalidateRect(shown.hwnd, nullptr, FALSE);
  } else if (chosen == kSelectItem) {
    Select(shown, picked);
  } else if (chosen != 0) {
    SessionCommand pick;
    pick.kind = CommandKind::kPick;
    pick.text = "pick " + std::to_string(chosen);
    pick.numbers = {static_cast<double>(chosen)};
    Play(pick);
  }
}

int WindowView::Play(const SessionCommand& command) {
  const int code = player_.Run(command);
  Reconcile();
  InvalidateAll();
  return code;
}

void WindowView::BeatIfDue() {
  if (settings_.idleHz <= 0) return;
  const ULONGLONG now = GetTickCount64();
  if (now < nextBeat_) return;
  const ULONGLONG period = static_cast<ULONGLONG>(1000.0 / settings_.idleHz + 0.5);
  // A beat missed (a long call, a modal loop) is skipped, not made up in a burst.
  nextBeat_ = now >= nextBeat_ + period ? now + period : nextBeat_ + period;
  const unsigned long front = engine_.sky().FrontWindow();
  const SkyWindow* before = Model(front);
  const double ra = before ? before->centreRA : 0.0, dec = before ? before->centreDec : 0.0;
  const size_t calls = engine_.recorder().calls.size();
  engine_.Beat();
  const SkyWindow* after = Model(front);
  if (calls != engine_.recorder().calls.size() || (after && (after->centreRA != ra || after->centreDec != dec))) {
    Reconcile();
    InvalidateAll();
  }
  // The indicator's answer can change with any beat (a slewing mount): asked again,
  // the window repainted when it differs from what it shows. The front window's on
  // every beat, the others' once a second.
  const bool everyWindow = now >= nextStatus_;
  for (auto& [id, shown] : shown_) {
    const SkyWindow* window = Model(id);
    if (!window || engine_.faulted() || engine_.recorder().operationDepth != 0) continue;
    if (id != engine_.sky().FrontWindow() && !everyWindow) continue;
    PIndicator indicator;
    const bool draws = engine_.AskIndicator(id, PixelsPerRadianOf(*window), &indicator);
    auto known = indicators_.find(id);
    const bool differs = draws != (known != indicators_.end()) ||
                         (draws && std::memcmp(&indicator, &known->second, sizeof indicator) != 0);
    if (!differs) continue;
    if (draws) {
      indicators_[id] = indicator;
    } else {
      indicators_.erase(id);
    }
    InvalidateRect(shown->hwnd, nullptr, FALSE);
  }
  // Once a second a selection's altitude and azimuth are brought up to date.
  if (now >= nextStatus_) {
    nextStatus_ = now + 1000;
    for (auto& [id, shown] : shown_) {
      if (!shown->selected.found) continue;
      SetStatus(*shown, StatusOf(*shown));
    }
  }
}

bool WindowView::PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  // The queue is read when the wait says that something came: a wait that ran out
  // (the beat's) has nothing to read, and each look is a round trip to the system.
  bool input = true;
  for (;;) {
    MSG message;
    while (input && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) quit_ = true;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (done()) return true;
    if (quit_ || engine_.faulted()) return false;  // after a fault the plug-in has no beat
    BeatIfDue();
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return done();
    // Wait for a message or the next beat, whichever comes first: no spinning.
    ULONGLONG wait = end - now;
    if (settings_.idleHz > 0) wait = std::min<ULONGLONG>(wait, nextBeat_ > now ? nextBeat_ - now : 0);
    input = MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(wait), QS_ALLINPUT) != WAIT_TIMEOUT;
  }
}

int WindowView::Run(const std::vector<SessionCommand>& commands) {
  size_t next = 0;
  ULONGLONG pausedUntil = 0;
  int code = kExitOk;
  auto pauseLeft = [&] {
    const ULONGLONG now = GetTickCount64();
    return static_cast<DWORD>(pausedUntil > now ? pausedUntil - now : 0);
  };
  while (!quit_ && !engine_.faulted()) {
    if (next >= commands.size()) {
      if (!settings_.exitAtEnd) {
        PumpUntil([&] { return quit_; }, INFINITE);
        break;
      }
      PumpUntil([] { return false; }, pauseLeft() + 50);  // the pause left, then the last repaints
      break;
    }
    PumpUntil([&] { return quit_ || GetTickCount64() >= pausedUntil; }, pauseLeft());
    if (quit_) break;
    const SessionCommand& command = commands[next++];
    if (command.kind == CommandKind::kWait) {
      // A pause of the session, not of the window: it goes on drawing and beating.
      std::fprintf(player_.transcript(), "\n> %s\n", command.text.c_str());
      std::fflush(player_.transcript());
      pausedUntil = GetTickCount64() + static_cast<ULONGLONG>(command.numbers[0] * 1000.0);
      continue;
    }
    code = Play(command);
    if (code != kExitOk) break;
  }
  if (!settings_.screenshotDir.empty()) {
    std::string error;
    if (!WriteScreenshots(settings_.screenshotDir, &error)) {
      std::fprintf(stderr, "ombrel: %s\n", error.c_str());
      if (code == kExitOk) code = kExitOutput;
    }
  }
  return code;
}

bool WindowView::WriteScreenshot(unsigned long id, const std::string& path, std::string* error) {
  const SkyWindow* window = Model(id);
  if (!window) {
    *error = "window " + std::to_string(id) + " is not open";
    return false;
  }
  DibCanvas canvas(Width(window->contentRect), Height(window->contentRect));
  if (!canvas.ok()) {
    *error = "no bitmap for the screenshot of window " + std::to_string(id);
    return false;
  }
  Render(*window, canvas);
  return WritePng(canvas, path, error);
}

bool WindowView::WriteScreenshots(const std::string& folder, std::string* error) {
  CreateDirectoryW(FilePath(folder).c_str(), nullptr);
  for (auto& [id, shown] : shown_) {
    const std::string path = folder + "\\window-" + std::to_string(id) + ".png";
    if (!WriteScreenshot(id, path, error)) return false;
    std::fprintf(player_.transcript(), "    screenshot of window %lu written to %s\n", id, path.c_str());
  }
  std::fflush(player_.transcript());
  return true;
}
