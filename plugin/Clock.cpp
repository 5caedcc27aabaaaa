#include "Controller.h"

// Milliseconds since the system started: steady, and GetTickCount64 never wraps.
double ClockSec() {
  return static_cast<double>(GetTickCount64()) * 0.001;
}
