/*
 * Keeps the fixed table of protocol clients and finds an entry by position, address or id; the
 * position also picks the client's slot in MountSettings.
 */
#include "MountClients.h"

#include "AlpacaClient.h"
#include "AscomClient.h"
#include "IndiClient.h"

namespace {

// In the dialog's order; the first is the one a file without a protocol means.
const MountClient* const kClients[] = {&kIndiClient, &kAlpacaClient, &kAscomClient};
const int kClientCount = sizeof kClients / sizeof kClients[0];
static_assert(kClientCount <= kMaxClients, "every client has a section in MountSettings");

}  // namespace

int ClientCount() { return kClientCount; }

// inIndex must lie from 0 to ClientCount() - 1.
const MountClient& ClientAt(int inIndex) { return *kClients[inIndex]; }

int ClientIndex(const MountClient* inClient) {
  for (int i = 0; i < kClientCount; ++i) {
    if (kClients[i] == inClient) return i;
  }
  return -1;
}

const MountClient* ClientWithId(const char* inId) {
  for (const MountClient* client : kClients) {
    if (SameText(client->fId, inId)) return client;
  }
  return nullptr;
}

void* ClientSettingsOf(MountSettings* ioSettings, const MountClient& inClient) {
  // inClient must be the listed object itself, not a copy: ClientIndex compares addresses.
  return ioSettings->fOwn[ClientIndex(&inClient)].fBytes;
}

const void* ClientSettingsOf(const MountSettings& inSettings, const MountClient& inClient) {
  return inSettings.fOwn[ClientIndex(&inClient)].fBytes;
}
