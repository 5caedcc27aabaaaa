// What the mount plug-in's benchmarks share: the median of a row's samples, a loop of
// calls timed, and a copy of the plug-in with settings of its own.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "PerformanceClock.h"
#include "PluginModule.h"
#include "PluginRecords.h"

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Nanoseconds per call of a loop of calls, medians of 11 repetitions.
inline double LoopNanoseconds(DoOperationProc proc, unsigned long operation, void* params, long calls) {
  std::vector<double> samples;
  for (int r = 0; r < 11; ++r) {
    const long long start = Now();
    for (long i = 0; i < calls; ++i) proc(operation, params);
    samples.push_back(Seconds(Now() - start) * 1e9 / calls);
  }
  return Median(samples);
}

// A folder of its own (the temporary folder's inFolder-<process>) with a copy of the
// plug-in named inName and inSettings beside it: a name of its own, so that no user's
// settings file in the prefix overrides them. The copy's path.
inline std::string PluginCopy(const std::string& inFolder, const std::string& inName, const std::string& inSettings) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string folder = std::string(temp) + inFolder + "-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string copy = folder + "\\" + inName + ".plug";
  CopyFileA(BesideExecutable("..\\..\\plugin\\TelescopeMount.plug").c_str(), copy.c_str(), FALSE);
  std::ofstream((folder + "\\" + inName + ".ini").c_str()) << inSettings;
  return copy;
}

// The floor's function, DoNothing of EmptyExport.dll beside the benchmarks; null (with
// the reason on stderr) when it cannot be loaded.
inline DoOperationProc LoadFloor(HMODULE* outModule) {
  *outModule = LoadLibraryA(BesideExecutable("..\\benchmark\\EmptyExport.dll").c_str());
  const DoOperationProc doNothing =
      *outModule ? reinterpret_cast<DoOperationProc>(reinterpret_cast<void*>(GetProcAddress(*outModule, "DoNothing")))
                 : nullptr;
  if (!doNothing) std::fprintf(stderr, "EmptyExport.dll: cannot load DoNothing\n");
  return doNothing;
}

// Loads the copy (PluginCopy's arguments), initialises it and opens the telescope; its
// DoOperation once the open menu states say it is open, else null with the reason on
// stderr ("the plug-in did not <inWhat>").
inline DoOperationProc OpenMountCopy(PluginModule* ioPlugin, const std::string& inFolder, const std::string& inName,
                                     const std::string& inSettings, const char* inWhat) {
  std::string error;
  if (!ioPlugin->Load(PluginCopy(inFolder, inName, inSettings), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  const DoOperationProc doOperation = ioPlugin->doOperation();
  PInitialize init = {};
  init.fPluginAPI = 4;
  doOperation(op_Initialize, &init);
  doOperation(op_TelescopeOpen, nullptr);
  PMenuStatus slew = {};
  slew.fMenuCommand = 8206;
  doOperation(op_MenuStatus, &slew);
  if (slew.fIsEnabled) return doOperation;
  std::fprintf(stderr, "the plug-in did not %s\n", inWhat);
  return nullptr;
}
