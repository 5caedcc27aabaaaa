// The host's callback functions, which the plug-in imports by name from ombrel.exe.
//
// One list serves every user: the plug-in's import declarations, the export stubs
// of our hosts, the recording fake of the tests and the binary-contract check.
// Arguments go on the stack and the caller removes them (cdecl); records named by
// value are copied whole into the arguments. A result is a status, 0 for success.
//
// Kinds: a window is the host's unsigned 32-bit window reference; a flag is 32 bits,
// 0 or 1; angles are radians; a text is a length byte followed by that many
// characters with no terminating zero.
#pragma once

#include "PluginRecords.h"

// X(name, parameter list, argument names)
#define OM_CALLBACKS(X)                                                                   \
  X(om_BringDocumentWindowToFront, (unsigned long inWindow), (inWindow))                  \
  X(om_CentreWindowAtCoords,                                                              \
    (unsigned long inWindow, long inCoordinateSystem, PXYZCoordinates inPoint,            \
     long inFlag1, long inFlag2, double inFieldOfView, long inFlag3),                     \
    (inWindow, inCoordinateSystem, inPoint, inFlag1, inFlag2, inFieldOfView, inFlag3))    \
  X(om_CloseWindow, (unsigned long inWindow), (inWindow))                                 \
  X(om_FindObject,                                                                        \
    (unsigned long inWindow, const unsigned char* inName, const unsigned char* inCategory, \
     PSelection* outSelection, long inFlag1, long inFlag2, long inFlag3, long inFlag4),   \
    (inWindow, inName, inCategory, outSelection, inFlag1, inFlag2, inFlag3, inFlag4))     \
  X(om_GotoFixedLocation, (unsigned long inWindow), (inWindow))                           \
  X(om_GotoPlanet, (unsigned long inWindow, const unsigned char* inName), (inWindow, inName)) \
  X(om_GrabScreenshot, (unsigned long inWindow, HBITMAP* outPicture), (inWindow, outPicture)) \
  X(om_ImmediateUpdateWindow, (unsigned long inWindow), (inWindow))                       \
  X(om_NewWindow, (unsigned long* outWindow), (outWindow))                                \
  X(om_RealWorldAzimuth2Mathematical, (double inAzimuth, double* outAzimuth),             \
    (inAzimuth, outAzimuth))                                                              \
  X(om_ScrollbarsOnOff, (unsigned long inWindow, long inOn), (inWindow, inOn))            \
  X(om_SetFieldOfView, (unsigned long inWindow, double inFieldOfView), (inWindow, inFieldOfView)) \
  X(om_SetViewerLocation,                                                                 \
    (unsigned long inWindow, double inLatitude, double inLongitude, double inDistanceAU,  \
     long inFlag),                                                                        \
    (inWindow, inLatitude, inLongitude, inDistanceAU, inFlag))                            \
  X(om_SetWindowContentRect, (unsigned long inWindow, pRect inRect), (inWindow, inRect))  \
  X(om_SphericalToXYZ, (PSphericalCoordinates inSpherical, PXYZCoordinates* outXYZ),      \
    (inSpherical, outXYZ))                                                                \
  X(om_TurnFeetOnOff, (unsigned long inWindow, long inOn), (inWindow, inOn))              \
  X(om_TurnGuidesOnOff, (unsigned long inWindow, long inGuide1, long inGuide2, long inOn), \
    (inWindow, inGuide1, inGuide2, inOn))                                                 \
  X(om_TurnHorizonOnOff, (unsigned long inWindow, long inOn, long inValue),               \
    (inWindow, inOn, inValue))

#ifndef OMBREL_EXPORTS
extern "C" {
#define OM_DECLARE_IMPORT(name, params, args) __declspec(dllimport) long __cdecl name params;
OM_CALLBACKS(OM_DECLARE_IMPORT)
#undef OM_DECLARE_IMPORT
}
#endif
