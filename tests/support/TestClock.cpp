// The clock of the test build of the plug-in: the test host sets the reading.
#include "TestHostReading.h"

double ClockSec();

namespace {
TestHostReadingProc gReading = nullptr;
}  // namespace

double ClockSec() { return ReadTestHost("TestClockReading", &gReading); }
