// The host side of the callback interface: what ombrel.exe answers when the plug-in
// calls one of its om_ functions.
//
// The exe exports the 18 functions itself (OmbrelExports.cpp); each forwards to the
// OmbrelHost installed with SetOmbrelHost. The test host installs recording fakes,
// the reference host a simulated sky.
#pragma once

#define OMBREL_EXPORTS
#include "HostCallbacks.h"

class OmbrelHost {
 public:
  virtual ~OmbrelHost() = default;
#define OM_DECLARE_VIRTUAL(name, params, args) virtual long name params = 0;
  OM_CALLBACKS(OM_DECLARE_VIRTUAL)
#undef OM_DECLARE_VIRTUAL
};

// The host that the exported functions forward to; with none installed they answer
// kNoHostStatus and write nothing. Only the thread that installs it is served: calls
// from any other thread answer kOtherThreadStatus and are counted.
void SetOmbrelHost(OmbrelHost* host);
const long kNoHostStatus = -1;
const long kBadPointerStatus = 3;   // a pointer argument that cannot be read or written
const long kOtherThreadStatus = 5;  // made from a thread other than the host's
long RefusedCallbacks();

// The 18 names, in the order of the list.
extern const char* const kOmbrelCallbackNames[];
const int kOmbrelCallbackCount = 18;
