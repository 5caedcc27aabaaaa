// The test driver's registration, as an installer writes it: the ProgID, the class
// (its local server or its DLL, the driver's Mode and Log beside them) and the ASCOM
// Profile entry, under a ProgID and class of the caller's own; and their removal.
#pragma once

#include <string>

struct RegisteredDriver {
  std::string fProgId;
  std::string fClsid;  // "{...}"
};

// inServer: the path of TestDriver.exe (a local server) or TestDriver.dll; inLog may be
// empty (no log). With inChoose, the stand-in of the Platform's Chooser (mode
// "chooser"), answering inChoose, and no Profile entry. False when a key could not be
// written.
bool RegisterTestDriver(const std::string& inProgId, const std::string& inServer, const std::string& inMode,
                        const std::string& inLog, RegisteredDriver* outDriver, const std::string& inChoose = "");
void UnregisterTestDriver(const RegisteredDriver& inDriver);
