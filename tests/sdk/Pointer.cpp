// A new author's plug-in, written from docs/writing-a-plugin.md alone and built from
// the release's kit by the page's one line: a telescope controller for a telescope
// that points wherever it is slewed, tracks by asking the host to centre on it once
// a second, and draws a half-degree box there. The suite builds, runs and validates it.
#include <windows.h>

#include "HostCallbacks.h"
#include "PluginRecords.h"

namespace {

bool gOpen = false, gTracking = false;
double gRA = 0.0, gDec = 0.0;
DWORD gLastCentring = 0;
PCentreAction gCentring = {};  // the host reads it after op_Idle returns: a global

void Initialize(PInitialize* init) {
  if (init->fPluginAPI < 4) {
    init->fSuccess = 0;
    return;
  }
  // The version it was built for, the wishes, and no menu texts.
  init->fPluginAPI = 4;
  init->fSuccess = init->fWantsIdleTime = init->fIsTelescopeController = 1;
  init->fWantsMenuItem = init->fWantsWindow = 0;
  init->fLayer = 40000;
  Str255* const texts[] = {&init->fWindowMenuItem, &init->fAboutMenuItem, &init->fOptionsMenuItem};
  for (Str255* text : texts) PStringAssign(*text, "");
}

void MenuStatus(PMenuStatus* status) {
  // Configure, Set Time, Set Location, Open, Close, Track, Slew, Synch.
  const bool enabled[] = {false, gOpen, gOpen, !gOpen, gOpen, gOpen, gOpen, gOpen};
  const long index = status->fMenuCommand - 8200;
  status->fHasCheck = status->fMenuCommand == 8205 && gTracking;
  if (index >= 0 && index < 8) status->fIsEnabled = enabled[index];
}

void Idle(PEvent* event) {
  if (!gOpen || !gTracking || GetTickCount() - gLastCentring < 1000) return;
  gLastCentring = GetTickCount();
  gCentring.fRightAscension = gRA;
  gCentring.fDeclination = gDec;
  gCentring.fUseCustomPan = 1;
  event->fOutOperation = out_CentrePoint;
  event->fOutParams = &gCentring;
}

void Indicator(PIndicator* indicator) {
  if (!gOpen) return;
  indicator->fDrawIndicator = 1;
  indicator->fIndicatorStyle = 1;  // with fHorizontal set: a box
  indicator->fDoneDrawing = 1;
  indicator->fCentreRA = gRA;
  indicator->fCentreDec = gDec;
  indicator->fVertical = 0.0087;
  indicator->fHorizontal = 0.0087;
  indicator->fRollAngle = 0.0;
  PStringAssign(indicator->fString, "Pointer");
}

}  // namespace

short DoOperation(unsigned long inOperation, void* ioParams) {
  const unsigned char code = static_cast<unsigned char>(inOperation);
  switch (code) {
    case op_Initialize: Initialize(static_cast<PInitialize*>(ioParams)); break;
    case op_MenuStatus: MenuStatus(static_cast<PMenuStatus*>(ioParams)); break;
    case op_Idle: Idle(static_cast<PEvent*>(ioParams)); break;
    case op_DrawIndicator: Indicator(static_cast<PIndicator*>(ioParams)); break;
    case op_TelescopeOpen: gOpen = true; break;
    case op_TelescopeClose: gOpen = false; break;
    case op_TelescopeTrack: gTracking = gOpen ? !gTracking : gTracking; break;
    case op_TelescopeSlew:
    case op_TelescopeSync:
      if (!gOpen) break;
      gRA = static_cast<PTelescopeTarget*>(ioParams)->fRightAscension;
      gDec = static_cast<PTelescopeTarget*>(ioParams)->fDeclination;
      om_ImmediateUpdateWindow(1);  // no window field: the host's own window, 1
      break;
    default: break;
  }
  return 0;
}
