#include "ProcessCounts.h"

#include <windows.h>
#include <tlhelp32.h>

#include "WideText.h"

namespace {

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId()) reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

// Handle values are multiples of 4 from 4, and the system hands out the lowest free
// one, so the open handles lie close together: past this many free values in a
// row there are none.
const ULONG_PTR kFreeRunAfterTheLast = 4 * 4096;

}  // namespace

std::vector<HWND> ProcessWindows() {
  std::vector<HWND> windows;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
  for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window;
       window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
    CollectWindow(window, reinterpret_cast<LPARAM>(&windows));
  }
  return windows;
}

int CountProcessWindows() { return static_cast<int>(ProcessWindows().size()); }

std::string DescribeWindow(HWND window) {
  wchar_t name[256] = {}, title[256] = {};
  GetClassNameW(window, name, 256);
  // Not GetWindowText: that sends WM_GETTEXT, which a thread that no longer pumps never answers.
  InternalGetWindowText(window, title, 256);
  return "class \"" + Utf8(name) + "\", title \"" + Utf8(title) + "\"";
}

int CountProcessThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snapshot);
  return count;
}

unsigned long CountProcessHandles() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : 0;
}

long CountOpenHandles() {
  long count = 0;
  ULONG_PTR lastOpen = 0;
  for (ULONG_PTR value = 4; value - lastOpen <= kFreeRunAfterTheLast; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      lastOpen = value;
    }
  }
  return count;
}
