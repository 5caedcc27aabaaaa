// The window view's windows: made, reused and sized as the model's sky windows are,
// their messages, menus and context menu, and the loop that beats and plays a session.
#include "WindowView.h"

#include <commdlg.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "Sky.h"
#include "WideText.h"
#include "erfa.h"
#include "WindowShown.h"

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

// The plug-in's context-menu items that the host's Stop and Telescope Panel stand for:
// the first whose text (without its mnemonic) begins or ends so.
struct PluginItemWords {
  UINT command;
  const char* name;
  const char* begins;
  const char* ends;
};
const PluginItemWords kPluginItems[] = {
    {WindowView::kStopCommand, "Stop", "Stop", nullptr},
    {WindowView::kPanelCommand, "Telescope Panel", nullptr, "Panel"},
};

// A goto is taken to be over when the reticle has not moved by more than this for
// kGotoStillMs (a mount reports its place about once a second; a tracking one stands
// still in J2000; an untracked one drifts 15" a second, and Stop does it no harm).
const double kGotoMovingRadians = 60.0 / 206264.806;
const ULONGLONG kGotoStillMs = 3000;

// An indicator whose centre moved by less than this (in the window's pixels, the
// record's fPixelsPerRadian) draws the same picture: a mount's report of a place that
// differs in its last digits, several times a second, is no reason for a repaint.
const double kUnseenMovePixels = 0.25;

// Whether inNew draws what inShown drew: the same record but for a centre moved by
// less than kUnseenMovePixels.
bool DrawsTheSame(const PIndicator& inNew, const PIndicator& inShown) {
  PIndicator moved = inNew;
  moved.fCentreRA = inShown.fCentreRA;
  moved.fCentreDec = inShown.fCentreDec;
  if (std::memcmp(&moved, &inShown, sizeof moved) != 0) return false;
  const double ra = std::sin((inNew.fCentreRA - inShown.fCentreRA) / 2);
  const double dec = std::sin((inNew.fCentreDec - inShown.fCentreDec) / 2);
  const double apart =
      2 * std::asin(std::min(1.0, std::sqrt(dec * dec + std::cos(inNew.fCentreDec) * std::cos(inShown.fCentreDec) * ra * ra)));
  return apart * inNew.fPixelsPerRadian < kUnseenMovePixels;
}

bool AllDrawTheSame(const std::vector<PIndicator>& inNew, const std::vector<PIndicator>& inShown) {
  if (inNew.size() != inShown.size()) return false;
  for (size_t i = 0; i < inNew.size(); ++i) {
    if (!DrawsTheSame(inNew[i], inShown[i])) return false;
  }
  return true;
}

}  // namespace

WindowView::WindowView(HostEngine& engine, CommandPlayer& player, const Settings& settings)
    : engine_(engine), player_(player), settings_(settings) {
  gView = this;
}

std::string WindowView::DefaultStateFile() {
  wchar_t* folder = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder) != S_OK) return "";
  std::wstring path = std::wstring(folder) + L"\\ombrel";
  CoTaskMemFree(folder);
  CreateDirectoryW(path.c_str(), nullptr);
  path += L"\\window.ini";
  return Utf8(path.c_str(), static_cast<int>(path.size()));
}

