// Module Controller: the controller core's handlers, and the steps that each
// telescope product defines for it.
#pragma once

#include "PluginRecords.h"

// ---- The core (Controller.cpp) ---------------------------------------------------

void DoInitialize(PInitialize* outInitRecord);
void DoMenuStatus(PMenuStatus* ioMenuRecord);
void DoTelescopeTrack();

// Tracking on idle. ClockSec lives in an object file of its own so that a test build
// can link a clock it controls.
double ClockSec();
void DoIdle(PEvent* ioEvent);

// Indicator and context menu.
void DoDrawIndicator(PIndicator* outIndicator);
void DoBuildContextualPopup(const PBuildContext* inBuildContext);
void DoContextualPopup(const PDoContext* inContext);

extern HINSTANCE gDLLInstance;
extern unsigned char gConnectionOpened;
extern unsigned char gIsTracking;
extern PCentreAction gCentreAction;

// ---- The telescope's steps: one definition per product ------------------------------
// Each product also defines DllMain, which keeps gDLLInstance.

void DoTelescopeConfigure();
void DoTelescopeTime(const PTime* inTime);
void DoTelescopeLocation(const PLocation* inLocation);
// Open and close set and clear gConnectionOpened.
void DoTelescopeOpen();
void DoTelescopeClose();
void SlewTelescope(double inRightAscension, double inDeclination);  // J2000, radians
void SynchTelescope(double inRightAscension, double inDeclination);
void GetTelescopeRaDec(double* outRightAscension, double* outDeclination);
double GetTelescopeFieldOfView();
const char* TelescopeLabel();  // the indicator's label
// In a core built with CONTROLLER_RETICLE, after the telescope's own field is written
// into the record: the product may describe another part of its reticle instead,
// fDoneDrawing 0 while more are to come (the host asks again for the next).
void FinishIndicator(PIndicator* ioIndicator);
// Each idle call while open: first PollTelescope, then the centring, then FinishIdle.
void PollTelescope();
void FinishIdle();
// Context-menu items after "Slew Telescope" and "Synch Telescope", and the commands
// other than those two.
void AppendTelescopeItems(HMENU inMenu);
void DoTelescopeItem(long inCommand);
