// The clock of the test build of the plug-in: the test host sets the reading,
// through a function that the test executable exports.
#include <windows.h>

double ClockSec();

namespace {
typedef double(__cdecl* ReadingProc)();
ReadingProc gReading = nullptr;
}  // namespace

double ClockSec() {
  if (!gReading) {
    gReading = reinterpret_cast<ReadingProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), "TestClockReading")));
  }
  return gReading ? gReading() : 0.0;
}
