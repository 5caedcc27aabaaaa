// The INDI test host: loads TelescopeMount.plug from a folder of the case's own (with
// its own TelescopeMount.ini), talks to the harness that runs the server, and drives
// the plug-in as a host does. It shares the other test hosts' main and watcher.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PluginFixture.h"  // the notice watcher that main starts

// A site kept from an earlier Set Location at the south pole, where a target's altitude
// is minus its declination at any hour, so that the horizon limit passes M42 (5 degrees
// up) whatever the time of day; Open sends nothing, the mount keeps its own site.
extern const char kSouthPoleSite[];

// One request to the harness (see indi_harness.py), its one-line reply.
std::string Control(const std::string& request);
long ServerPort();

struct IndiIni {
  std::string host = "127.0.0.1";
  long port = 0;  // 0: the harness's server
  std::string device = "Telescope Simulator";
  std::string field;
  std::string mount;  // lines of the [Mount] section
};

class IndiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the settings file beside a fresh copy of the plug-in, whose path it answers.
  std::string WriteCopy(const IndiIni& ini);
  // The same, and loads the copy.
  void LoadWith(const IndiIni& ini);
  std::string IniPath() const { return folder_ + "\\TelescopeMount.ini"; }
  short Op(unsigned long operation, void* params = nullptr) { return plugin_.Call(operation, params); }
  std::vector<std::string> NoticeTexts();
  bool Opened();  // the open menu states, as the host sees them
  // Idle calls every 20 ms until done() or the deadline; false on the deadline.
  bool IdleUntil(const std::function<bool()>& done, double seconds);
  // The Configure command, its dialog handed to inHandle on the notice watcher's
  // thread (which presses OK after it, unless it has cancelled the dialog). False if
  // the dialog never showed.
  bool Configure(const std::function<void(HWND dialog)>& inHandle);
  // One idle call while tracking: the centring request's place, if it made one.
  bool CentringRequest(double* outRa, double* outDec);

  PluginModule plugin_;
  std::string folder_;
};

// A top-level window of this process (FindWindow would find other test processes'
// windows too); a null caption matches any.
HWND OwnWindow(const char* className, const char* caption);

// The text of a dialog's control.
std::string ItemText(HWND dialog, int id);

// Angular distance in arcseconds.
double ArcsecondsBetween(double ra1, double dec1, double ra2, double dec2);
