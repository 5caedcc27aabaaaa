// Benchmark of TelescopeMount.plug's Alpaca client: the idle call while connected
// with nothing due, against the floor (an empty exported function) measured in the
// same run; the host thread's cost of one poll (the idle calls that send its
// requests and read their replies); and the reading throughput of a reply, HTTP and
// JSON, as the client reads it.
//
// The server is a fake in this process, on a free loopback port: HTTP/1.1 kept alive,
// one fixed answer a member, each connection served by a thread of its own. For the
// command-to-wire rows it answers every request a second late, as a mount behind a
// long serial line does, and notes when Stop (abortslew) arrives.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "AlpacaHttp.h"
#include "NoticeWatcher.h"
#include "MountBenchmark.h"
#include "PerformanceClock.h"
#include "PluginModule.h"
#include "PluginRecords.h"
#include "cJSON.h"

namespace {

std::atomic<long> gAnswered{0};
std::atomic<long> gReplyDelayMs{0};
std::atomic<long long> gAbortArrived{0};  // Now() when an abortslew came in; 0: not yet

std::string ValueOf(const std::string& member) {
  if (member == "connected") return "true";
  if (member == "rightascension") return "5.6153841234";
  if (member == "declination") return "-5.3912345678";
  if (member == "equatorialsystem") return "1";
  if (member == "interfaceversion") return "3";
  if (member == "name") return "\"Bench Mount\"";
  if (member == "axisrates") return "[{\"Minimum\":0.0042,\"Maximum\":3.0}]";
  return "false";
}

std::string Reply(const std::string& value, long transaction) {
  std::string body = "{\"ClientTransactionID\":" + std::to_string(transaction) +
                     ",\"ServerTransactionID\":7,\"ErrorNumber\":0,\"ErrorMessage\":\"\"";
  if (!value.empty()) body += ",\"Value\":" + value;
  body += "}";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Answers the requests of one kept-alive connection until it closes.
DWORD WINAPI ServeConnection(void* context) {
  SOCKET peer = reinterpret_cast<SOCKET>(context);
  {
    BOOL noDelay = TRUE;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    std::string received;
    char buffer[4096];
    for (;;) {
      const size_t end = received.find("\r\n\r\n");
      if (end == std::string::npos) {
        const int n = recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, n);
        continue;
      }
      size_t length = 0;
      const size_t header = received.find("Content-Length: ");
      if (header != std::string::npos && header < end) length = std::stoul(received.substr(header + 16));
      if (received.size() < end + 4 + length) {
        const int n = recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, n);
        continue;
      }
      const std::string request = received.substr(0, end + 4 + length);
      received.erase(0, end + 4 + length);
      const size_t path = request.find(' ') + 1;
      const size_t stop = request.find_first_of("? ", path);
      const std::string member = request.substr(request.rfind('/', stop) + 1, stop - request.rfind('/', stop) - 1);
      const size_t id = request.find("ClientTransactionID=");
      const long transaction = id == std::string::npos ? 0 : std::atol(request.c_str() + id + 20);
      if (member == "abortslew" && !gAbortArrived) gAbortArrived = Now();
      const std::string reply = Reply(request[0] == 'P' ? "" : ValueOf(member), transaction);
      if (gReplyDelayMs) Sleep(static_cast<DWORD>(gReplyDelayMs));
      send(peer, reply.data(), static_cast<int>(reply.size()), 0);
      ++gAnswered;
    }
    closesocket(peer);
  }
  return 0;
}

DWORD WINAPI Serve(void* context) {
  SOCKET listener = reinterpret_cast<SOCKET>(context);
  for (;;) {
    SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return 0;
    CloseHandle(CreateThread(nullptr, 0, ServeConnection, reinterpret_cast<void*>(peer), 0, nullptr));
  }
}

int StartServer() {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr("127.0.0.1");
  int size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return 0;
  CloseHandle(CreateThread(nullptr, 0, Serve, reinterpret_cast<void*>(listener), 0, nullptr));
  return ntohs(address.sin_port);
}



