#include <winsock2.h>

#include "AlpacaDiscovery.h"

#include "AlpacaHttp.h"
#include "Controller.h"
#include "TcpLink.h"
#include "cJSON.h"

namespace {

const double kFindSeconds = 2.0;
const double kListenSeconds = 1.0;  // for answers to the broadcast; the rest is for the servers
const int kMaxServers = 8;
const int kMaxEntries = 16;
const char kProbe[] = "alpacadiscovery1";

struct Server {
  char fHost[16];
  long fPort;
};

char gEntries[kMaxEntries][kTelescopeEntryBytes];
HttpResponse gReply;

bool TakeReply(void*, const char* inData, int inLength, char* outReason, int inReasonSize) {
  if (HttpFeed(&gReply, inData, inLength)) return true;
  CopyBounded(outReason, gReply.fFault, inReasonSize);
  return false;
}

// Device types are "Telescope" in the Alpaca API; some servers write them in lower case.
bool SameWordAnyCase(const char* inA, const char* inB) {
  for (; *inA && *inB; ++inA, ++inB) {
    if ((*inA | 0x20) != (*inB | 0x20)) return false;
  }
  return *inA == *inB;
}

// Sends the probe, gathers the servers that answer with {"AlpacaPort": n}; other
// datagrams are not for us and are skipped.
int FindServers(const AlpacaSettings& inSettings, double inDeadline, Server* outServers) {
  SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (probe == INVALID_SOCKET) return 0;
  BOOL broadcast = TRUE;
  setsockopt(probe, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&broadcast), sizeof broadcast);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(inSettings.fDiscoveryPort));
  to.sin_addr.s_addr = inet_addr(inSettings.fDiscoveryAddress);
  sendto(probe, kProbe, sizeof kProbe - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  int count = 0;
  for (;;) {
    const double left = inDeadline - ClockSec();
    if (left <= 0) break;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(probe, &readable);
    timeval wait = {0, static_cast<long>(left * 1e6)};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) break;
    char datagram[512];
    sockaddr_in from = {};
    int fromSize = sizeof from;
    const int length = recvfrom(probe, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (length <= 0) continue;
    cJSON* reply = cJSON_ParseWithLength(datagram, static_cast<size_t>(length));
    const cJSON* port = cJSON_GetObjectItem(reply, "AlpacaPort");
    if (cJSON_IsNumber(port) && port->valuedouble >= 1 && port->valuedouble <= 65535 && count < kMaxServers) {
      Server server;
      CopyBounded(server.fHost, inet_ntoa(from.sin_addr), sizeof server.fHost);
      server.fPort = static_cast<long>(port->valuedouble);
      bool known = false;
      for (int i = 0; i < count; ++i)
        known = known || (SameText(outServers[i].fHost, server.fHost) && outServers[i].fPort == server.fPort);
      if (!known) outServers[count++] = server;
    }
    cJSON_Delete(reply);
  }
  closesocket(probe);
  return count;
}

// One GET on a connection of its own, waited for until inDeadline.
bool FetchDevices(const Server& inServer, unsigned long inClientId, double inDeadline) {
  TcpLink link = TCP_LINK_CLOSED;
  char reason[160];
  if (!TcpStart(&link, inServer.fHost, inServer.fPort, TakeReply, nullptr, reason, sizeof reason)) return false;
  BoundedText form, request;
  TextClear(&form);
  TextAppend(&form, "ClientID=");
  TextAppendLong(&form, static_cast<long>(inClientId));
  TextAppend(&form, "&ClientTransactionID=1");
  HttpRequestText(false, "/management/v1/configureddevices", form.fText, inServer.fHost, inServer.fPort, &request);
  HttpBegin(&gReply);
  TcpSend(&link, request.fText, request.fLength);
  bool ok = true;
  while (ok && gReply.fPhase != kHttpDone && ClockSec() < inDeadline) {
    TcpWait(&link, 20);
    ok = TcpPump(&link, kHttpBodyBytes, reason, sizeof reason);
    if (!ok && link.fPeerClosed) HttpEndOfStream(&gReply);
  }
  TcpClose(&link);
  return gReply.fPhase == kHttpDone && gReply.fStatus == 200;
}

}  // namespace

int DiscoverTelescopes(const AlpacaSettings& inSettings, unsigned long inClientId, const char** outNames,
                       int inCapacity, char* outReason, int inReasonSize) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    CopyBounded(outReason, "the network is not available", inReasonSize);
    return 0;
  }
  const double start = ClockSec();
  Server servers[kMaxServers];
  const int serverCount = FindServers(inSettings, start + kListenSeconds, servers);
  int count = 0;
  for (int s = 0; s < serverCount; ++s) {
    if (!FetchDevices(servers[s], inClientId, start + kFindSeconds)) continue;
    cJSON* root = cJSON_ParseWithLength(gReply.fBody, static_cast<size_t>(gReply.fBodyLength));
    const cJSON* device = nullptr;
    cJSON_ArrayForEach(device, cJSON_GetObjectItem(root, "Value")) {
      const cJSON* type = cJSON_GetObjectItem(device, "DeviceType");
      const cJSON* name = cJSON_GetObjectItem(device, "DeviceName");
      const cJSON* number = cJSON_GetObjectItem(device, "DeviceNumber");
      if (!cJSON_IsString(type) || !SameWordAnyCase(type->valuestring, "Telescope") || !cJSON_IsNumber(number) ||
          number->valuedouble < 0 || number->valuedouble > 99999 || count >= inCapacity || count >= kMaxEntries)
        continue;
      TelescopeEntryText(cJSON_IsString(name) ? name->valuestring : "Telescope", servers[s].fHost, servers[s].fPort,
                         static_cast<long>(number->valuedouble), gEntries[count]);
      outNames[count] = gEntries[count];
      ++count;
    }
    cJSON_Delete(root);
  }
  WSACleanup();
  if (!count) {
    CopyBounded(outReason, serverCount ? "the servers that answered have no telescope"
                                       : "no Alpaca server answered the discovery within 1 second",
                inReasonSize);
  }
  return count;
}
