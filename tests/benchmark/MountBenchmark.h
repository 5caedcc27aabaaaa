// What the mount plug-in's benchmarks share: the median of a row's samples, a loop of
// calls timed, and a copy of the plug-in with settings of its own.
#pragma once

#include <windows.h>

#include <algorithm>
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
