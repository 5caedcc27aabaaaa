// Benchmark of the plug-in's hot paths: the DoOperation calls a host makes many times
// a second. Prints nanoseconds per call beside the floor's (an empty exported function
// of a DLL called through a pointer, timed just before) and their ratio,
// then the size of Telescope.plug and the modules it imports, read from its PE
// import directory.
//
// Usage: ombrel.exe [Telescope.plug] (default: the plug-in of the same build tree).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "NoticeWatcher.h"
#include "OmbrelHost.h"
#include "PerformanceClock.h"
#include "PluginModule.h"
#include "PluginRecords.h"

namespace {

const int kRepetitions = 31;
static_assert(kRepetitions % 2 == 1, "a median repetition");
const double kRepetitionSeconds = 0.01;

typedef ULONGLONG(WINAPI* TickProc)();

// One timed run of calls; the pointer is only known at run time, so every call is made.
double SecondsFor(DoOperationProc proc, unsigned long operation, void* params, long calls) {
  const long long start = Now();
  for (long i = 0; i < calls; ++i) proc(operation, params);
  return Seconds(Now() - start);
}

// The same for the system clock that the product build's ClockSec reads.
double SecondsFor(TickProc tick, long calls) {
  const long long start = Now();
  for (long i = 0; i < calls; ++i) tick();
  return Seconds(Now() - start);
}

struct Case {
  Case(const char* name, DoOperationProc proc, unsigned long operation, void* params, double target)
      : name(name), proc(proc), operation(operation), params(params), target(target) {}
  Case(const char* name, TickProc tick) : name(name), tick(tick) {}

  const char* name;
  DoOperationProc proc = nullptr;
  unsigned long operation = 0;
  void* params = nullptr;
  double target = 0;  // largest ratio to the floor, 0 for none
  TickProc tick = nullptr;
  long calls = 0;
  std::vector<double> samples;  // nanoseconds per call
  std::vector<double> ratios;   // each sample over the floor sample taken just before it
  std::vector<double> bases;    // that floor sample, nanoseconds per call

  double Run(long n) const { return tick ? SecondsFor(tick, n) : SecondsFor(proc, operation, params, n); }
  // Enough calls for one repetition to last kRepetitionSeconds.
  void Calibrate() {
    calls = 1024;
    while (Run(calls) < kRepetitionSeconds / 4) calls *= 2;
    calls *= 4;
  }
  double Sample() {
    samples.push_back(Run(calls) * 1e9 / calls);
    return samples.back();
  }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Each sample of a case follows a sample of the floor, and its ratio is taken to
// that one: the machine's speed drifts (other processes, clock changes) over tens of
// milliseconds, and a pair shares the same moment.
void Measure(Case& floor, const std::vector<Case*>& cases) {
  floor.Calibrate();
  for (Case* c : cases) c->Calibrate();
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    for (Case* c : cases) {
      const double base = floor.Sample();
      c->bases.push_back(base);
      c->ratios.push_back(c->Sample() / base);
    }
  }
}

struct Import {
  std::string module;
  std::vector<std::string> functions;
};

// The import directory of a 32-bit PE file, read from the file itself.
bool ReadImports(const std::string& path, std::vector<Import>* imports, size_t* size, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  *size = bytes.size();
  auto fits = [&](size_t offset, size_t length) { return offset <= bytes.size() && length <= bytes.size() - offset; };
  IMAGE_DOS_HEADER dos;
  IMAGE_NT_HEADERS32 nt;
  if (!fits(0, sizeof dos)) return *error = path + ": not a PE file", false;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || !fits(dos.e_lfanew, sizeof nt)) return *error = path + ": not a PE file", false;
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return *error = path + ": not a 32-bit PE file", false;
  }
  const size_t sectionsAt = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
  std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
  if (!fits(sectionsAt, sections.size() * sizeof(IMAGE_SECTION_HEADER))) return *error = path + ": truncated", false;
  std::memcpy(sections.data(), bytes.data() + sectionsAt, sections.size() * sizeof(IMAGE_SECTION_HEADER));
  // File offset of a relative virtual address, or 0 when no section holds it.
  auto offsetOf = [&](DWORD rva) -> size_t {
    for (const IMAGE_SECTION_HEADER& s : sections) {
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData)) {
        return rva - s.VirtualAddress + s.PointerToRawData;
      }
    }
    return 0;
  };
  auto text = [&](size_t offset) {
    std::string s;
    while (offset && offset < bytes.size() && bytes[offset]) s += static_cast<char>(bytes[offset++]);
    return s;
  };
  const IMAGE_DATA_DIRECTORY& directory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (size_t at = offsetOf(directory.VirtualAddress); at && fits(at, sizeof(IMAGE_IMPORT_DESCRIPTOR));
       at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, bytes.data() + at, sizeof descriptor);
    if (descriptor.Name == 0) break;
    Import import{text(offsetOf(descriptor.Name)), {}};
    const DWORD thunks = descriptor.OriginalFirstThunk ? descriptor.OriginalFirstThunk : descriptor.FirstThunk;
    for (size_t t = offsetOf(thunks); t && fits(t, 4); t += 4) {
      DWORD thunk;
      std::memcpy(&thunk, bytes.data() + t, 4);
      if (thunk == 0) break;
      import.functions.push_back(IMAGE_SNAP_BY_ORDINAL32(thunk) ? "#" + std::to_string(IMAGE_ORDINAL32(thunk))
                                                               : text(offsetOf(thunk) + 2));
    }
    imports->push_back(import);
  }
  return true;
}

