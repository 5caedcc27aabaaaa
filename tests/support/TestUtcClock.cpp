// The UTC of the test build of the mount telescope: the test host sets the reading
// (a Julian date).
#include "Coordinates.h"
#include "TestHostReading.h"

namespace {
TestHostReadingProc gReading = nullptr;
}  // namespace

double UtcJulianDateNow() { return ReadTestHost("TestUtcJulianDate", &gReading); }
