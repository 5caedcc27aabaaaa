// The Alpaca test host: the INDI test host's fixture (a fresh copy of the plug-in
// with its own settings, the harness's control connection), with settings that
// choose Alpaca and the server that alpaca_harness.py runs.
#pragma once

#include <string>
#include <vector>

#include "IndiTestHost.h"

const double kHour = 0.26179938779914941;  // radians
const double kDegree = 0.017453292519943295;

class AlpacaTest : public IndiTest {
 protected:
  // Protocol=Alpaca, the harness's server (or inPort), device 0, discovery on loopback;
  // the [Mount] lines inMount: by default the site kept at the south pole, and nothing
  // sent on Open.
  void LoadAlpaca(long inPort = 0, const std::string& inMore = "", const std::string& inMount = kSouthPoleSite);
  // Opens; false (with the notices in *outNotices) when it did not.
  bool OpenMount(std::vector<std::string>* outNotices = nullptr);
  void Move(unsigned long inOperation, double inRa, double inDec);
  // The host's view of the mount: the place the idle calls last read.
  void Place(double* outRa, double* outDec);
  // The Alpaca list of the settings dialog.
  static std::vector<std::string> Listed(HWND inDialog);
  static long DiscoveryPort();
};
