/*
 * Answers the host callbacks from a set of open window numbers, a list of bitmaps and one failure
 * flag. Callbacks that take a window first ask WindowStatus, which gives kFailureStatus while the
 * flag is set, 1 for a window that isn't open and 0 otherwise; many do nothing further, so their
 * other arguments leave no trace here. The others test the flag themselves. Out-values are written
 * only once the status is known to be 0.
 */
#include "FakeHost.h"

#include <cmath>
#include <cstring>

FakeHost::~FakeHost() {
  for (HBITMAP bitmap : screenshots) {
    // GetObjectType returns 0 for a handle that is no longer a GDI object, so bitmaps already
    // deleted by their receiver are passed over.
    if (GetObjectType(bitmap) != 0) DeleteObject(bitmap);
  }
}

double FakeHost::MathematicalAzimuth(double realWorld) { return 1.5707963267948966 - realWorld; }

long FakeHost::WindowStatus(unsigned long window) const {
  if (failEverything) return kFailureStatus;
  return openWindows.count(window) ? 0 : 1;
}

long FakeHost::om_BringDocumentWindowToFront(unsigned long inWindow) { return WindowStatus(inWindow); }

long FakeHost::om_CentreWindowAtCoords(unsigned long inWindow, long, PXYZCoordinates, long, long, double, long) {
  return WindowStatus(inWindow);
}

// Closing forgets the number, so a second close of the same window returns 1.
long FakeHost::om_CloseWindow(unsigned long inWindow) {
  const long status = WindowStatus(inWindow);
  if (status == 0) openWindows.erase(inWindow);
  return status;
}

long FakeHost::om_FindObject(unsigned long inWindow, const unsigned char* inName, const unsigned char*,
                             PSelection* outSelection, long, long, long, long) {
  const long status = WindowStatus(inWindow);
  if (status != 0) return status;
  // Every name is found. It is a length byte followed by characters, so a name of 4 characters
  // copies 5 bytes; the zeroing beforehand clears the other fields and the bytes behind the name.
  std::memset(outSelection, 0, sizeof *outSelection);
  std::memcpy(outSelection->fObjectName, inName, inName[0] + 1);
  return 0;
}

long FakeHost::om_GotoFixedLocation(unsigned long inWindow) { return WindowStatus(inWindow); }

long FakeHost::om_GotoPlanet(unsigned long inWindow, const unsigned char*) { return WindowStatus(inWindow); }

long FakeHost::om_GrabScreenshot(unsigned long inWindow, HBITMAP* outPicture) {
  const long status = WindowStatus(inWindow);
  if (status != 0) return status;
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 64, 48);
  ReleaseDC(nullptr, screen);
  // Kept so that the destructor can delete what the receiver doesn't.
  screenshots.push_back(bitmap);
  *outPicture = bitmap;
  return 0;
}

long FakeHost::om_ImmediateUpdateWindow(unsigned long inWindow) { return WindowStatus(inWindow); }

// Numbers count up from 1 and aren't given out again after a close, so a stale number stays
// refused.
long FakeHost::om_NewWindow(unsigned long* outWindow) {
  if (failEverything) return kFailureStatus;
  *outWindow = nextWindow_++;
  openWindows.insert(*outWindow);
  return 0;
}

long FakeHost::om_RealWorldAzimuth2Mathematical(double inAzimuth, double* outAzimuth) {
  if (failEverything) return kFailureStatus;
  *outAzimuth = MathematicalAzimuth(inAzimuth);
  return 0;
}

long FakeHost::om_ScrollbarsOnOff(unsigned long inWindow, long) { return WindowStatus(inWindow); }
long FakeHost::om_SetFieldOfView(unsigned long inWindow, double) { return WindowStatus(inWindow); }
long FakeHost::om_SetViewerLocation(unsigned long inWindow, double, double, double, long) {
  return WindowStatus(inWindow);
}
long FakeHost::om_SetWindowContentRect(unsigned long inWindow, pRect) { return WindowStatus(inWindow); }

long FakeHost::om_SphericalToXYZ(PSphericalCoordinates inSpherical, PXYZCoordinates* outXYZ) {
  if (failEverything) return kFailureStatus;
  // Angles are in radians; c shortens the radius to its part in the x-y plane. Radius 2 at ra 0,
  // dec 0 gives (2, 0, 0), and at dec pi/2 it gives z = 2 with x and y practically 0.
  const double c = std::cos(inSpherical.dec);
  outXYZ->x = inSpherical.radius * c * std::cos(inSpherical.ra);
  outXYZ->y = inSpherical.radius * c * std::sin(inSpherical.ra);
  outXYZ->z = inSpherical.radius * std::sin(inSpherical.dec);
  return 0;
}

long FakeHost::om_TurnFeetOnOff(unsigned long inWindow, long) { return WindowStatus(inWindow); }
long FakeHost::om_TurnGuidesOnOff(unsigned long inWindow, long, long, long) { return WindowStatus(inWindow); }
long FakeHost::om_TurnHorizonOnOff(unsigned long inWindow, long, long) { return WindowStatus(inWindow); }
