// The ASCOM Alpaca client behind the mount layer (AlpacaClient.cpp), and its settings,
// the [Alpaca] section and the dialog's Alpaca page (AlpacaSettings.cpp).
#pragma once

#include "Mount.h"

extern const MountClient kAlpacaClient;

struct AlpacaSettings {
  char fHost[256];
  long fPort;
  long fDevice;                // the telescope's device number on that server
  long fDiscoveryPort;
  char fDiscoveryAddress[16];  // where Find sends the probe; not in the dialog
};
static_assert(sizeof(AlpacaSettings) <= kClientSettingsBytes, "fits its part of MountSettings");

// The settings hooks of kAlpacaClient.
void AlpacaDefaultSettings(void* outOwn);
void AlpacaLoadSettings(void* ioOwn, BoundedText* ioReplaced);
bool AlpacaSaveSettings(const void* inOwn, unsigned inKeys);
extern const MountPage kAlpacaPage;

// An Alpaca telescope as the dialog lists it, "Name [host:port #number]", and back.
const int kTelescopeEntryBytes = 160;
void TelescopeEntryText(const char* inName, const char* inHost, long inPort, long inNumber, char* outEntry);
bool ParseTelescopeEntry(const char* inEntry, AlpacaSettings* ioSettings);