WindowView::~WindowView() {
  engine_.RemoveObserver(this);
  engine_.holdCentring = nullptr;
  engine_.sky().capture = nullptr;
  destroying_ = true;
  for (auto& [id, shown] : shown_) {
    if (shown->hwnd) DestroyWindow(shown->hwnd);
  }
  shown_.clear();
  if (nightBrush_) DeleteObject(nightBrush_);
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
  nightBrush_ = CreateSolidBrush(kNightBack);
  if (!settings_.stateFile.empty()) {
    night_ = GetPrivateProfileIntW(L"Window", L"NightMode", 0, FilePath(settings_.stateFile).c_str()) != 0;
  }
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
  AppendMenuA(telescope, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(telescope, MF_STRING, WindowView::kStopCommand, "&Stop\tEsc");
  AppendMenuA(telescope, MF_STRING, WindowView::kPanelCommand, "Telescope &Panel");
  HMENU view = CreatePopupMenu();
  AppendMenuA(view, MF_STRING, WindowView::kFindCommand, "&Find...\tCtrl+F");
  AppendMenuA(view, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(view, MF_STRING, WindowView::kGridCommand, "&Grid");
  AppendMenuA(view, MF_STRING, WindowView::kLinesCommand, "Constellation &Lines");
  AppendMenuA(view, MF_STRING, WindowView::kLabelsCommand, "La&bels");
  AppendMenuA(view, MF_STRING, WindowView::kGroundCommand, "Stars Below the &Horizon\tG");
  AppendMenuA(view, MF_STRING, WindowView::kDeepSkyCommand, "&Deep Sky");
  AppendMenuA(view, MF_STRING, WindowView::kHorizonUpCommand, "Hori&zon Up (Alt-Az)");
  AppendMenuA(view, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(view, MF_STRING, WindowView::kNightCommand, "&Night Mode\tN");
  HMENU bar = CreateMenu();
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(telescope), "&Telescope");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), "&View");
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
    player_.Note("    (the window view shows at most " + std::to_string(kShownWindows) + " sky windows, the first " +
                 std::to_string(kShownWindows - 1) + " and the front one; " + std::to_string(open) + " are open)");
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
    if (found != shown_.end()) {
      FollowSize(*found->second, window);
    } else if (!spare.empty()) {
      created = true;
      Shown& reused = Reuse(std::move(spare.back()), id);
      spare.pop_back();
      FollowSize(reused, window);
    } else {
      created = true;
      Create(id, window);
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

// A real window that no sky window wants any more, given to one that wants one: a
// new title and a fresh state, its status bar's text following at the next status.
WindowView::Shown& WindowView::Reuse(std::unique_ptr<Shown> spare, unsigned long id) {
  auto shown = std::make_unique<Shown>();
  shown->id = id;
  shown->hwnd = spare->hwnd;
  shown->statusBar = spare->statusBar;
  SetWindowTextW(shown->statusBar, kNoSelection);
  Shown& reused = *shown;
  shown_[id] = std::move(shown);
  SetWindowLongPtrA(reused.hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(id));
  SetWindowTextA(reused.hwnd, WindowTitle(id).c_str());
  InvalidateRect(reused.hwnd, nullptr, FALSE);
  return reused;
}

// A new real window at the sky window's rectangle, with its menu bar and status bar,
// shown without taking the focus.
void WindowView::Create(unsigned long id, const SkyWindow& window) {
  const RECT outer = OuterRect(window.contentRect);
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
  if (night_) NightMenus(GetMenu(raw->hwnd), true);
  PlaceStatusBar(raw->hwnd, raw->statusBar);
  ShowWindow(raw->hwnd, SW_SHOWNOACTIVATE);
  raw->applied = window.contentRect;
}

// The window's size follows the model's only when the model's changed (the user's
// own sizing is taken into the model by WM_SIZE); a maximised or minimised window
// keeps the size the user gave it.
void WindowView::FollowSize(Shown& shown, const SkyWindow& window) {
  if (IsZoomed(shown.hwnd) || IsIconic(shown.hwnd)) return;
  shown.applied = window.contentRect;
  RECT client;
  GetClientRect(shown.hwnd, &client);
  if (client.right != Width(window.contentRect) || client.bottom != Height(window.contentRect) + kStatusHeight) {
    const RECT outer = OuterRect(window.contentRect);
    SetWindowPos(shown.hwnd, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

namespace {

struct OwnedWindows {
  HWND owner;
  std::vector<HWND> found;  // from the top of the order down
};

// The visible top-level windows of this thread that a window owns (the plug-in's panel).
BOOL CALLBACK CollectOwned(HWND hwnd, LPARAM windows) {
  auto* owned = reinterpret_cast<OwnedWindows*>(windows);
  if (IsWindowVisible(hwnd) && GetWindow(hwnd, GW_OWNER) == owned->owner) owned->found.push_back(hwnd);
  return TRUE;
}

}  // namespace

// An owned window stays above its owner. This Wine, without a window manager, lets a
// window that a click activates come over the windows it owns (no SetWindowPos of the
// process moves it), and the next click at the plug-in's panel hits the sky: they are
// put back on top, each first moved below its owner, since a move to the top of a
// window the system already counts on top is taken for no move at all.
void WindowView::KeepOwnedAbove(HWND owner) {
  OwnedWindows owned = {owner, {}};
  EnumThreadWindows(GetCurrentThreadId(), CollectOwned, reinterpret_cast<LPARAM>(&owned));
  // Raised from the bottom up, they keep their order among themselves.
  const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  for (auto it = owned.found.rbegin(); it != owned.found.rend(); ++it) {
    SetWindowPos(*it, owner, 0, 0, 0, 0, flags);
    SetWindowPos(*it, HWND_TOP, 0, 0, 0, 0, flags);
  }
}

void WindowView::InvalidateAll() {
  for (auto& [id, shown] : shown_) InvalidateRect(shown->hwnd, nullptr, FALSE);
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
      FillRect(dc, &bar, night_ ? nightBrush_ : GetSysColorBrush(COLOR_BTNFACE));
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_CTLCOLORSTATIC:
      if (!night_) return DefWindowProcA(hwnd, message, wParam, lParam);
      SetTextColor(reinterpret_cast<HDC>(wParam), kNightText);
      SetBkColor(reinterpret_cast<HDC>(wParam), kNightBack);
      return reinterpret_cast<LRESULT>(nightBrush_);
    case WM_MEASUREITEM: MeasureMenuItem(hwnd, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)); return TRUE;
    case WM_DRAWITEM: DrawMenuItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
    case WM_ACTIVATE:
      // Put right once the activation is over (the order changes after this message).
      if (LOWORD(wParam) != WA_INACTIVE) PostMessageA(hwnd, kKeepOwnedAboveMessage, 0, 0);
      return DefWindowProcA(hwnd, message, wParam, lParam);
    case kKeepOwnedAboveMessage: KeepOwnedAbove(hwnd); return 0;
    case WM_DESTROY:
      // Not the view's doing: the plug-in, which runs on this thread, destroyed it.
      // The model's window is closed with it, so that the summary says so.
      if (destroying_) return 0;
      player_.Note("    window " + std::to_string(shown.id) + " was destroyed by the plug-in (DestroyWindow): closed");
      shown.hwnd = nullptr;
      engine_.sky().om_CloseWindow(shown.id);
      return 0;
    case WM_SIZE:
      PlaceStatusBar(hwnd, shown.statusBar);
      Resized(shown);
      return 0;
    case WM_KEYDOWN: Key(shown, wParam); return 0;
    case WM_CHAR:
      if (wParam == '+' || wParam == '=') Zoom(shown, kZoomStep, -1, -1);
      if (wParam == '-' || wParam == '_') Zoom(shown, 1 / kZoomStep, -1, -1);
      if (wParam == 6) OpenFind(shown);  // Ctrl+F
      if (wParam == 'g' || wParam == 'G') Command(shown, kGroundCommand);
      if (wParam == 'n' || wParam == 'N') Command(shown, kNightCommand);
      return 0;
    case WM_INITMENUPOPUP: InitMenu(reinterpret_cast<HMENU>(wParam)); return 0;
    case WM_COMMAND:
      if (IsFindCommand(wParam)) {
        FindCommand(shown, wParam);
      } else {
        Command(shown, LOWORD(wParam));
      }
      return 0;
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

// Each Telescope item shows what the plug-in answers for it now. While a call into the
// plug-in is under way (a menu opened over its box), the plug-in is not asked, and
// neither its commands nor Load and Reload can be picked.
void WindowView::InitMenu(HMENU menu) {
  for (UINT command = kGridCommand; command <= kNightCommand; ++command) {
    CheckMenuItem(menu, command, MF_BYCOMMAND | (*ViewSwitch(command) ? MF_CHECKED : MF_UNCHECKED));
  }
  const bool calling = engine_.calling();
  if (GetMenuState(menu, kReloadCommand, MF_BYCOMMAND) != static_cast<UINT>(-1)) {
    for (UINT command : {kLoadCommand, kReloadCommand}) {
      EnableMenuItem(menu, command, MF_BYCOMMAND | (calling ? MF_GRAYED : MF_ENABLED));
    }
    return;
  }
  for (const TelescopeCommand& command : kTelescopeCommands) {
    if (GetMenuState(menu, command.number, MF_BYCOMMAND) == static_cast<UINT>(-1)) return;  // not this menu
  }
  bool connected = false;  // as the plug-in answers for Close
  for (const TelescopeCommand& command : kTelescopeCommands) {
    if (calling) {
      EnableMenuItem(menu, command.number, MF_BYCOMMAND | MF_GRAYED);
      continue;
    }
    const PMenuStatus status = engine_.MenuStatus(command.number, command.text);
    EnableMenuItem(menu, command.number, MF_BYCOMMAND | (status.fIsEnabled ? MF_ENABLED : MF_GRAYED));
    CheckMenuItem(menu, command.number, MF_BYCOMMAND | (status.fHasCheck ? MF_CHECKED : MF_UNCHECKED));
    if (command.kind == CommandKind::kClose) connected = status.fIsEnabled != 0;
  }
  // The plug-in offers its context-menu items only while connected.
  for (const PluginItemWords& item : kPluginItems) {
    EnableMenuItem(menu, item.command, MF_BYCOMMAND | (connected ? MF_ENABLED : MF_GRAYED));
  }
}

bool* WindowView::ViewSwitch(UINT command) {
  bool* const switches[] = {&grid_, &lines_, &labels_, &groundStars_, &deepSky_, &horizonUp_, &night_};
  return command >= kGridCommand && command <= kNightCommand ? switches[command - kGridCommand] : nullptr;
}

// At night the menus' items are drawn by the view, in red on black (the system draws
// them in its own colours); the status bar follows WM_CTLCOLORSTATIC. The choice is
// kept in the view's settings.
void WindowView::NightChanged() {
  for (auto& [id, shown] : shown_) {
    NightMenus(GetMenu(shown->hwnd), true);
    DrawMenuBar(shown->hwnd);
    InvalidateRect(shown->statusBar, nullptr, TRUE);
  }
  if (!settings_.stateFile.empty()) {
    WritePrivateProfileStringW(L"Window", L"NightMode", night_ ? L"1" : L"0", FilePath(settings_.stateFile).c_str());
  }
}

void WindowView::NightMenus(HMENU menu, bool bar) {
  MENUINFO info = {};
  info.cbSize = sizeof info;
  info.fMask = MIM_BACKGROUND;
  info.hbrBack = night_ ? nightBrush_ : nullptr;
  SetMenuInfo(menu, &info);
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_SUBMENU | MIIM_DATA | MIIM_STRING;
    item.dwTypeData = text;
    item.cch = sizeof text / sizeof text[0] - 1;
    GetMenuItemInfoW(menu, i, TRUE, &item);
    if (item.hSubMenu) NightMenus(item.hSubMenu, false);
    const bool separator = (item.fType & MFT_SEPARATOR) != 0;
    if (night_ == ((item.fType & MFT_OWNERDRAW) != 0)) continue;
    item.fMask = MIIM_FTYPE | MIIM_DATA;
    if (night_) {
      // An item drawn by the view before keeps its entry.
      const NightItem drawn = {separator ? L"" : text, bar};
      if (item.dwItemData > 0 && item.dwItemData <= nightItems_.size()) {
        nightItems_[item.dwItemData - 1] = drawn;
      } else {
        nightItems_.push_back(drawn);
        item.dwItemData = nightItems_.size();
      }
      item.fType |= MFT_OWNERDRAW;
    } else {
      // The text back for the system to draw.
      item.fType &= ~MFT_OWNERDRAW;
      if (!separator) {
        item.fMask |= MIIM_STRING;
        item.dwTypeData = const_cast<wchar_t*>(nightItems_[item.dwItemData - 1].text.c_str());
      }
    }
    SetMenuItemInfoW(menu, i, TRUE, &item);
  }
}

namespace {

// The menus' font and a drawn item's text: the command, then after a tab its key.
HFONT MenuFont() {
  static HFONT font = [] {
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return CreateFontIndirectW(&metrics.lfMenuFont);
  }();
  return font;
}

const int kMenuMargin = 18;  // room for a check mark, and after the text

}  // namespace

void WindowView::MeasureMenuItem(HWND hwnd, MEASUREITEMSTRUCT* item) {
  if (item->CtlType != ODT_MENU || item->itemData == 0 || item->itemData > nightItems_.size()) return;
  const NightItem& night = nightItems_[item->itemData - 1];
  if (night.text.empty()) {  // a separator
    item->itemWidth = 0;
    item->itemHeight = 7;
    return;
  }
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, MenuFont());
  RECT box = {0, 0, 0, 0};
  DrawTextW(dc, night.text.c_str(), -1, &box, DT_SINGLELINE | DT_CALCRECT | DT_EXPANDTABS);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  item->itemWidth = box.right + (night.bar ? 8 : 2 * kMenuMargin);
  item->itemHeight = std::max<UINT>(box.bottom + 4, GetSystemMetrics(SM_CYMENU) - 1);
}

void WindowView::DrawMenuItem(const DRAWITEMSTRUCT* item) {
  if (item->CtlType != ODT_MENU || item->itemData == 0 || item->itemData > nightItems_.size()) return;
  const NightItem& night = nightItems_[item->itemData - 1];
  const bool chosen = (item->itemState & (ODS_SELECTED | ODS_HOTLIGHT)) != 0;
  HBRUSH back = CreateSolidBrush(chosen && !night.text.empty() ? kNightChosen : kNightBack);
  FillRect(item->hDC, &item->rcItem, back);
  DeleteObject(back);
  HBRUSH ink = CreateSolidBrush(kNightDim);
  if (night.text.empty()) {
    RECT line = {item->rcItem.left + 4, (item->rcItem.top + item->rcItem.bottom) / 2, item->rcItem.right - 4,
                 (item->rcItem.top + item->rcItem.bottom) / 2 + 1};
    FillRect(item->hDC, &line, ink);
    DeleteObject(ink);
    return;
  }
  SetBkMode(item->hDC, TRANSPARENT);
  SetTextColor(item->hDC, item->itemState & (ODS_GRAYED | ODS_DISABLED) ? kNightDim : kNightText);
  HGDIOBJ old = SelectObject(item->hDC, MenuFont());
  const size_t tab = night.text.find(L'\t');
  RECT box = item->rcItem;
  box.left += night.bar ? 0 : kMenuMargin;
  box.right -= night.bar ? 0 : kMenuMargin / 2;
  const UINT flags = DT_SINGLELINE | DT_VCENTER | (night.bar ? DT_CENTER : DT_LEFT) |
                     (item->itemState & ODS_NOACCEL ? DT_HIDEPREFIX : 0);
  DrawTextW(item->hDC, night.text.c_str(), static_cast<int>(std::min(tab, night.text.size())), &box, flags);
  if (tab != std::wstring::npos) {
    DrawTextW(item->hDC, night.text.c_str() + tab + 1, -1, &box, (flags & ~DT_LEFT) | DT_RIGHT);
  }
  if (item->itemState & ODS_CHECKED) {
    const int middle = (item->rcItem.top + item->rcItem.bottom) / 2;
    RECT mark = {item->rcItem.left + 6, middle - 3, item->rcItem.left + 12, middle + 3};
    FillRect(item->hDC, &mark, ink);
  }
  DeleteObject(ink);
  SelectObject(item->hDC, old);
}

void WindowView::Command(Shown& shown, UINT number) {
  if (bool* const on = ViewSwitch(number)) {
    *on = !*on;
    if (number == kNightCommand) NightChanged();
    InvalidateAll();
    return;
  }
  if (number == kFindCommand) {
    OpenFind(shown);
    return;
  }
  if (number == kExitCommand) {
    quit_ = true;  // only noted: the session ends once the call has returned
    return;
  }
  const bool known = number == kLoadCommand || number == kReloadCommand || number == kStopCommand ||
                     number == kPanelCommand ||
                     std::any_of(std::begin(kTelescopeCommands), std::end(kTelescopeCommands),
                                 [&](const TelescopeCommand& c) { return c.number == static_cast<long>(number); });
  if (known && engine_.calling()) {
    // A person's pick over the plug-in's box, or the plug-in's own SendMessage.
    player_.Note("    command " + std::to_string(number) + " came while " + engine_.runningCall() +
                 " was under way: it waits until the call returns");
    waiting_.push_back({shown.id, number});
    return;
  }
  switch (number) {
    case kStopCommand:
    case kPanelCommand: PluginItem(shown, number); return;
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
    if (command.kind == CommandKind::kOpen) SendTimeAndSite();
  }
}

// After an Open that the plug-in reports done (Close enabled, Open not), the host
// sends its own instant and site, as Set Time and Set Location would: the mount starts
// from the planetarium's sky rather than from whatever site and clock it holds.
void WindowView::SendTimeAndSite() {
  if (engine_.faulted() || !engine_.MenuStatus(8204, "Close").fIsEnabled || engine_.MenuStatus(8203, "Open").fIsEnabled) {
    return;
  }
  const std::pair<CommandKind, const char*> steps[] = {{CommandKind::kTime, "Set Time"},
                                                       {CommandKind::kLocation, "Set Location"}};
  for (const auto& [kind, text] : steps) {
    if (engine_.faulted()) return;
    SessionCommand run;
    run.kind = kind;
    run.text = std::string("Telescope > ") + text + " (the host's own, after Open)";
    Play(run);
  }
}

void WindowView::ContextMenu(Shown& shown, int x, int y) {
  const SkyWindow* window = Model(shown.id);
  if (!window || engine_.calling()) return;  // the plug-in builds the menu: not inside its own call
  const Picked picked = PickAt(*window, x, y);
  if (!picked.found) return;
  PSelection selection;
  engine_.sky().FillSelection(picked.object, window->viewer, &selection);
  player_.Note("\n> right-click on " + std::string(picked.object.name) + " in window " + std::to_string(shown.id));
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
    char text[64] = {};
    GetMenuStringA(menu, static_cast<UINT>(chosen), text, sizeof text, MF_BYCOMMAND);
    if (std::strncmp(text, "Slew", 4) == 0) GotoStarted();
    SessionCommand pick;
    pick.kind = CommandKind::kPick;
    pick.text = "pick " + std::to_string(chosen);
    pick.numbers = {static_cast<double>(chosen)};
    Play(pick);
  }
}

namespace {

std::string WithoutMnemonic(const char* text) {
  std::string plain;
  for (const char* c = text; *c; ++c) {
    if (*c != '&') plain += *c;
  }
  return plain;
}

bool Says(const std::string& text, const PluginItemWords& words) {
  if (words.begins) return text.compare(0, std::strlen(words.begins), words.begins) == 0;
  const size_t length = std::strlen(words.ends);
  return text.size() >= length && text.compare(text.size() - length, length, words.ends) == 0;
}

}  // namespace

void WindowView::PluginItem(Shown& shown, UINT command) {
  const PluginItemWords* words = nullptr;
  for (const PluginItemWords& item : kPluginItems) {
    if (item.command == command) words = &item;
  }
  const SkyWindow* window = Model(shown.id);
  if (!words || !window) return;
  // The plug-in's items carry out a command on the object of the menu: the selection,
  // else a point at the middle of the view (Stop and the panel take no object).
  sky::CatalogueObject object = {};
  if (shown.selected.found) {
    object = shown.selected.object;
  } else {
    const ViewState view = ViewOf(*window);
    object.name = object.formattedName = "the middle of the view";
    object.category = "";
    object.type = "Point";
    object.ra = view.centreRA;
    object.dec = view.centreDec;
    object.magnitude = 99.0;
  }
  player_.Note(std::string("\n> Telescope > ") + words->name + ": the plug-in's own item of the context menu for " +
               object.name);
  PSelection selection;
  engine_.sky().FillSelection(object, window->viewer, &selection);
  HMENU menu = engine_.ContextMenu(selection, {});
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    char text[256] = {};
    GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
    const UINT id = GetMenuItemID(menu, i);
    if (id == static_cast<UINT>(-1) || id == 0 || !Says(WithoutMnemonic(text), *words)) continue;
    if (command == kStopCommand) goto_.underWay = false;
    SessionCommand pick;
    pick.kind = CommandKind::kPick;
    pick.text = "pick " + std::to_string(id) + " (" + text + ")";
    pick.numbers = {static_cast<double>(id)};
    Play(pick);
    return;
  }
  player_.Note(std::string("    the plug-in's context menu has no ") + words->name + " item: nothing sent");
}

void WindowView::GotoStarted() {
  goto_.underWay = true;
  goto_.moved = GetTickCount64();
  goto_.placed = false;
}

// Measured from where the reticle was when it last counted as moving, so that a slow
// slew reported often adds up.
void WindowView::FollowGoto(const PIndicator& indicator, ULONGLONG now) {
  if (!goto_.underWay) return;
  if (!goto_.placed ||
      eraSeps(goto_.ra, goto_.dec, indicator.fCentreRA, indicator.fCentreDec) > kGotoMovingRadians) {
    if (goto_.placed) goto_.moved = now;
    goto_.placed = true;
    goto_.ra = indicator.fCentreRA;
    goto_.dec = indicator.fCentreDec;
  }
  if (now - goto_.moved > kGotoStillMs) goto_.underWay = false;
}

void WindowView::RunWaitingCommands() {
  while (!waiting_.empty() && !engine_.calling() && !engine_.faulted() && !quit_) {
    const WaitingCommand command = waiting_.front();
    waiting_.erase(waiting_.begin());
    auto found = shown_.find(command.window);
    if (found == shown_.end()) found = shown_.find(SkyModel::kHostWindow);
    if (found == shown_.end()) continue;
    player_.Note("\n> command " + std::to_string(command.number) + ", which waited for the call");
    Command(*found->second, command.number);
  }
}

int WindowView::Play(const SessionCommand& command) {
  if (command.kind == CommandKind::kSlew) GotoStarted();
  if (command.kind == CommandKind::kClose) goto_.underWay = false;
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
    std::vector<PIndicator> drawn = engine_.AskIndicators(id, PixelsPerRadianOf(*window));
    const bool draws = !drawn.empty();
    if (id == engine_.sky().FrontWindow()) {
      if (draws) {
        FollowGoto(drawn.front(), now);
      } else {
        goto_.underWay = false;  // no telescope to follow
      }
    }
    auto known = indicators_.find(id);
    const bool differs = draws != (known != indicators_.end()) || (draws && !AllDrawTheSame(drawn, known->second));
    if (!differs) continue;
    if (draws) {
      indicators_[id] = std::move(drawn);
    } else {
      indicators_.erase(id);
    }
    InvalidateRect(shown->hwnd, nullptr, FALSE);
  }
  // Once a second a selection's altitude and azimuth are brought up to date, and a
  // window whose clock (and sky) has moved on since its last repaint is drawn again.
  if (now >= nextStatus_) {
    nextStatus_ = now + 1000;
    const double second = WholeSecond(engine_.sky().Now());
    for (auto& [id, shown] : shown_) {
      if (shown->paintedSecond != second) InvalidateRect(shown->hwnd, nullptr, FALSE);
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
    RunWaitingCommands();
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
      player_.Note("\n> " + command.text);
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
    player_.Note("    screenshot of window " + std::to_string(id) + " written to " + path);
  }
  return true;
}
