/*
 * Hands out standard input one line at a time and lets Ctrl+C or Ctrl+Break cut a pause short.
 * Console input arrives as wide characters and is turned into UTF-8, while a pipe or file is read
 * as raw bytes. Both land in one pending buffer, from which lines are cut. CatchInterrupts has to
 * run first, or pauses are plain sleeps.
 */
#include "InputLines.h"

#include <windows.h>

#include "WideText.h"

namespace {
volatile LONG gInterrupted = 0;
HANDLE gInterruptEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&gInterrupted, 1);
  SetEvent(gInterruptEvent);
  return TRUE;
}
}  // namespace

void CatchInterrupts() {
  // Manual-reset and not reset here, so after one interrupt later pauses return false at once.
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
  console_ = GetConsoleMode(handle_, &mode) != 0;
}

bool InputLines::Fill() {
  if (ended_) return false;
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
  if (end == std::string::npos && pending_.empty()) return false;
  // With no newline left, end is npos and substr takes the whole remainder, so an unterminated
  // last line still counts.
  std::string taken = pending_.substr(0, end);
  pending_.erase(0, end == std::string::npos ? std::string::npos : end + 1);
  if (!taken.empty() && taken.back() == '\r') taken.pop_back();
  const char kEndOfText[] = {'\x04', '\x1A'};
  for (char c : kEndOfText) {
    if (!taken.empty() && taken[0] == c) {
      // Later calls return false too, as Fill stops reading.
      ended_ = true;
      pending_.clear();
      return false;
    }
  }
  *line = taken;
  return true;
}
