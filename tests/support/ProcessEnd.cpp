#include "ProcessEnd.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const DWORD kSettleMilliseconds = 5000;

// The threads that have started and not yet begun to end, as the loader tells this
// module's TLS callback, and an event set at each start: both made at the process's
// attach, before any static constructor and before a second thread can start.
SRWLOCK gLock = SRWLOCK_INIT;
std::vector<DWORD>* gStarted = nullptr;
HANDLE gStart = nullptr;

void NTAPI OnThread(PVOID, DWORD inReason, PVOID) {
  if (inReason == DLL_PROCESS_ATTACH) {
    gStarted = new std::vector<DWORD>;
    gStart = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return;
  }
  if (inReason != DLL_THREAD_ATTACH && inReason != DLL_THREAD_DETACH) return;
  const DWORD id = GetCurrentThreadId();
  AcquireSRWLockExclusive(&gLock);
  if (inReason == DLL_THREAD_ATTACH) {
    gStarted->push_back(id);
  } else {
    gStarted->erase(std::remove(gStarted->begin(), gStarted->end(), id), gStarted->end());
  }
  ReleaseSRWLockExclusive(&gLock);
  if (inReason == DLL_THREAD_ATTACH) SetEvent(gStart);
}

}  // namespace

// Called by the loader for every thread that starts or ends in the process, after
// the thread's own start-up and before its start routine.
extern "C" {
__attribute__((section(".CRT$XLF"), used)) PIMAGE_TLS_CALLBACK gProcessEndOnThread = OnThread;
}

namespace {

// Handles (SYNCHRONIZE) of the other threads of this process that have not started
// and are not yet gone: each is still starting, or ending.
std::vector<HANDLE> ThreadsInPassing() {
  std::vector<HANDLE> passing;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return passing;
  std::vector<DWORD> listed;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId()) {
      listed.push_back(entry.th32ThreadID);
    }
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  // Read after the list: a thread that starts in between sets the event.
  AcquireSRWLockShared(&gLock);
  for (DWORD id : listed) {
    if (std::find(gStarted->begin(), gStarted->end(), id) != gStarted->end()) continue;
    const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!thread) continue;  // gone
    if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) {
      CloseHandle(thread);
      continue;
    }
    passing.push_back(thread);
  }
  ReleaseSRWLockShared(&gLock);
  return passing;
}

}  // namespace

void EndTestProcess(int inCode) {
  std::fflush(stdout);
  std::fflush(stderr);
  const DWORD begun = GetTickCount();
  for (;;) {
    std::vector<HANDLE> waits = ThreadsInPassing();
    const DWORD spent = GetTickCount() - begun;
    if (waits.empty() || spent >= kSettleMilliseconds) {
      if (!waits.empty()) {
        std::fprintf(stderr, "test main: %u threads still starting or ending after %lu ms; ending all the same\n",
                     static_cast<unsigned>(waits.size()), static_cast<unsigned long>(kSettleMilliseconds));
        std::fflush(stderr);
      }
      for (HANDLE thread : waits) CloseHandle(thread);
      break;
    }
    // A thread's start (the event) or its end (its handle), whichever comes first.
    const size_t count = std::min<size_t>(waits.size(), MAXIMUM_WAIT_OBJECTS - 1);
    std::vector<HANDLE> objects(waits.begin(), waits.begin() + static_cast<std::ptrdiff_t>(count));
    objects.push_back(gStart);
    WaitForMultipleObjects(static_cast<DWORD>(objects.size()), objects.data(), FALSE, kSettleMilliseconds - spent);
    for (HANDLE thread : waits) CloseHandle(thread);
  }
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(inCode));
  for (;;) Sleep(INFINITE);
}
