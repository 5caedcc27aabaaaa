// The INDI client behind the mount layer (IndiClient.cpp), and its settings, the
// [Server] section and the dialog's INDI page (IndiSettings.cpp).
#pragma once

#include "Mount.h"

extern const MountClient kIndiClient;

struct IndiSettings {
  char fHost[256];
  long fPort;
  char fDevice[64];  // empty: the server's first telescope
};
static_assert(sizeof(IndiSettings) <= kClientSettingsBytes, "fits its part of MountSettings");

// The settings hooks of kIndiClient.
void IndiDefaultSettings(void* outOwn);
void IndiLoadSettings(void* ioOwn, BoundedText* ioReplaced);
bool IndiSaveSettings(const void* inOwn, unsigned inKeys);
extern const MountPage kIndiPage;
