// A plug-in that leaks on each idle call what a careless one could: a kernel handle
// and the screenshot that the host hands over. The load-cycle test's measures must
// see each. (A leaked window is counted too, but under Wine one left behind holds up
// other test processes' notice boxes, so none is leaked here.)
#include <windows.h>

#include "HostCallbacks.h"

extern "C" __declspec(dllexport) short __cdecl DoOperation(unsigned long inOperation, void*) {
  if ((inOperation & 0xFF) != op_Idle) return 0;
  CreateEventA(nullptr, TRUE, FALSE, nullptr);
  unsigned long window = 0;
  HBITMAP picture = nullptr;
  if (om_NewWindow(&window) == 0) om_GrabScreenshot(window, &picture);
  return 0;
}
