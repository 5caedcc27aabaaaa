// Benchmark of TelescopeMount.plug's ASCOM client: the host thread's cost of an idle
// call with a COM mount open (the tests' driver as a local server), against the floor
// (an empty exported function) measured in the same run; and what the worker's calls
// cost: one property read across processes against the same read of the in-process
// build, each late-bound through IDispatch as the client calls it.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DriverRegistry.h"
#include "MountBenchmark.h"
#include "NoticeWatcher.h"
#include "PerformanceClock.h"
#include "PluginModule.h"
#include "PluginRecords.h"

namespace {

// Microseconds per read of Connected, the median of 11 runs of inCalls, on this
// thread's apartment; 0 when the driver cannot be created.
double ReadMicroseconds(const std::string& inProgId, long inCalls) {
  CLSID clsid;
  IDispatch* driver = nullptr;
  const std::wstring progId(inProgId.begin(), inProgId.end());
  if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&driver))))
    return 0;
  LPOLESTR name = const_cast<LPOLESTR>(L"Connected");
  DISPID id = 0;
  driver->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  std::vector<double> samples;
  for (int r = 0; r < 11; ++r) {
    const long long start = Now();
    for (long i = 0; i < inCalls; ++i) {
      DISPPARAMS none = {};
      VARIANT value;
      VariantInit(&value);
      driver->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    }
    samples.push_back(Seconds(Now() - start) * 1e6 / inCalls);
  }
  driver->Release();
  return Median(samples);
}

}  // namespace

int main() {
  NoticeWatcher watcher;
  if (!watcher.Start()) return 2;
  HMODULE floorModule = nullptr;
  const DoOperationProc doNothing = LoadFloor(&floorModule);
  if (!doNothing) return 2;
  const long kCalls = 2000000;
  const double floorLoop = LoopNanoseconds(doNothing, 0, nullptr, kCalls);
  const std::string pid = std::to_string(GetCurrentProcessId());
  RegisteredDriver server, inProcess;
  if (!RegisterTestDriver("BenchDriver.Server" + pid, BesideExecutable("..\\ascom_tests\\TestDriver.exe"), "normal", "",
                          &server) ||
      !RegisterTestDriver("BenchDriver.InProcess" + pid, BesideExecutable("..\\ascom_tests\\TestDriver.dll"), "normal",
                          "", &inProcess))
    return std::fprintf(stderr, "cannot register the test driver\n"), 2;

  PluginModule plugin;
  const std::string settings = "[Server]\nProtocol=ASCOM\n[ASCOM]\nProgID=" + server.fProgId +
                               "\n[Mount]\nSendClockAndSiteOnOpen=0\nShowPanelOnOpen=0\n";
  const DoOperationProc doOperation = OpenMountCopy(&plugin, "ascom-bench", "TelescopeMount", settings,
                                                    "open the test driver");
  if (!doOperation) return 2;
  // Back to back, a poll is asked for every 250 ms and the worker answers it meanwhile.
  PEvent event = {};
  const double idleLoop = LoopNanoseconds(doOperation, op_Idle, &event, kCalls);
  doOperation(op_TelescopeClose, nullptr);
  plugin.Unload();

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const double across = ReadMicroseconds(server.fProgId, 500);
  const double within = ReadMicroseconds(inProcess.fProgId, 200000);
  CoUninitialize();
  UnregisterTestDriver(server);
  UnregisterTestDriver(inProcess);

  std::printf("TelescopeMount.plug over ASCOM (COM), open on the tests' driver as a local server\n\n");
  std::printf("| %-56s | %10s | %8s |\n", "case", "time", "ratio");
  std::printf("|%s|%s|%s|\n", std::string(58, '-').c_str(), std::string(12, '-').c_str(), std::string(10, '-').c_str());
  std::printf("| %-56s | %7.1f ns | %8.2f |\n", "floor: empty exported function (back to back)", floorLoop, 1.0);
  std::printf("| %-56s | %7.1f ns | %8.2f |\n", "op_Idle, a COM mount open (back to back)", idleLoop, idleLoop / floorLoop);
  std::printf("| %-56s | %7.2f us | %8.2f |\n", "Invoke, a property read, in-process driver", within, 1.0);
  std::printf("| %-56s | %7.2f us | %8.0f |\n", "Invoke, a property read, across processes (local server)", across,
              within > 0 ? across / within : 0.0);
  std::printf("\nmedians of 11 runs: %ld idle calls, 200000 in-process reads, 500 cross-process reads; the host's\n"
              "thread makes no COM call: the worker makes them\n", kCalls);
  FreeLibrary(floorModule);
  watcher.Stop();
  return 0;
}