// A case's row is its median repetition by ratio, printed as that repetition's pair
// of timings, so that the ratio is the one column over the other. The floor's row
// is the median of its own samples.
void PrintRow(const Case& c) {
  double ns = Median(c.samples), base = ns, ratio = 1.0;
  if (!c.ratios.empty()) {
    std::vector<size_t> order(c.ratios.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return c.ratios[a] < c.ratios[b]; });
    const size_t median = order[order.size() / 2];  // an odd count of repetitions
    ns = c.samples[median];
    base = c.bases[median];
    ratio = c.ratios[median];
  }
  // The spread: the middle half of the pairs' ratios (the floor's row: of its samples).
  std::vector<double> spread = c.ratios.empty() ? c.samples : c.ratios;
  std::sort(spread.begin(), spread.end());
  char target[32] = "", middle[32] = "";
  if (c.target > 0) std::snprintf(target, sizeof target, "<= %.1f: %s", c.target, ratio <= c.target ? "met" : "MISSED");
  if (!spread.empty()) {
    std::snprintf(middle, sizeof middle, "%.2f-%.2f%s", spread[spread.size() / 4], spread[spread.size() * 3 / 4],
                  c.ratios.empty() ? " ns" : "");
  }
  std::printf("| %-44s | %7.2f | %8.2f | %6.2f | %-13s | %-14s |\n", c.name, ns, base, ratio, middle, target);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pluginPath = argc > 1 ? FullPath(argv[1]) : BesideExecutable("..\\..\\plugin\\Telescope.plug");
  // Before the load: DllMain's notice, and those of open and close, need dismissing.
  NoticeWatcher watcher;
  if (!watcher.Start()) return std::fprintf(stderr, "cannot start the notice watcher\n"), 2;
  // No host behind the exports: the demonstration's callbacks answer kNoHostStatus.
  SetOmbrelHost(nullptr);

  HMODULE floorModule = LoadLibraryA(BesideExecutable("EmptyExport.dll").c_str());
  const DoOperationProc doNothing = floorModule ? reinterpret_cast<DoOperationProc>(reinterpret_cast<void*>(
                                                      GetProcAddress(floorModule, "DoNothing")))
                                                : nullptr;
  PluginModule plugin;
  std::string error;
  if (!doNothing) return std::fprintf(stderr, "EmptyExport.dll: cannot load DoNothing\n"), 2;
  if (!plugin.Load(pluginPath, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 2;
  const DoOperationProc doOperation = plugin.doOperation();

  PIndicator indicator = {};
  PMenuStatus menuStatus = {};
  menuStatus.fMenuCommand = 8206;  // slew: enabled from both flags
  PEvent event = {};

  Case floor{"floor: empty exported function", doNothing, 0, nullptr, 0};
  Case ignored{"ignored code (op_Terminate)", doOperation, op_Terminate, nullptr, 1.5};
  Case gated{"gated code while closed (op_DrawIndicator)", doOperation, op_DrawIndicator, &indicator, 1.5};
  Case menu{"op_MenuStatus (command 8206)", doOperation, op_MenuStatus, &menuStatus, 1.5};
  Measure(floor, {&ignored, &gated, &menu});

  // Open, track, and let the first idle call run the demonstration before timing.
  doOperation(op_TelescopeOpen, nullptr);
  doOperation(op_TelescopeTrack, nullptr);
  doOperation(op_Idle, &event);
  const bool requested = event.fOutOperation == out_CentrePoint;
  Case draw{"op_DrawIndicator (open)", doOperation, op_DrawIndicator, &indicator, 0};
  // The request of the first idle call was just made; the next is due a second later,
  // and after that one a second a time: a few calls in a hundred million.
  Case idle{"op_Idle, tracking, no request due", doOperation, op_Idle, &event, 3.0};
  // For reference: the clock that every idle call reads while tracking.
  Case tick{"GetTickCount64 alone, for reference", GetTickCount64};
  Measure(floor, {&draw, &idle, &tick});
  doOperation(op_TelescopeClose, nullptr);

  std::vector<Import> imports;
  size_t size = 0;
  if (!ReadImports(pluginPath, &imports, &size, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 2;

  std::printf("%s\n", pluginPath.c_str());
  std::printf("%d repetitions of %ld to %ld calls, each timed just after the floor; a row is the repetition\n"
              "whose ratio is the median (the floor's row: its median); the first idle call %s a centring request\n\n",
              kRepetitions, std::min({ignored.calls, menu.calls, idle.calls, floor.calls}),
              std::max({ignored.calls, menu.calls, idle.calls, floor.calls}), requested ? "made" : "did NOT make");
  std::printf("| %-44s | %7s | %8s | %6s | %-13s | %-14s |\n", "call", "ns/call", "floor ns", "ratio", "middle half",
              "target");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(9, '-').c_str(),
              std::string(10, '-').c_str(), std::string(8, '-').c_str(), std::string(15, '-').c_str(),
              std::string(16, '-').c_str());
  for (const Case* c : {&floor, &ignored, &gated, &menu, &draw, &idle, &tick}) PrintRow(*c);

  std::printf("\nTelescope.plug: %zu bytes (target <= 16384: %s)\n", size, size <= 16384 ? "met" : "MISSED");
  std::printf("imports:\n");
  for (const Import& import : imports) {
    std::string functions;
    for (const std::string& f : import.functions) functions += (functions.empty() ? "" : ", ") + f;
    if (import.functions.size() > 6) functions = import.functions.front() + " ... " + import.functions.back();
    std::printf("  %-12s %2zu: %s\n", import.module.c_str(), import.functions.size(), functions.c_str());
  }

  plugin.Unload();
  FreeLibrary(floorModule);
  watcher.Stop();
  return 0;
}
