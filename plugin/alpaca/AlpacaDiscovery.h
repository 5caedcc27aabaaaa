// Module AlpacaDiscovery: the settings dialog's Find for Alpaca. The discovery
// message goes out on UDP, each server that answers is asked for its configured
// devices, and its telescopes are listed. It waits, at most 2 seconds in all: the
// dialog is modal and the user pressed Find.
#pragma once

#include "AlpacaClient.h"

// The telescopes found, as the dialog's entries (TelescopeEntryText), at most
// inCapacity; zero with the reason when none.
int DiscoverTelescopes(const AlpacaSettings& inSettings, unsigned long inClientId, const char** outNames,
                       int inCapacity, char* outReason, int inReasonSize);
