// Module MountClients: the one list of protocol clients. A new protocol is one more
// client in its own folder and one more entry of the list; nothing else in the layer
// names it.
#pragma once

#include "Mount.h"

int ClientCount();
const MountClient& ClientAt(int inIndex);
// The client's index in the list, -1 when it is not one of them.
int ClientIndex(const MountClient* inClient);
// The client whose fId is inId; null when none is.
const MountClient* ClientWithId(const char* inId);

// The client's own part of the settings (the bytes of its section, in its own layout).
void* ClientSettingsOf(MountSettings* ioSettings, const MountClient& inClient);
const void* ClientSettingsOf(const MountSettings& inSettings, const MountClient& inClient);
// The same, as the client's own settings type.
template <class Own>
Own& OwnSettings(MountSettings* ioSettings, const MountClient& inClient) {
  return *static_cast<Own*>(ClientSettingsOf(ioSettings, inClient));
}
template <class Own>
const Own& OwnSettings(const MountSettings& inSettings, const MountClient& inClient) {
  return *static_cast<const Own*>(ClientSettingsOf(inSettings, inClient));
}
