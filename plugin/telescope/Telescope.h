// Module Telescope: the notice telescope's own parts, its notices and the callback
// demonstration.
#pragma once

#include "Controller.h"

void NoteToUser(long inResourceID);

// Callback demonstration.
void DoCallBackAPIDemo();
void TakeWhirlWindTour(unsigned long inWindowRef);
void CallBackErrorHandler(long inOMErr);
void HandleError(long);
