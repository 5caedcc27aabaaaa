// The window view's windows: made, reused and sized as the model's sky windows are,
// their messages, menus and context menu, and the loop that beats and plays a session.
#include "WindowView.h"

#include <commdlg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "Sky.h"
#include "WideText.h"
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

}  // namespace

WindowView::WindowView(HostEngine& engine, CommandPlayer& player, const Settings& settings)
    : engine_(engine), player_(player), settings_(settings) {
  gView = this;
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
  HMENU view = CreatePopupMenu();
  AppendMenuA(view, MF_STRING, WindowView::kFindCommand, "&Find...\tCtrl+F");
  AppendMenuA(view, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(view, MF_STRING, WindowView::kGridCommand, "&Grid");
  AppendMenuA(view, MF_STRING, WindowView::kLinesCommand, "Constellation &Lines");
  AppendMenuA(view, MF_STRING, WindowView::kLabelsCommand, "La&bels");
  AppendMenuA(view, MF_STRING, WindowView::kGroundCommand, "Stars Below the &Horizon\tG");
  AppendMenuA(view, MF_STRING, WindowView::kDeepSkyCommand, "&Deep Sky");
  AppendMenuA(view, MF_STRING, WindowView::kHorizonUpCommand, "Hori&zon Up (Alt-Az)");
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
      FillRect(dc, &bar, GetSysColorBrush(COLOR_BTNFACE));
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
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
      if (wParam == 'g' || wParam == 'G') {
        groundStars_ = !groundStars_;
        InvalidateAll();
      }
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
  for (UINT command = kGridCommand; command <= kHorizonUpCommand; ++command) {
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
  for (const TelescopeCommand& command : kTelescopeCommands) {
    if (calling) {
      EnableMenuItem(menu, command.number, MF_BYCOMMAND | MF_GRAYED);
      continue;
    }
    const PMenuStatus status = engine_.MenuStatus(command.number, command.text);
    EnableMenuItem(menu, command.number, MF_BYCOMMAND | (status.fIsEnabled ? MF_ENABLED : MF_GRAYED));
    CheckMenuItem(menu, command.number, MF_BYCOMMAND | (status.fHasCheck ? MF_CHECKED : MF_UNCHECKED));
  }
}

bool* WindowView::ViewSwitch(UINT command) {
  bool* const switches[] = {&grid_, &lines_, &labels_, &groundStars_, &deepSky_, &horizonUp_};
  return command >= kGridCommand && command <= kHorizonUpCommand ? switches[command - kGridCommand] : nullptr;
}

void WindowView::Command(Shown& shown, UINT number) {
  if (bool* const on = ViewSwitch(number)) {
    *on = !*on;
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
  const bool known = number == kLoadCommand || number == kReloadCommand ||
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
    SessionCommand pick;
    pick.kind = CommandKind::kPick;
    pick.text = "pick " + std::to_string(chosen);
    pick.numbers = {static_cast<double>(chosen)};
    Play(pick);
  }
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
    const bool differs = draws != (known != indicators_.end()) || (draws && !DrawsTheSame(indicator, known->second));
    if (!differs) continue;
    if (draws) {
      indicators_[id] = indicator;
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
