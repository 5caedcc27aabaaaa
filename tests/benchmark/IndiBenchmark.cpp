// Benchmark of TelescopeMount.plug's hot paths: the idle call while connected, with
// nothing waiting on the socket and with one position update waiting, each against
// the floor (an empty exported function) measured in the same run; and the parse
// throughput of the stream adapter over a recorded session of the real simulator.
//
// Usage: indi_benchmark.exe RECORDING (a session written by indi_harness.py --record).
// The mount is a fake in this process, on a free loopback port, so that what waits
// on the socket is known.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IndiModel.h"
#include "NoticeWatcher.h"
#include "MountBenchmark.h"
#include "PerformanceClock.h"
#include "PluginModule.h"
#include "PluginRecords.h"

namespace {

const char kConnectionDef[] =
    "<defTextVector device=\"Bench Mount\" name=\"DRIVER_INFO\" state=\"Idle\" perm=\"ro\">"
    "<defText name=\"DRIVER_INTERFACE\">1</defText></defTextVector>\n"
    "<defSwitchVector device=\"Bench Mount\" name=\"CONNECTION\" state=\"Idle\" perm=\"rw\" rule=\"OneOfMany\">"
    "<defSwitch name=\"CONNECT\">Off</defSwitch><defSwitch name=\"DISCONNECT\">On</defSwitch></defSwitchVector>\n";
const char kConnected[] =
    "<setSwitchVector device=\"Bench Mount\" name=\"CONNECTION\" state=\"Ok\">"
    "<oneSwitch name=\"CONNECT\">On</oneSwitch><oneSwitch name=\"DISCONNECT\">Off</oneSwitch></setSwitchVector>\n"
    "<defNumberVector device=\"Bench Mount\" name=\"EQUATORIAL_EOD_COORD\" state=\"Idle\" perm=\"rw\">"
    "<defNumber name=\"RA\">5.6</defNumber><defNumber name=\"DEC\">-5.4</defNumber></defNumberVector>\n";
// As the simulator sends it.
const char kPositionUpdate[] =
    "<setNumberVector device=\"Bench Mount\" name=\"EQUATORIAL_EOD_COORD\" state=\"Ok\" timeout=\"60\" "
    "timestamp=\"2026-12-22T17:00:35\">\n    <oneNumber name=\"RA\">\n5.6153841234\n    </oneNumber>\n"
    "    <oneNumber name=\"DEC\">\n-5.3912345678\n    </oneNumber>\n</setNumberVector>\n";

struct FakeMount {
  SOCKET listener = INVALID_SOCKET;
  SOCKET peer = INVALID_SOCKET;
  int port = 0;
};

// Plays a mount until connected; afterwards the benchmark writes to peer itself.
DWORD WINAPI ServeMount(void* context) {
  FakeMount* mount = static_cast<FakeMount*>(context);
  mount->peer = accept(mount->listener, nullptr, nullptr);
  std::string received;
  char buffer[4096];
  auto readUntil = [&](const char* text) {
    while (received.find(text) == std::string::npos) {
      const int n = recv(mount->peer, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received.append(buffer, n);
    }
    return true;
  };
  if (!readUntil("getProperties")) return 1;
  send(mount->peer, kConnectionDef, sizeof kConnectionDef - 1, 0);
  if (!readUntil("CONNECT\">On")) return 1;
  send(mount->peer, kConnected, sizeof kConnected - 1, 0);
  return 0;
}

bool StartMount(FakeMount* mount) {
  mount->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr("127.0.0.1");
  int size = sizeof address;
  if (bind(mount->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(mount->listener, 1) != 0 || getsockname(mount->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  mount->port = ntohs(address.sin_port);
  CloseHandle(CreateThread(nullptr, 0, ServeMount, mount, 0, nullptr));
  return true;
}



}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return std::fprintf(stderr, "usage: indi_benchmark.exe RECORDING\n"), 1;
  NoticeWatcher watcher;
  if (!watcher.Start()) return 2;
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);

  HMODULE floorModule = nullptr;
  const DoOperationProc doNothing = LoadFloor(&floorModule);
  if (!doNothing) return 2;

  FakeMount mount;
  if (!StartMount(&mount)) return std::fprintf(stderr, "cannot listen on loopback\n"), 2;
  PluginModule plugin;
  const std::string settings = "[Server]\nHost=127.0.0.1\nPort=" + std::to_string(mount.port) + "\nDevice=Bench Mount\n";
  const DoOperationProc doOperation = OpenMountCopy(&plugin, "indi-bench", "TelescopeMount-bench", settings,
                                                    "connect to the fake mount");
  if (!doOperation) return 2;
  PEvent event = {};
  for (int i = 0; i < 100; ++i) doOperation(op_Idle, &event);  // takes what the connection brought

  // Most idle calls only read the clock; one in every 5 ms asks the socket, which
  // under Wine is a round trip to its server. A repetition lasts tens of
  // milliseconds, so the socket's share is in the figure.
  // Pairs of the floor's loop and the idle call's, interleaved: the ratio is the
  // median of the pairs' ratios.
  const long kCalls = 200000;
  const int kPairs = 11;
  const DWORD kPauseMs = 40;
  std::vector<double> floorLoops, idleLoops, loopRatios;
  for (int i = 0; i < kPairs; ++i) {
    floorLoops.push_back(LoopNanoseconds(doNothing, 0, nullptr, kCalls));
    idleLoops.push_back(LoopNanoseconds(doOperation, op_Idle, &event, kCalls));
    loopRatios.push_back(idleLoops.back() / floorLoops.back());
  }
  const double floorLoop = Median(floorLoops), idleLoop = Median(idleLoops), loopRatio = Median(loopRatios);

  // One update waiting before each timed call; the call after a pause always asks
  // the socket, reads the update, parses it and converts the place. The pause is longer
  // than a step of Wine's tick count (16 ms) and the idle call's 5 ms between looks at
  // the socket: after 8 ms, the clock had often not moved, and the call only read it.
  // This host dispatches no messages: the socket is asked for its count of bytes
  // waiting (a host that dispatches them has Winsock's notice instead, and asks nothing).
  std::vector<double> updateSamples, askSamples, floorSamples;
  for (int i = 0; i < 200; ++i) {
    Sleep(kPauseMs);
    long long start = Now();
    doOperation(op_Idle, &event);
    askSamples.push_back(Seconds(Now() - start) * 1e9);
    send(mount.peer, kPositionUpdate, sizeof kPositionUpdate - 1, 0);
    Sleep(kPauseMs);
    start = Now();
    doOperation(op_Idle, &event);
    updateSamples.push_back(Seconds(Now() - start) * 1e9);
    start = Now();
    doNothing(op_Idle, &event);
    floorSamples.push_back(Seconds(Now() - start) * 1e9);
  }
  PIndicator indicator = {};
  doOperation(op_DrawIndicator, &indicator);  // the conversion to J2000 happens on reading
  doOperation(op_TelescopeClose, nullptr);
  plugin.Unload();

  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  const std::string recording = bytes.str();
  if (recording.empty()) return std::fprintf(stderr, "%s: no recording\n", argv[1]), 2;
  // The recording again and again, in the pieces a socket read gives.
  IndiModel* model = new IndiModel();
  double parsed = 0, parseSeconds = 0;
  std::vector<double> rates;
  for (int r = 0; r < 15; ++r) {
    ModelReset(model, "Telescope Simulator");
    IndiStream* stream = new IndiStream();
    StreamStart(stream, model);
    const long long start = Now();
    double fed = 0;
    for (int copy = 0; copy < 40; ++copy) {
      // Each copy of the session starts with fresh definitions: a complete stream.
      for (size_t at = 0; at < recording.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, recording.size() - at);
        if (!StreamFeed(stream, recording.data() + at, static_cast<long>(n))) {
          return std::fprintf(stderr, "the recording did not parse: %s\n", stream->fFault), 2;
        }
        fed += n;
      }
    }
    const double seconds = Seconds(Now() - start);
    rates.push_back(fed / seconds / 1e6);
    parsed += fed;
    parseSeconds += seconds;
    StreamStop(stream);
    delete stream;
  }
  delete model;

  // A single call lasts a few ticks of the clock (100 ns under Wine): those rows give
  // times and their spread, and no ratio.
  auto quartiles = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[48];
    std::snprintf(text, sizeof text, "%.1f-%.1f", v[v.size() / 4], v[v.size() * 3 / 4]);
    return std::string(text);
  };
  std::sort(loopRatios.begin(), loopRatios.end());
  char loopSpread[48];
  std::snprintf(loopSpread, sizeof loopSpread, "ratio %.2f-%.2f", loopRatios[kPairs / 4], loopRatios[kPairs * 3 / 4]);
  std::printf("TelescopeMount.plug, connected to a fake mount on loopback\n\n");
  std::printf("| %-52s | %9s | %8s | %-18s | %-16s |\n", "case", "ns/call", "ratio", "middle half", "target");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(11, '-').c_str(),
              std::string(10, '-').c_str(), std::string(20, '-').c_str(), std::string(18, '-').c_str());
  std::printf("| %-52s | %9.1f | %8.2f | %-18s | %-16s |\n", "floor: empty exported function (back to back)", floorLoop,
              1.0, (quartiles(floorLoops) + " ns").c_str(), "");
  std::printf("| %-52s | %9.1f | %8.2f | %-18s | %-16s |\n", "op_Idle, connected, nothing waiting (back to back)",
              idleLoop, loopRatio, loopSpread, idleLoop <= 2000 ? "<= 2 us: met" : "<= 2 us: MISSED");
  const struct {
    const char* name;
    const std::vector<double>* samples;
  } singles[] = {{"floor: empty exported function (single call)", &floorSamples},
                 {"op_Idle after 40 ms, nothing waiting (single call)", &askSamples},
                 {"op_Idle after 40 ms, one update waiting (single call)", &updateSamples}};
  for (const auto& single : singles) {
    std::printf("| %-52s | %9.1f | %8s | %-18s | %-16s |\n", single.name, Median(*single.samples), "-",
                (quartiles(*single.samples) + " ns").c_str(), "");
  }
  const double rate = Median(rates);
  std::printf("\nparse throughput of the recorded session (%zu bytes, 40 copies a run, 4 KiB pieces): median %.1f MB/s "
              "over 15 runs (%s)\n",
              recording.size(), rate, rate >= 20 ? ">= 20 MB/s: met" : ">= 20 MB/s: MISSED");
  FreeLibrary(floorModule);
  watcher.Stop();
  return 0;
}
