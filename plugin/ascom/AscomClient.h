// The classic ASCOM (COM) client behind the mount layer (AscomClient.cpp), its
// settings, the [ASCOM] section and the dialog's ASCOM page (AscomSettings.cpp), and
// the driver's choice from the dialog (AscomSetup.cpp, AscomSetup.h).
#pragma once

#include "Mount.h"

extern const MountClient kAscomClient;

struct AscomSettings {
  char fProgId[128];         // the driver's ProgID, "Maker.Telescope"; empty: none chosen
  double fCallSeconds;       // a call that has not returned by then gives the driver up
  double fSlewSeconds;       // the same for a synchronous slew, and a slew's end
};
static_assert(sizeof(AscomSettings) <= kClientSettingsBytes, "fits its part of MountSettings");

// The settings hooks of kAscomClient.
void AscomDefaultSettings(void* outOwn);
void AscomLoadSettings(void* ioOwn, BoundedText* ioReplaced);
bool AscomSaveSettings(const void* inOwn, unsigned inKeys);
extern const MountPage kAscomPage;
