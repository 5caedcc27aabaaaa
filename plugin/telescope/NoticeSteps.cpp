// The notice telescope: each command shows a notice naming the step that belongs
// there, the telescope stays at RA 0, Dec 0, every entry notification shows a
// notice, and the first idle call while open runs the callback demonstration.
#include "Strings.h"
#include "Telescope.h"

namespace {

const char kNoticeCaption[] = "Telescope Controller";
const UINT kNoticeStyle = MB_SYSTEMMODAL;  // one OK button, no icon

const double kTelescopeRightAscension = 0.0;  // radians
const double kTelescopeDeclination = 0.0;     // radians
const double kTelescopeFieldOfView = 0.0524;  // radians

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInst, DWORD wDataSeg, LPVOID lpReserved) {
  (void)lpReserved;
  MessageBoxA(GetFocus(), "DLLMain Called", kNoticeCaption, kNoticeStyle);
  if (wDataSeg == DLL_PROCESS_ATTACH) gDLLInstance = hInst;
  return TRUE;
}

void DoTelescopeConfigure() { NoteToUser(IDS_SETTINGS_DIALOG); }

void DoTelescopeTime(const PTime* inTime) {
  (void)inTime;
  NoteToUser(IDS_UPDATE_TIME);
}

void DoTelescopeLocation(const PLocation* inLocation) {
  (void)inLocation;
  NoteToUser(IDS_UPDATE_LOCATION);
}

// The flag changes before the box, so calls made while it is on screen see the new state.
void DoTelescopeOpen() {
  gConnectionOpened = 1;
  NoteToUser(IDS_OPEN_CONNECTION);
}

void DoTelescopeClose() {
  gConnectionOpened = 0;
  NoteToUser(IDS_CLOSE_CONNECTION);
}

void SlewTelescope(double inRightAscension, double inDeclination) {
  (void)inRightAscension;
  (void)inDeclination;
  NoteToUser(IDS_SLEW);
}

void SynchTelescope(double inRightAscension, double inDeclination) {
  (void)inRightAscension;
  (void)inDeclination;
  NoteToUser(IDS_SYNCH);
}

void GetTelescopeRaDec(double* outRightAscension, double* outDeclination) {
  *outRightAscension = kTelescopeRightAscension;
  *outDeclination = kTelescopeDeclination;
}

double GetTelescopeFieldOfView() { return kTelescopeFieldOfView; }

void NoteToUser(long inResourceID) {
  // Empty rather than stack garbage should a text ever be missing.
  char message[256];
  message[0] = 0;
  LoadStringA(gDLLInstance, static_cast<UINT>(inResourceID), message, 255);
  MessageBoxA(GetFocus(), message, kNoticeCaption, kNoticeStyle);
}

const char* TelescopeLabel() { return "Our Telescope"; }

void PollTelescope() {}

void FinishIdle() {
  static long staticCount = 0;
  // Set while the demonstration runs: an idle call that a host callback sends back
  // into the plug-in must not start it a second time.
  static unsigned char demoRunning = 0;
  if (staticCount < 1 && !demoRunning) {
    demoRunning = 1;
    DoCallBackAPIDemo();
    demoRunning = 0;
    ++staticCount;
  }
}

void AppendTelescopeItems(HMENU) {}

void DoTelescopeItem(long) {}
