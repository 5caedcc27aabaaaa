#include <winsock2.h>

#include "AlpacaDiscovery.h"

#include "AlpacaHttp.h"
#include "Controller.h"
#include "TcpLink.h"
#include "cJSON.h"

namespace {

const double kFindSeconds = 2.0;
const double kListenSeconds = 1.0;  // for answers to the broadcast; the rest is for the servers
const int kMaxServers = 64;         // that answered; a dead or mute one holds no other back
const int kMaxFetches = 8;          // asked at once; the others as these end
const int kMaxEntries = 16;
const long kWaitMilliseconds = 20;
const char kProbe[] = "alpacadiscovery1";

struct Server {
  char fHost[16];
  long fPort;
};

// One server asked for its devices, on a connection of its own, beside the others.
struct Fetch {
  unsigned char fActive;
  Server fServer;
  TcpLink fLink;
  HttpResponse fReply;
};

char gEntries[kMaxEntries][kTelescopeEntryBytes];
Fetch gFetches[kMaxFetches];

bool TakeReply(void* ioFetch, const char* inData, int inLength, char* outReason, int inReasonSize) {
  HttpResponse& reply = static_cast<Fetch*>(ioFetch)->fReply;
  if (HttpFeed(&reply, inData, inLength)) return true;
  CopyBounded(outReason, reply.fFault, inReasonSize);
  return false;
}

// Device types are "Telescope" in the Alpaca API; some servers write them in lower case.
bool SameWordAnyCase(const char* inA, const char* inB) {
  for (; *inA && *inB; ++inA, ++inB) {
    // Setting bit 0x20 turns 'T' (0x54) into 't' (0x74) and leaves lower-case letters as they are.
    if ((*inA | 0x20) != (*inB | 0x20)) return false;
  }
  // True only if both words end together, so "Telescopes" does not match "Telescope".
  return *inA == *inB;
}

SOCKET SendProbe(const AlpacaSettings& inSettings) {
  SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (probe == INVALID_SOCKET) return probe;
  BOOL broadcast = TRUE;
  setsockopt(probe, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&broadcast), sizeof broadcast);
  u_long nonBlocking = 1;
  ioctlsocket(probe, FIONBIO, &nonBlocking);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(inSettings.fDiscoveryPort));
  to.sin_addr.s_addr = inet_addr(inSettings.fDiscoveryAddress);
  sendto(probe, kProbe, sizeof kProbe - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return probe;
}

// The answers that have come, {"AlpacaPort": n}, each server once; other datagrams
// are not for us and are skipped.
void TakeAnswers(SOCKET inProbe, Server* ioServers, int* ioCount) {
  for (;;) {
    char datagram[512];
    sockaddr_in from = {};
    int fromSize = sizeof from;
    const int length = recvfrom(inProbe, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (length == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) return;
      continue;  // a datagram too long, or an ICMP error of an earlier one
    }
    cJSON* reply = cJSON_ParseWithLength(datagram, static_cast<size_t>(length));
    const cJSON* port = cJSON_GetObjectItem(reply, "AlpacaPort");
    if (cJSON_IsNumber(port) && port->valuedouble >= 1 && port->valuedouble <= 65535 && *ioCount < kMaxServers) {
      Server server;
      CopyBounded(server.fHost, inet_ntoa(from.sin_addr), sizeof server.fHost);
      server.fPort = static_cast<long>(port->valuedouble);
      bool known = false;
      for (int i = 0; i < *ioCount; ++i)
        known = known || (SameText(ioServers[i].fHost, server.fHost) && ioServers[i].fPort == server.fPort);
      if (!known) ioServers[(*ioCount)++] = server;
    }
    cJSON_Delete(reply);
  }
}

bool StartFetch(Fetch* ioFetch, const Server& inServer, unsigned long inClientId) {
  char reason[160];
  ioFetch->fServer = inServer;
  ioFetch->fLink = TcpLink TCP_LINK_CLOSED;
  if (!TcpStartAt(&ioFetch->fLink, inet_addr(inServer.fHost), inServer.fPort, TakeReply, ioFetch, reason, sizeof reason))
    return false;
  BoundedText form, request;
  TextClear(&form);
  TextAppend(&form, "ClientID=");
  TextAppendUnsigned(&form, inClientId);
  TextAppend(&form, "&ClientTransactionID=1");
  HttpRequestText(false, "/management/v1/configureddevices", form.fText, inServer.fHost, inServer.fPort, &request);
  HttpBegin(&ioFetch->fReply);
  TcpSend(&ioFetch->fLink, request.fText, request.fLength);
  ioFetch->fActive = 1;
  return true;
}

