// The ASCOM test host: the Alpaca test host's fixture (a fresh copy of the plug-in with
// its own settings, Open, the moves and the place) with a COM driver class of the case's own registered in the
// prefix: the test driver as a local server or as an in-process DLL, misbehaving as
// the case's mode says, its ASCOM Profile entry beside it, every call it takes in a
// log that the case reads.
#pragma once

#include <string>
#include <vector>

#include "AlpacaTestHost.h"
#include "DriverRegistry.h"

enum DriverBuild { kLocalServer, kInProcess };

class AscomTest : public AlpacaTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers the test driver under a ProgID and class of this case's own (again: a
  // new class, the old one's process killed), in inMode ("normal", "v4", ...).
  void Register(DriverBuild inBuild, const std::string& inMode);
  // Removes the class, its ProgID and its Profile entry.
  void Unregister();
  // Protocol=ASCOM, this case's ProgID (or inProgId), further [ASCOM] lines and the
  // [Mount] section's (default: the south pole site kept, nothing sent on Open); loads
  // the copy unless it is loaded.
  void LoadAscom(const std::string& inMore = "", const std::string& inProgId = "",
                 const std::string& inMount = kSouthPoleSite);
  // The driver's log, a line each call.
  std::vector<std::string> Calls();
  // The index of the first log line from inFrom on that starts with inStart; -1 if none.
  int Find(const std::string& inStart, int inFrom = 0);
  // Idles until a notice shows (true with its text), or inSeconds pass.
  bool NoticeWithin(double inSeconds, std::string* outText);
  // Lets a slew that the "blocks" mode holds return.
  void ReleaseHold();
  // Kills the driver's local-server processes that have not ended (their PIDs are in the log).
  void KillDriver();

  std::string progId_;
  std::string clsid_;
  std::string log_;
  std::vector<RegisteredDriver> classes_;  // registered by the case, removed at its end
  std::vector<unsigned long> killed_;
};

// A case with the driver of each build.
class AscomBuildTest : public AscomTest, public ::testing::WithParamInterface<DriverBuild> {};