// Stop's command-to-wire latency against the server answering each request in 1 s:
// the queue filled first (ten Set Locations, each three PUTs, behind the state reads
// in flight), then Stop from the context menu, with the host's idle calls every
// inIdleMs. Seconds from the Stop to abortslew reaching the server; -1 when it had
// not within inGiveUpSeconds.
double StopLatency(DoOperationProc inDoOperation, long inIdleMs, double inGiveUpSeconds) {
  PEvent event = {};
  gReplyDelayMs = 1000;
  gAbortArrived = 0;
  for (int i = 0; i < 10; ++i) {
    PLocation location = {};
    location.fEarthLatitude = (40.0 + i) * 0.017453292519943295;
    location.fEarthLongitude = 0.1 * i;
    inDoOperation(op_TelescopeLocation, &location);
    inDoOperation(op_Idle, &event);
  }
  PDoContext context = {};
  context.fMenuCommand = 20002;
  const long long start = Now();
  inDoOperation(op_DoContextualPopup, &context);
  while (!gAbortArrived && Seconds(Now() - start) < inGiveUpSeconds) {
    Sleep(static_cast<DWORD>(inIdleMs));
    inDoOperation(op_Idle, &event);
  }
  const long long arrived = gAbortArrived;
  // The server answers at once again, and the client catches up with what is queued.
  gReplyDelayMs = 0;
  for (int i = 0; i < 400; ++i) {
    Sleep(5);
    inDoOperation(op_Idle, &event);
  }
  return arrived ? Seconds(arrived - start) : -1.0;
}

// The host's messages, as its loop dispatches them between idle calls (the client's
// socket notices among them); not timed.
void DispatchWaiting() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

// The same requests as one poll, by a bare Winsock loop on a kept-alive connection of
// its own: each written whole with one send, its reply read with recv once the socket
// says it is readable. Nanoseconds in send and recv, the wait for the server not counted.
double BareRequests(int inPort, const std::vector<std::string>& inMembers, unsigned long* ioTransaction) {
  SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL noDelay = TRUE;
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr("127.0.0.1");
  address.sin_port = htons(static_cast<u_short>(inPort));
  if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  static HttpResponse response;
  double spent = 0;
  for (const std::string& member : inMembers) {
    BoundedText request;
    const std::string form = "ClientID=1&ClientTransactionID=" + std::to_string(++*ioTransaction);
    HttpRequestText(false, ("/api/v1/telescope/0/" + member).c_str(), form.c_str(), "127.0.0.1", inPort, &request);
    HttpBegin(&response);
    long long start = Now();
    send(peer, request.fText, request.fLength, 0);
    spent += Seconds(Now() - start) * 1e9;
    char buffer[4096];
    while (response.fPhase != kHttpDone && response.fPhase != kHttpFailed) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(peer, &readable);
      select(0, &readable, nullptr, nullptr, nullptr);
      start = Now();
      const int received = recv(peer, buffer, sizeof buffer, 0);
      spent += Seconds(Now() - start) * 1e9;
      if (received <= 0) return -1;
      HttpFeed(&response, buffer, received);
    }
  }
  closesocket(peer);
  return spent;
}

}  // namespace