// The server's telescopes, added to the entries.
void TakeTelescopes(const Fetch& inFetch, const char** outNames, int inCapacity, int* ioCount) {
  cJSON* root = cJSON_ParseWithLength(inFetch.fReply.fBody, static_cast<size_t>(inFetch.fReply.fBodyLength));
  const cJSON* device = nullptr;
  cJSON_ArrayForEach(device, cJSON_GetObjectItem(root, "Value")) {
    const cJSON* type = cJSON_GetObjectItem(device, "DeviceType");
    const cJSON* name = cJSON_GetObjectItem(device, "DeviceName");
    const cJSON* number = cJSON_GetObjectItem(device, "DeviceNumber");
    if (!cJSON_IsString(type) || !SameWordAnyCase(type->valuestring, "Telescope") || !cJSON_IsNumber(number) ||
        number->valuedouble < 0 || number->valuedouble > 99999 || *ioCount >= inCapacity || *ioCount >= kMaxEntries)
      continue;
    TelescopeEntryText(cJSON_IsString(name) ? name->valuestring : "Telescope", inFetch.fServer.fHost,
                       inFetch.fServer.fPort, static_cast<long>(number->valuedouble), gEntries[*ioCount]);
    outNames[*ioCount] = gEntries[*ioCount];
    ++*ioCount;
  }
  cJSON_Delete(root);
}

// Reads what has come; true once the fetch has ended, answered or not.
bool AdvanceFetch(Fetch* ioFetch) {
  char reason[160];
  const bool ok = TcpPump(&ioFetch->fLink, kHttpBodyBytes, reason, sizeof reason);
  if (!ok && ioFetch->fLink.fPeerClosed) HttpEndOfStream(&ioFetch->fReply);
  return !ok || ioFetch->fReply.fPhase == kHttpDone || ioFetch->fReply.fPhase == kHttpFailed;
}

// Waits at most inMilliseconds for the probe or any fetch to have something.
void WaitForAny(SOCKET inProbe, long inMilliseconds) {
  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  if (inProbe != INVALID_SOCKET) FD_SET(inProbe, &readable);
  for (const Fetch& fetch : gFetches) {
    if (!fetch.fActive) continue;
    FD_SET(static_cast<SOCKET>(fetch.fLink.fSocket), &readable);
    if (fetch.fLink.fState == kLinkConnecting || fetch.fLink.fOutLength)
      FD_SET(static_cast<SOCKET>(fetch.fLink.fSocket), &writable);
  }
  timeval wait = {0, inMilliseconds * 1000};
  if (!readable.fd_count && !writable.fd_count) {
    Sleep(static_cast<DWORD>(inMilliseconds));
    return;
  }
  select(0, &readable, &writable, nullptr, &wait);
}

}  // namespace

// The servers are asked as they answer, each on a connection of its own and beside
// the others, so that one that accepts and never answers costs only its own slot.
int DiscoverTelescopes(const AlpacaSettings& inSettings, unsigned long inClientId, const char** outNames,
                       int inCapacity, char* outReason, int inReasonSize) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    CopyBounded(outReason, "the network is not available", inReasonSize);
    return 0;
  }
  const double start = ClockSec();
  SOCKET probe = SendProbe(inSettings);
  static Server servers[kMaxServers];
  int serverCount = 0, asked = 0, count = 0;
  while (ClockSec() < start + kFindSeconds) {
    if (probe != INVALID_SOCKET && ClockSec() >= start + kListenSeconds) {
      closesocket(probe);
      probe = INVALID_SOCKET;
    }
    if (probe != INVALID_SOCKET) TakeAnswers(probe, servers, &serverCount);
    bool busy = false;
    for (Fetch& fetch : gFetches) {
      if (fetch.fActive && AdvanceFetch(&fetch)) {
        if (fetch.fReply.fPhase == kHttpDone && fetch.fReply.fStatus == 200)
          TakeTelescopes(fetch, outNames, inCapacity, &count);
        TcpClose(&fetch.fLink);
        fetch.fActive = 0;
      }
      while (!fetch.fActive && asked < serverCount) StartFetch(&fetch, servers[asked++], inClientId);
      busy = busy || fetch.fActive;
    }
    if (probe == INVALID_SOCKET && !busy && asked == serverCount) break;
    WaitForAny(probe, kWaitMilliseconds);
  }
  if (probe != INVALID_SOCKET) closesocket(probe);
  for (Fetch& fetch : gFetches) {
    if (fetch.fActive) TcpClose(&fetch.fLink);
    fetch.fActive = 0;
  }
  WSACleanup();
  if (!count) {
    CopyBounded(outReason, serverCount ? "the servers that answered have no telescope"
                                       : "no Alpaca server answered the discovery within 1 second",
                inReasonSize);
  }
  return count;
}
