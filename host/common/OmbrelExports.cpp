#include "OmbrelHost.h"

namespace {
OmbrelHost* gHost = nullptr;
}

void SetOmbrelHost(OmbrelHost* host) { gHost = host; }

#define OM_NAME(name, params, args) #name,
const char* const kOmbrelCallbackNames[] = {OM_CALLBACKS(OM_NAME)};
#undef OM_NAME
static_assert(sizeof(kOmbrelCallbackNames) / sizeof(kOmbrelCallbackNames[0]) == kOmbrelCallbackCount,
              "one name per callback");

// The plug-in imports these by name from the module ombrel.exe.
#define OM_DEFINE_EXPORT(name, params, args)                          \
  extern "C" __declspec(dllexport) long __cdecl name params {        \
    OmbrelHost* host = gHost;                                        \
    return host ? host->name args : kNoHostStatus;                   \
  }
OM_CALLBACKS(OM_DEFINE_EXPORT)
#undef OM_DEFINE_EXPORT
