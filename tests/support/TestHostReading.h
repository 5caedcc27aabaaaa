// A reading that the test host sets for a test build of a plug-in, through a function
// of the given name that the test executable exports; 0 where it exports none.
#pragma once

#include <windows.h>

typedef double(__cdecl* TestHostReadingProc)();

inline double ReadTestHost(const char* inExport, TestHostReadingProc* ioFound) {
  if (!*ioFound) {
    *ioFound = reinterpret_cast<TestHostReadingProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), inExport)));
  }
  return *ioFound ? (*ioFound)() : 0.0;
}
