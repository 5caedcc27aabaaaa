/*
 * Turns standard input into whole UTF-8 lines and lets Ctrl-C cut a wait short. Next cuts lines
 * from a buffer and calls Fill when no line end is in it; Fill first waits in Ready for input or
 * an interrupt. The console handler shares only a flag and an event with that path.
 * CatchInterrupts has to run first: until the event exists, reads and pauses simply block.
 */
#include "InputLines.h"

#include <windows.h>

#include "WideText.h"

namespace {
volatile LONG gInterrupted = 0;
HANDLE gInterruptEvent = nullptr;

// Windows calls this on a thread of its own. TRUE keeps the default handler from ending the
// process; other events are passed on with FALSE.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&gInterrupted, 1);
  SetEvent(gInterruptEvent);
  // A console read under way waits for a whole line: give it one, which the reader
  // then drops because the session is ending.
  INPUT_RECORD enter[2] = {};
  for (int i = 0; i < 2; ++i) {
    enter[i].EventType = KEY_EVENT;
    enter[i].Event.KeyEvent.bKeyDown = i == 0;
    enter[i].Event.KeyEvent.wRepeatCount = 1;
    enter[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
    enter[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
  }
  DWORD written = 0;
  WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), enter, 2, &written);
  return TRUE;
}
}  // namespace

void CatchInterrupts() {
  // Manual reset: once set, the event stays set, so every later wait also returns at once.
  gInterruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Interrupted() { return gInterrupted != 0; }

bool PauseUnlessInterrupted(unsigned long milliseconds) {
  if (!gInterruptEvent) {
    Sleep(milliseconds);
    return true;
  }
  return WaitForSingleObject(gInterruptEvent, milliseconds) == WAIT_TIMEOUT;
}

InputLines::InputLines() : handle_(GetStdHandle(STD_INPUT_HANDLE)) {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, which tells a console from a pipe or file.
  console_ = GetConsoleMode(handle_, &mode) != 0;
}

// Waits until input has come or Ctrl-C has; false for Ctrl-C. A console is
// waitable; a pipe is looked into; anything else (a file) is always ready.
bool InputLines::Ready() {
  if (!gInterruptEvent) return true;
  if (console_) {
    HANDLE handles[] = {gInterruptEvent, handle_};
    // With both signalled, the lowest index is reported, so an interrupt wins over waiting input.
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0;
  }
  for (;;) {
    DWORD available = 0;
    // The peek also fails on a file or a pipe closed at the other end; ReadFile then delivers the
    // data or the end.
    if (!PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr) || available > 0) return !Interrupted();
    if (WaitForSingleObject(gInterruptEvent, 20) == WAIT_OBJECT_0) return false;
  }
}

bool InputLines::Fill() {
  if (ended_) return false;
  if (!Ready()) return false;
  DWORD got = 0;
  if (console_) {
    wchar_t wide[4096];
    if (!ReadConsoleW(handle_, wide, sizeof wide / sizeof wide[0], &got, nullptr) || got == 0) return !(ended_ = true);
    pending_ += Utf8(wide, static_cast<int>(got));
  } else {
    char bytes[1 << 16];
    if (!ReadFile(handle_, bytes, sizeof bytes, &got, nullptr) || got == 0) return !(ended_ = true);
    pending_.append(bytes, got);
  }
  return true;
}

bool InputLines::Next(std::string* line) {
  size_t end;
  while ((end = pending_.find('\n')) == std::string::npos) {
    if (!Fill()) break;
  }
  // A last line without a line end is still handed out, once.
  if (end == std::string::npos && pending_.empty()) return false;
  std::string taken = pending_.substr(0, end);
  pending_.erase(0, end == std::string::npos ? std::string::npos : end + 1);
  if (!taken.empty() && taken.back() == '\r') taken.pop_back();
  const char kEndOfText[] = {'\x04', '\x1A'};
  for (char c : kEndOfText) {
    if (!taken.empty() && taken[0] == c) {
      ended_ = true;
      pending_.clear();
      return false;
    }
  }
  *line = taken;
  return true;
}
