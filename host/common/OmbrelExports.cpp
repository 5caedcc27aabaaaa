#include <windows.h>

#include "CallGuard.h"
#include "OmbrelHost.h"

namespace {
OmbrelHost* gHost = nullptr;
DWORD gHostThread = 0;
volatile LONG gRefused = 0;
}  // namespace

void SetOmbrelHost(OmbrelHost* host) {
  gHost = host;
  gHostThread = host ? GetCurrentThreadId() : 0;
}

long RefusedCallbacks() { return gRefused; }

#define OM_NAME(name, params, args) #name,
const char* const kOmbrelCallbackNames[] = {OM_CALLBACKS(OM_NAME)};
#undef OM_NAME
static_assert(sizeof(kOmbrelCallbackNames) / sizeof(kOmbrelCallbackNames[0]) == kOmbrelCallbackCount,
              "one name per callback");

// The plug-in imports these by name from the module ombrel.exe. The host's state
// has one thread, the one that installed it: a call from any other is refused.
#define OM_DEFINE_EXPORT(name, params, args)                          \
  extern "C" __declspec(dllexport) long __cdecl name params {        \
    OmbrelHost* host = gHost;                                        \
    if (!host) return kNoHostStatus;                                 \
    if (GetCurrentThreadId() != gHostThread) {                       \
      InterlockedIncrement(&gRefused);                               \
      return kOtherThreadStatus;                                     \
    }                                                                \
    CallGuard::HostCode inHost;                                      \
    return host->name args;                                          \
  }
OM_CALLBACKS(OM_DEFINE_EXPORT)
#undef OM_DEFINE_EXPORT
