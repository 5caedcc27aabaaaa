// Module Controller: the telescope-controller plug-in's handlers and helpers.
#pragma once

#include "PluginRecords.h"

extern "C" __declspec(dllexport) short __cdecl DoOperation(unsigned long inOperation, void* ioParams);

// Connection and commands.
void DoInitialize(PInitialize* outInitRecord);
void DoMenuStatus(PMenuStatus* ioMenuRecord);
void DoTelescopeConfigure();
void DoTelescopeTime(const PTime* inTime);
void DoTelescopeLocation(const PLocation* inLocation);
void DoTelescopeOpen();
void DoTelescopeClose();
void DoTelescopeTrack();
void SlewTelescope(double inRightAscension, double inDeclination);
void SynchTelescope(double inRightAscension, double inDeclination);
void GetTelescopeRaDec(double* outRightAscension, double* outDeclination);
double GetTelescopeFieldOfView();
void NoteToUser(long inResourceID);

// Tracking on idle. ClockSec lives in an object file of its own so that a test build
// can link a clock it controls.
double ClockSec();
void DoIdle(PEvent* ioEvent);

// Indicator and context menu.
void DoDrawIndicator(PIndicator* outIndicator);
void DoBuildContextualPopup(const PBuildContext* inBuildContext);
void DoContextualPopup(const PDoContext* inContext);

// Callback demonstration.
void DoCallBackAPIDemo();
void TakeWhirlWindTour(unsigned long inWindowRef);
void CallBackErrorHandler(long inOMErr);
void HandleError(long);

extern HINSTANCE gDLLInstance;
extern unsigned char gConnectionOpened;
extern unsigned char gIsTracking;
extern PCentreAction gCentreAction;
