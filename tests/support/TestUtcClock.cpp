// The UTC of the test build of the mount telescope: the test host sets the reading
// (a Julian date), through a function that the test executable exports.
#include <windows.h>

#include "Coordinates.h"

namespace {
typedef double(__cdecl* ReadingProc)();
ReadingProc gReading = nullptr;
}  // namespace

double UtcJulianDateNow() {
  if (!gReading) {
    gReading = reinterpret_cast<ReadingProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), "TestUtcJulianDate")));
  }
  return gReading ? gReading() : 0.0;
}