int main() {
  NoticeWatcher watcher;
  if (!watcher.Start()) return 2;
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  HMODULE floorModule = nullptr;
  const DoOperationProc doNothing = LoadFloor(&floorModule);
  if (!doNothing) return 2;
  const int port = StartServer();
  if (!port) return std::fprintf(stderr, "cannot listen on loopback\n"), 2;
  PluginModule plugin;
  const std::string settings =
      "[Server]\nProtocol=Alpaca\n[Alpaca]\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\nDeviceNumber=0\n";
  const DoOperationProc doOperation = OpenMountCopy(&plugin, "alpaca-bench", "TelescopeMount", settings,
                                                    "connect to the fake server");
  if (!doOperation) return 2;
  PEvent event = {};

  // Back to back, a poll falls due every 250 ms: its share is in the figure.
  const long kCalls = 2000000;
  const double floorLoop = LoopNanoseconds(doNothing, 0, nullptr, kCalls);
  const double idleLoop = LoopNanoseconds(doOperation, op_Idle, &event, kCalls);

  // One poll: after 600 ms one is due (a mount that only tracks is polled twice a
  // second); the idle calls, 1 ms apart with the host's messages dispatched between
  // them, that send its requests and read their replies, summed, until the server has
  // answered them all. Each poll beside the same requests sent by a bare Winsock loop:
  // the ratio is the median of the pairs'.
  const std::vector<std::string> polled = {"rightascension", "declination", "slewing", "tracking"};
  std::vector<double> pollSamples, requestCounts, bareSamples, pollRatios;
  unsigned long bareTransaction = 0;
  for (int i = 0; i < 30; ++i) {
    Sleep(600);
    DispatchWaiting();
    const long before = gAnswered;
    double spent = 0;
    for (int call = 0; call < 500; ++call) {
      const long long start = Now();
      doOperation(op_Idle, &event);
      spent += Seconds(Now() - start) * 1e9;
      if (gAnswered - before >= 4 && call > 0) {
        // one more call reads the last reply
        Sleep(1);
        DispatchWaiting();
        const long long last = Now();
        doOperation(op_Idle, &event);
        spent += Seconds(Now() - last) * 1e9;
        break;
      }
      Sleep(1);
      DispatchWaiting();
    }
    pollSamples.push_back(spent);
    requestCounts.push_back(static_cast<double>(gAnswered - before));
    bareSamples.push_back(BareRequests(port, polled, &bareTransaction));
    pollRatios.push_back(spent / bareSamples.back());
  }
  // Stop behind a full queue, at the ready session's two idle calls a second and at 20.
  const double kGiveUpSeconds = 20.0;
  const double stopAt2 = StopLatency(doOperation, 500, kGiveUpSeconds);
  const double stopAt20 = StopLatency(doOperation, 50, kGiveUpSeconds);
  doOperation(op_TelescopeClose, nullptr);
  plugin.Unload();

  // A reply as the client reads it: HTTP, then JSON, then the Value.
  const std::string reply = Reply("5.6153841234", 42);
  double bytes = 0;
  std::vector<double> rates;
  static HttpResponse response;
  for (int r = 0; r < 15; ++r) {
    const long long start = Now();
    double fed = 0, sum = 0;
    for (int i = 0; i < 20000; ++i) {
      HttpBegin(&response);
      HttpFeed(&response, reply.data(), static_cast<long>(reply.size()));
      cJSON* root = cJSON_ParseWithLength(response.fBody, static_cast<size_t>(response.fBodyLength));
      sum += cJSON_GetObjectItem(root, "Value")->valuedouble;
      cJSON_Delete(root);
      fed += reply.size();
    }
    rates.push_back(fed / Seconds(Now() - start) / 1e6);
    bytes = sum;  // keeps the loop
  }
  (void)bytes;

  std::printf("TelescopeMount.plug over Alpaca, connected to a fake server on loopback\n\n");
  std::printf("| %-52s | %9s | %8s | %-16s |\n", "case", "ns/call", "ratio", "target");
  std::printf("|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(11, '-').c_str(), std::string(10, '-').c_str(),
              std::string(18, '-').c_str());
  std::printf("| %-52s | %9.1f | %8.2f | %-16s |\n", "floor: empty exported function (back to back)", floorLoop, 1.0, "");
  std::printf("| %-52s | %9.1f | %8.2f | %-16s |\n", "op_Idle, connected, nothing due (back to back)", idleLoop,
              idleLoop / floorLoop, idleLoop <= 2000 ? "<= 2 us: met" : "<= 2 us: MISSED");
  const double pollRatio = Median(pollRatios);
  std::printf("| %-52s | %9.1f | %8s | %-16s |\n", "one poll: the idle calls that serve it, summed", Median(pollSamples),
              "-", "");
  std::printf("| %-52s | %9.1f | %8.2f | %-16s |\n", "the same requests, a bare Winsock loop (send, recv)",
              Median(bareSamples), pollRatio, pollRatio <= 1.5 ? "<= 1.5: met" : "<= 1.5: MISSED");
  std::printf("\none poll = %.0f requests (median of 30; the panel shown, the idle calls 1 ms apart, the host's "
              "messages dispatched between them; the ratio is the median of the 30 pairs'); a reply read (HTTP and JSON, %zu bytes): median %.1f MB/s over "
              "15 runs of 20000\n",
              Median(requestCounts), reply.size(), Median(rates));
  std::printf("\nStop's command-to-wire latency behind ten Set Locations, the server answering each request in 1 s:\n");
  const double stops[] = {stopAt2, stopAt20};
  const char* const paces[] = {"2 idle calls a second", "20 idle calls a second"};
  for (int i = 0; i < 2; ++i) {
    if (stops[i] < 0)
      std::printf("  at %-24s not on the wire within %.0f s\n", paces[i], kGiveUpSeconds);
    else
      std::printf("  at %-24s %.1f ms\n", paces[i], stops[i] * 1000.0);
  }
  FreeLibrary(floorModule);
  watcher.Stop();
  return 0;
}
