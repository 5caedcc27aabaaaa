// The mount telescope's UTC: the system clock. An object file of its own, so that a
// test build links a clock of its choosing in its place.
#include <windows.h>

#include "Coordinates.h"

double UtcJulianDateNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // 100 ns ticks since 1601 January 1, 0h UTC (JD 2305813.5).
  return 2305813.5 + static_cast<double>(ticks) / 864000000000.0;
}
