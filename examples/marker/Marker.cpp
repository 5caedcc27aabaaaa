// Marker.plug: a minimal plug-in. It adds "Mark This Object" to the context menu of a
// sky object, and once an object is marked it describes a one-degree circle labelled
// with the object's name for the host to draw around it. It asks for no idle time, no
// window and no menu, and is not a telescope controller.
//
// One line builds it, from the kit's folder (see writing-a-plugin.md):
//   i686-w64-mingw32-g++ -shared -O2 -static-libgcc -Iinclude -o Marker.plug example/Marker.cpp include/StringAssign.cpp lib/libombrel.a
#include <windows.h>

#include "PluginRecords.h"

namespace {

const long kMarkCommand = 21000;    // the command number of our context-menu item
const double kCircle = 0.0174533;   // one degree, in radians

// What was marked. The host's records are gone when a call returns: keep copies.
bool gMarked = false;
double gMarkedRA = 0.0, gMarkedDec = 0.0;
char gMarkedName[64] = "";

void DoInitialize(PInitialize* ioInit) {
  if (ioInit->fPluginAPI < 4) {  // older hosts lay the records out otherwise
    ioInit->fSuccess = 0;
    return;
  }
  ioInit->fSuccess = 1;
  ioInit->fPluginAPI = 4;               // the version this plug-in was built for
  ioInit->fWantsIdleTime = 0;           // no op_Idle calls
  ioInit->fIsTelescopeController = 0;   // no telescope menu or commands
  ioInit->fWantsMenuItem = ioInit->fWantsWindow = 0;
  ioInit->fLayer = 0;                   // it draws nothing but the indicator
  // No menu texts: length bytes 0.
  ioInit->fWindowMenuItem[0] = ioInit->fAboutMenuItem[0] = ioInit->fOptionsMenuItem[0] = 0;
}

void DoBuildContextualPopup(const PBuildContext* inContext) {
  AppendMenuA(inContext->fMenuHandle, MF_STRING, kMarkCommand, "Mark This Object");
}

void DoContextualPopup(const PDoContext* inContext) {
  if (inContext->fMenuCommand != kMarkCommand) return;  // the host's item, or another plug-in's
  const PSelection& object = inContext->fObject;
  gMarked = true;
  gMarkedRA = object.fRightAscension;
  gMarkedDec = object.fDeclination;
  // A Str255 has no terminating zero: copy exactly its length byte's characters.
  unsigned length = object.fObjectName[0];
  if (length > sizeof gMarkedName - 1) length = sizeof gMarkedName - 1;
  for (unsigned i = 0; i < length; ++i) gMarkedName[i] = static_cast<char>(object.fObjectName[i + 1]);
  gMarkedName[length] = 0;
}

void DoDrawIndicator(PIndicator* ioIndicator) {
  if (!gMarked) return;  // leaving fDrawIndicator as the host put it (0) draws nothing
  ioIndicator->fDrawIndicator = 1;
  ioIndicator->fIndicatorStyle = 0;
  ioIndicator->fDoneDrawing = 1;
  ioIndicator->fCentreRA = gMarkedRA;
  ioIndicator->fCentreDec = gMarkedDec;
  ioIndicator->fVertical = kCircle;
  ioIndicator->fHorizontal = 0.0;  // 0: a circle of fVertical across
  ioIndicator->fRollAngle = 0.0;
  PStringAssign(ioIndicator->fString, gMarkedName);
}

}  // namespace

short __cdecl DoOperation(unsigned long inOperation, void* ioParams) {
  switch (static_cast<unsigned char>(inOperation)) {  // only the low byte is the code
    case op_Initialize: DoInitialize(static_cast<PInitialize*>(ioParams)); break;
    case op_BuildContextualPopup: DoBuildContextualPopup(static_cast<PBuildContext*>(ioParams)); break;
    case op_DoContextualPopup: DoContextualPopup(static_cast<PDoContext*>(ioParams)); break;
    case op_DrawIndicator: DoDrawIndicator(static_cast<PIndicator*>(ioParams)); break;
    default: break;  // every other code: nothing to do
  }
  return 0;  // always 0
}
