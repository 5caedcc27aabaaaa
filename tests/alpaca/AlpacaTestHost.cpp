/*
 * Drives the plug-in through the host's operation codes, set up for an Alpaca server on loopback.
 * LoadAlpaca comes first, since it composes the settings that the later open works from; moves and
 * readings follow OpenMount. Coordinates pass in and out unconverted.
 */
#include "AlpacaTestHost.h"

#include <cstdlib>
#include <sstream>

#include "MountResources.h"

void AlpacaTest::LoadAlpaca(long inPort, const std::string& inMore, const std::string& inMount) {
  IndiIni ini;
  ini.port = 7624;
  ini.mount = inMount;  // at the south pole every target in the south stands above the horizon at any hour
  // inMore lands inside [Alpaca], so its lines belong there until it starts a section of its own.
  ini.more = "Protocol=Alpaca\n[Alpaca]\nHost=127.0.0.1\nPort=" + std::to_string(inPort ? inPort : ServerPort()) +
             "\nDeviceNumber=0\nDiscoveryPort=" + std::to_string(DiscoveryPort()) + "\nDiscoveryAddress=127.0.0.1\n" +
             inMore;
  LoadWith(ini);
}

// A notice fails the running test even when outNotices takes a copy, so a test that expects one
// must send op_TelescopeOpen itself.
bool AlpacaTest::OpenMount(std::vector<std::string>* outNotices) {
  Op(op_TelescopeOpen);
  const std::vector<std::string> notices = NoticeTexts();
  if (outNotices) *outNotices = notices;
  for (const std::string& notice : notices) ADD_FAILURE() << "notice on open: " << notice;
  return Opened() && notices.empty();
}

void AlpacaTest::Move(unsigned long inOperation, double inRa, double inDec) {
  PTelescopeTarget target = {};
  target.fRightAscension = inRa;
  target.fDeclination = inDec;
  Op(inOperation, &target);
}

void AlpacaTest::Place(double* outRa, double* outDec) {
  PIndicator indicator = {};
  Op(op_DrawIndicator, &indicator);
  *outRa = indicator.fCentreRA;
  *outDec = indicator.fCentreDec;
}

std::vector<std::string> AlpacaTest::Listed(HWND inDialog) { return ListedItems(inDialog, IDC_ALPACA_LIST); }

long AlpacaTest::DiscoveryPort() {
  const char* port = std::getenv("ALPACA_TEST_DISCOVERY");
  // Unset or non-numeric text both give 0, written as DiscoveryPort=0.
  return port ? std::atol(port) : 0;
}

