#include "ProcessCounts.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstring>
#include <vector>

namespace {

BOOL CALLBACK CountWindow(HWND window, LPARAM param) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId()) ++*reinterpret_cast<int*>(param);
  return TRUE;
}

// NtQuerySystemInformation's SystemHandleInformation: a count, then one entry per
// open handle of the system.
struct HandleEntry {
  ULONG process;
  UCHAR type;
  UCHAR flags;
  USHORT value;
  PVOID object;
  ULONG access;
};
typedef LONG(WINAPI* QuerySystemInformationProc)(ULONG, PVOID, ULONG, PULONG);
const ULONG kSystemHandleInformation = 16;
const size_t kLargestHandleList = 64u << 20;

}  // namespace

int CountProcessWindows() {
  int count = 0;
  EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&count));
  for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window;
       window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
    CountWindow(window, reinterpret_cast<LPARAM>(&count));
  }
  return count;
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
  static const QuerySystemInformationProc query = reinterpret_cast<QuerySystemInformationProc>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  std::vector<unsigned char> buffer(1 << 16);
  ULONG length = 0;
  while (query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length) != 0) {
    if (buffer.size() >= kLargestHandleList) return -1;
    buffer.resize(buffer.size() * 2);
  }
  ULONG entries = 0;
  std::memcpy(&entries, buffer.data(), sizeof entries);
  long count = 0;
  for (ULONG i = 0; i < entries && sizeof(ULONG) + (i + 1) * sizeof(HandleEntry) <= buffer.size(); ++i) {
    HandleEntry entry;
    std::memcpy(&entry, buffer.data() + sizeof(ULONG) + i * sizeof entry, sizeof entry);
    count += entry.process == GetCurrentProcessId();
  }
  return count;
}
