// The one-time demonstration of the host's callback functions, whirlwind tour
// included. Every status goes through CallBackErrorHandler; no failure stops,
// shortens or changes the sequence.
#include <math.h>

#include "Telescope.h"
#include "HostCallbacks.h"

namespace {

// Length byte, then the characters; the host reads exactly that many.
const unsigned char kSunName[] = "\x03" "Sun";
const unsigned char kMoonName[] = "\x04" "Moon";
const unsigned char kEarthName[] = "\x05" "Earth";
const unsigned char kM42Name[] = "\x03" "M42";
const unsigned char kPlanetsCategory[] = "\x07" "Planets";
const unsigned char kMessierCategory[] = "\x07" "Messier";

const double kHorizonAzimuth = 0.8726646259971648;   // 50 degrees, real-world
const double kHorizonAltitude = 0.3490658503988659;  // 20 degrees
const double kCentringFieldOfView = 0.5235987755982988;  // 30 degrees
const double kViewerOnMoonAU = 2.005376137216738e-11;    // 3 metres

const double kTourLatitude = 0.08726646259971647;      // 5 degrees
const double kTourLongitudeStep = 0.026179938779914945;  // 1.5 degrees a frame
const double kTourStartAU = 0.05;
const double kTourFieldOfView = 1.5707963267948966;    // 90 degrees
const long kTourFrameEnd = 400;                        // frames 1 to 399

// The distance in units of 632,397,349 AU (about ten thousand light years).
const double kElevationUnitsPerAU = 1.5812843011272363e-09;

// Grows a distance by a fraction that falls as the distance grows.
double GetNextElevation(double inElevationNow) {
  const double unitlessElevation = inElevationNow * kElevationUnitsPerAU;
  const double factor = 0.2 * (1.0 - pow(unitlessElevation / (unitlessElevation + 1.0), 0.05));
  const double elevationStep = inElevationNow * factor;
  return inElevationNow + elevationStep;
}

}  // namespace

void HandleError(long) {}

void CallBackErrorHandler(long inOMErr) {
  if (inOMErr != 0) HandleError(inOMErr);
}

void DoCallBackAPIDemo() {
  // Defined starting values, so a callback that fails without writing leaves a known one.
  unsigned long windowRef1 = 0;
  unsigned long windowRef2 = 0;
  unsigned long windowRef3 = 0;
  PSelection moonSelection;
  PSelection m42Selection;
  PSelection earthSelection;
  HBITMAP pictureH;
  const double az = kHorizonAzimuth;
  const double alt = kHorizonAltitude;
  double mathAz = 0.0;
  PSphericalCoordinates altAz;
  PXYZCoordinates altAzXYZ = {};

  CallBackErrorHandler(om_NewWindow(&windowRef1));
  CallBackErrorHandler(om_NewWindow(&windowRef2));
  CallBackErrorHandler(om_NewWindow(&windowRef3));
  CallBackErrorHandler(om_ScrollbarsOnOff(windowRef3, 0));
  CallBackErrorHandler(om_FindObject(windowRef3, kMoonName, kPlanetsCategory, &moonSelection, 1, 1, 1, 1));
  CallBackErrorHandler(om_FindObject(windowRef3, kM42Name, kMessierCategory, &m42Selection, 0, 0, 0, 0));

  // The screenshot is ours to free once the host has written it; it is not used.
  pictureH = 0;
  CallBackErrorHandler(om_GrabScreenshot(windowRef3, &pictureH));
  DeleteObject(pictureH);
  pictureH = 0;

  CallBackErrorHandler(om_BringDocumentWindowToFront(windowRef2));
  CallBackErrorHandler(om_ImmediateUpdateWindow(windowRef2));
  om_RealWorldAzimuth2Mathematical(az, &mathAz);
  altAz.ra = mathAz;
  altAz.dec = alt;
  altAz.radius = 1.0;
  CallBackErrorHandler(om_SphericalToXYZ(altAz, &altAzXYZ));
  CallBackErrorHandler(om_CentreWindowAtCoords(windowRef2, 2, altAzXYZ, 0, 1, kCentringFieldOfView, 0));
  CallBackErrorHandler(om_ImmediateUpdateWindow(windowRef2));

  CallBackErrorHandler(om_BringDocumentWindowToFront(windowRef1));
  CallBackErrorHandler(om_GotoPlanet(windowRef1, kMoonName));
  CallBackErrorHandler(om_SetViewerLocation(windowRef1, 0.0, 0.0, kViewerOnMoonAU, 0));
  CallBackErrorHandler(om_TurnHorizonOnOff(windowRef1, 0, 300));
  CallBackErrorHandler(om_ImmediateUpdateWindow(windowRef1));
  CallBackErrorHandler(om_FindObject(windowRef1, kEarthName, kPlanetsCategory, &earthSelection, 1, 1, 1, 1));

  TakeWhirlWindTour(windowRef1);

  CallBackErrorHandler(om_CloseWindow(windowRef2));
}

void TakeWhirlWindTour(unsigned long inWindowRef) {
  const pRect windowRect = {50, 50, 450, 650};  // top, left, bottom, right
  const double helioEclipticlat = kTourLatitude;
  double helioEclipticLong;
  double distAU;
  PSelection sunSelection;

  om_GotoFixedLocation(inWindowRef);
  CallBackErrorHandler(om_SetWindowContentRect(inWindowRef, windowRect));
  CallBackErrorHandler(om_ScrollbarsOnOff(inWindowRef, 0));
  helioEclipticLong = 0.0;
  distAU = kTourStartAU;
  CallBackErrorHandler(om_SetViewerLocation(inWindowRef, helioEclipticlat, helioEclipticLong, distAU, 0));
  CallBackErrorHandler(om_SetFieldOfView(inWindowRef, kTourFieldOfView));
  CallBackErrorHandler(om_FindObject(inWindowRef, kSunName, kPlanetsCategory, &sunSelection, 1, 0, 1, 1));
  CallBackErrorHandler(om_TurnGuidesOnOff(inWindowRef, 503, 604, 1));
  CallBackErrorHandler(om_TurnFeetOnOff(inWindowRef, 0));

  // No pause between frames: the tour runs as fast as the host redraws.
  for (long count = 1; count < kTourFrameEnd; ++count) {
    helioEclipticLong += kTourLongitudeStep;
    distAU = GetNextElevation(distAU);
    CallBackErrorHandler(om_SetViewerLocation(inWindowRef, helioEclipticlat, helioEclipticLong, distAU, 0));
    CallBackErrorHandler(om_ImmediateUpdateWindow(inWindowRef));
  }
}
