// Driving the window view as a person does, for the tests and the screenshots:
// real input, and code run inside a menu's modal loop.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "SessionScript.h"

// A command as a session file's line would give it.
inline SessionCommand SessionStep(CommandKind kind, const std::string& text, std::vector<double> numbers = {}) {
  SessionCommand command;
  command.kind = kind;
  command.text = text;
  command.numbers = std::move(numbers);
  return command;
}

// The popup menu on screen now, if any (hidden ones of the class stay about).
inline HWND VisiblePopupMenu() {
  for (HWND popup = FindWindowExA(nullptr, nullptr, "#32768", nullptr); popup;
       popup = FindWindowExA(nullptr, popup, "#32768", nullptr)) {
    if (IsWindowVisible(popup)) return popup;
  }
  return nullptr;
}

// While a modal loop (a menu) runs on this thread, this runs each tick in it.
class DuringModalLoop {
 public:
  explicit DuringModalLoop(std::function<bool()> step) : step_(std::move(step)) {
    gCurrent = this;
    timer_ = SetTimer(nullptr, 0, 30, Tick);
  }
  ~DuringModalLoop() {
    KillTimer(nullptr, timer_);
    gCurrent = nullptr;
  }
  int ticks = 0;

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (!gCurrent) return;
    // A bounded wait: a menu that never shows is closed and the test fails.
    if (++gCurrent->ticks > 200 || gCurrent->step_()) EndMenu();
  }
  static inline DuringModalLoop* gCurrent = nullptr;
  std::function<bool()> step_;
  UINT_PTR timer_;
};

// For DuringModalLoop: once a popup menu is down and the right button is up, picks the
// item of inCommand with the arrow keys and Enter, as a person would; *outPicked then.
inline std::function<bool()> PickWithKeys(UINT inCommand, bool* outPicked) {
  return [inCommand, outPicked] {
    HWND popup = VisiblePopupMenu();
    if (*outPicked || !popup || GetKeyState(VK_RBUTTON) < 0) return false;
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(popup, MN_GETHMENU, 0, 0));
    int downs = 0;
    for (int i = 0; i < GetMenuItemCount(menu) && GetMenuItemID(menu, i) != inCommand; ++i) {
      downs += GetMenuItemID(menu, i) != 0;  // separators are skipped
    }
    for (int i = 0; i <= downs; ++i) PostMessageA(popup, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(popup, WM_KEYDOWN, VK_RETURN, 0);
    *outPicked = true;
    return false;
  };
}

// A click of a mouse button at a point of the screen, as real input.
inline bool SendClick(POINT at, DWORD down, DWORD up) {
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  INPUT input[3] = {};
  const DWORD flags[3] = {MOUSEEVENTF_MOVE, down, up};
  for (int i = 0; i < 3; ++i) {
    input[i].type = INPUT_MOUSE;
    input[i].mi.dx = (at.x * 65535 + screenWidth / 2) / (screenWidth - 1);
    input[i].mi.dy = (at.y * 65535 + screenHeight / 2) / (screenHeight - 1);
    input[i].mi.dwFlags = flags[i] | MOUSEEVENTF_ABSOLUTE;
  }
  return SendInput(3, input, sizeof(INPUT)) == 3;
}

// Clicks until the click is answered (answered()): a window of another program that
// takes the activation at that moment (a notice box of a test running beside) cancels
// a menu as it opens. pump(done, ms) handles messages until done() or the time is up.
template <typename Pump>
bool ClickUntil(Pump pump, HWND window, POINT at, DWORD down, DWORD up, const std::function<bool()>& answered) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!pump([&] { return GetAncestor(WindowFromPoint(at), GA_ROOT) == window; }, 10000)) continue;
    if (!SendClick(at, down, up)) return false;
    // Longer than a double click's time, so that the next try is a click of its own.
    if (pump(answered, 1500)) return true;
  }
  return false;
}
