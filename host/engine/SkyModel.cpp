/*
 * Keeps the simulated sky that answers the plug-in: windows by number, the order of the open ones
 * from back to front, a clock, a site and the pictures handed out. A callback that takes a window
 * number first resolves it through Find, then checks its other arguments, and only then changes
 * the window, so a refused call leaves its settings as they were. Positions on the sky are worked
 * out at Now(), so they move on between calls while the clock is advancing. Closing a window only
 * marks it closed and takes it out of the order; its entry stays.
 */
#include "SkyModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CallRecorder.h"
#include "Decimal.h"

namespace {

using sky::kDegree;
using sky::kPi;

// Viewers hold their distance in AU; this factor turns it into metres for ViewerText.
const double kMetresPerAU = sky::kKilometresPerAU * 1000.0;

// A raw counter reading, of use only as a difference between two readings divided by the counter's
// frequency, as Now() does.
long long Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Flags arrive as longs, and callers answer kSkyBadArgument to anything but 0 and 1: a 2 or a -1
// is not taken for "on".
bool IsFlag(long value) { return value == 0 || value == 1; }
// False for NaN as well as for both infinities.
bool Finite(double value) { return std::isfinite(value); }

std::string OnOff(bool on) { return on ? "on" : "off"; }

// A viewer without a body is a point in space, and its distance is given in AU; one on a body is
// described by its height above it.
std::string ViewerText(const sky::Viewer& viewer) {
  if (!viewer.body) {
    return "viewer at a fixed location, latitude " + sky::FormatDegrees(viewer.latitude) + ", longitude " +
           sky::FormatDegrees(viewer.longitude) + ", " + sky::FormatAU(viewer.distanceAU);
  }
  char height[48];
  const double metres = viewer.distanceAU * kMetresPerAU;
  // Heights under 1000 km read better in metres, larger ones in AU: 0.000001 AU is about 150 km
  // and stays in metres, 0.00001 AU is about 1,500 km and does not.
  if (metres < 1e6) {
    std::snprintf(height, sizeof height, "%s m up", DecimalGeneral(metres, 3).c_str());
  } else {
    std::snprintf(height, sizeof height, "%s up", sky::FormatAU(viewer.distanceAU).c_str());
  }
  return std::string("viewer on the ") + viewer.body->name + " at latitude " + sky::FormatDegrees(viewer.latitude) +
         ", longitude " + sky::FormatDegrees(viewer.longitude) + ", " + height;
}

}  // namespace

// Writes a length byte and then the text, without a terminating zero: "M31" becomes 3, 'M', '3',
// '1'. Text past 255 bytes is cut, since the length must fit one byte. The field needs room for
// 256 bytes, and those after the text keep their old content.
void AssignStr255(unsigned char* field, const std::string& text) {
  const size_t length = std::min<size_t>(text.size(), 255);
  field[0] = static_cast<unsigned char>(length);
  std::memcpy(field + 1, text.data(), length);
}

// The texts are string literals: the caller must not free them, and a number outside the list
// still gets a text.
const char* SkyStatusText(long status) {
  switch (status) {
    case kSkyOk: return "ok";
    case kSkyNoSuchWindow: return "no such window";
    case kSkyUnknownObject: return "unknown object";
    case kSkyBadArgument: return "bad argument";
    case kSkyNoPicture: return "no picture";
    default: return "unknown status";
  }
}

// The host's window exists from the start and is the first in the order, so callbacks can name it
// before any om_NewWindow.
SkyModel::SkyModel() {
  SkyWindow& home = windows[kHostWindow];
  home.id = kHostWindow;
  home.viewer = sky::ViewerAt(site_);
  zOrder_.push_back(kHostWindow);
  SetDate(sky::SystemNow());
}

// The date and the counter reading are stored together, because Now() adds the time passed since
// that reading to that date.
void SkyModel::SetDate(const sky::Instant& when) {
  date_ = when;
  dateTicks_ = Ticks();
}

// With advancing off the clock stands at the date last set. With it on, real time since the last
// SetDate is added, not time since advancing was switched on: 25,000,000 ticks at 10,000,000 a
// second make the date 2.5 seconds later.
sky::Instant SkyModel::Now() const {
  if (!advancing) return date_;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return sky::Advanced(date_, static_cast<double>(Ticks() - dateTicks_) / static_cast<double>(frequency.QuadPart));
}

// Replaces the whole viewer of the host's window, its body included. Other windows keep theirs;
// later ones may start from the new site through om_NewWindow.
void SkyModel::SetSite(const sky::Site& site) {
  site_ = site;
  windows[kHostWindow].viewer = sky::ViewerAt(site);
}

// A picture's receiver may delete it, so only the bitmaps whose handles are still live are deleted
// here.
SkyModel::~SkyModel() {
  for (const Screenshot& shot : screenshots) {
    if (!Freed(shot)) DeleteObject(shot.bitmap);
  }
}

// GetObjectType gives 0 for a handle that is no longer a GDI object, which shows a deletion nobody
// reported.
bool SkyModel::Freed(const Screenshot& shot) { return GetObjectType(shot.bitmap) == 0; }

// The last number in the order is the front window; 0 means that no window is open.
unsigned long SkyModel::FrontWindow() const { return zOrder_.empty() ? 0 : zOrder_.back(); }

// Finds closed windows too, unlike OpenWindow, so that their last state can still be read.
const SkyWindow* SkyModel::Window(unsigned long id) const {
  auto found = windows.find(id);
  return found == windows.end() ? nullptr : &found->second;
}

// Null both for a number never given out and for a closed window; callers cannot tell the two
// apart.
SkyWindow* SkyModel::OpenWindow(unsigned long id) {
  auto found = windows.find(id);
  return found != windows.end() && found->second.open ? &found->second : nullptr;
}

// The common gate of the window callbacks. They return its status whenever it is non-zero, so
// kSkyOk has to stay 0. On failure *window is null.
long SkyModel::Find(unsigned long id, SkyWindow** window) {
  *window = OpenWindow(id);
  return *window ? kSkyOk : kSkyNoSuchWindow;
}

// The right ascension is wrapped into range, the declination taken as given. An unknown or closed
// window is passed over silently. A caller that also wants to lock on an object must set lockedOn
// after this call.
void SkyModel::Centre(unsigned long id, double ra, double dec, const std::string& what) {
  SkyWindow* window = OpenWindow(id);
  if (!window) return;
  window->centreRA = sky::NormaliseAngle(ra);
  window->centreDec = dec;
  window->centredOn = what;
  window->lockedOn.clear();  // a view centred elsewhere no longer follows the object
}

sky::Place SkyModel::FillSelection(const sky::CatalogueObject& object, const sky::Viewer& viewer,
                                   PSelection* out) const {
  // Clearing comes first, so that fields not set below read as zero and no bytes of an earlier
  // answer remain behind the shorter strings.
  std::memset(out, 0, sizeof *out);
  const sky::Place seen = sky::Sky(Now()).Look(object, viewer);
  AssignStr255(out->fObjectName, object.name);
  out->fObjectIconID = object.iconId;
  AssignStr255(out->fConstellationName, seen.constellation);
  out->fAz = seen.azimuth;
  out->fAlt = seen.altitude;
  out->fRightAscension = seen.ra;
  out->fDeclination = seen.dec;
  AssignStr255(out->fObjectType, object.type);
  out->fMagnitude = seen.magnitude;
  out->fAngularSize = seen.angularSize;
  AssignStr255(out->fUserFormattedName, object.formattedName);
  out->fObjectKey = sky::CatalogueKey(object);
  out->fObjectLayerID = object.layerId;
  out->fObjectIsSelectable = 1;
  out->fIsNewPosition = 1;
  return seen;
}

// Puts the window's state into one line. The style, the selection and the lock appear only when
// set; a closed window is just "closed".
std::string SkyModel::Describe(const SkyWindow& w) const {
  if (!w.open) return "closed";
  char rect[64];
  std::snprintf(rect, sizeof rect, "{top %d, left %d, bottom %d, right %d}", w.contentRect.top, w.contentRect.left,
                w.contentRect.bottom, w.contentRect.right);
  std::string text = std::string(FrontWindow() == w.id ? "open, in front" : "open") + "; " + ViewerText(w.viewer) +
                     "; field of view " + sky::FormatDegrees(w.fieldOfView) + "; content " + rect + "; scroll bars " +
                     OnOff(w.scrollbars) + "; horizon " + OnOff(w.horizon) +
                     (w.horizonStyle ? " (style " + std::to_string(w.horizonStyle) + ")" : "") + "; guides ";
  if (w.guides.empty()) text += "none";
  // The first guide gets no comma before it: guides 3 and 7 give "3, 7".
  for (long guide : w.guides) text += (guide == *w.guides.begin() ? "" : ", ") + std::to_string(guide);
  text += "; feet " + OnOff(w.feet) + "; centred on " + w.centredOn;
  if (!w.selected.empty()) text += "; selected " + w.selected;
  if (!w.lockedOn.empty()) text += "; locked on " + w.lockedOn;
  return text + "; " + std::to_string(w.redraws) + " redraws";
}

long SkyModel::om_BringDocumentWindowToFront(unsigned long inWindow) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  // Taking the number out before appending it keeps it in the order once, with the others in their
  // old sequence: 1, 2, 3 with 1 brought forward becomes 2, 3, 1.
  zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), inWindow), zOrder_.end());
  zOrder_.push_back(inWindow);
  return kSkyOk;
}

// Flags: pan there (animated), set the field of view to inFieldOfView, keep the view locked on the point.
long SkyModel::om_CentreWindowAtCoords(unsigned long inWindow, long inCoordinateSystem, PXYZCoordinates inPoint,
                                       long inFlag1, long inFlag2, double inFieldOfView, long inFlag3) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  const sky::Vec3 point = {inPoint.x, inPoint.y, inPoint.z};
  double longitude = 0.0, latitude = 0.0, length = 0.0;
  sky::CartesianToSpherical(point, &longitude, &latitude, &length);
  // Only the direction of the point matters, so any positive length will do, but (0, 0, 0) has no
  // direction and is refused. Writing the test as a negated comparison refuses NaN too.
  if (!IsFlag(inFlag1) || !IsFlag(inFlag2) || !IsFlag(inFlag3) || !(length > 0.0) || !Finite(length)) {
    return kSkyBadArgument;
  }
  // The field of view is checked only when its flag asks for it; otherwise its value is ignored,
  // whatever it holds.
  if (inFlag2 && !(inFieldOfView > 0.0 && inFieldOfView <= 2 * kPi)) return kSkyBadArgument;
  // These are already right for equatorial coordinates; the other two systems overwrite them.
  double ra = longitude, dec = latitude;
  std::string what;
  switch (inCoordinateSystem) {
    case kEquatorial:
      what = "RA " + sky::FormatRA(ra) + ", Dec " + sky::FormatDegrees(dec);
      break;
    case kEcliptic:
      sky::CartesianToSpherical(sky::EclipticToEquatorial(point), &ra, &dec, &length);
      what = "ecliptic longitude " + sky::FormatDegrees(longitude) + ", latitude " + sky::FormatDegrees(latitude);
      break;
    case kHorizon: {
      // The vector's longitude is a mathematical angle, while the horizon conversion takes a
      // compass azimuth, hence the same conversion as in om_RealWorldAzimuth2Mathematical.
      const double azimuth = sky::MathematicalAzimuth(longitude);
      // No horizon in open space.
      if (!sky::Sky(Now()).HorizonToAstrometric(azimuth, latitude, window->viewer, &ra, &dec)) return kSkyBadArgument;
      what = "azimuth " + sky::FormatDegrees(azimuth) + ", altitude " + sky::FormatDegrees(latitude);
      break;
    }
    default: return kSkyBadArgument;
  }
  // Every refusal lies above this line, so the view is never left half changed.
  Centre(inWindow, ra, dec, what);
  window->panning = inFlag1 != 0;
  window->lockedView = inFlag3 != 0;
  if (inFlag2) window->fieldOfView = inFieldOfView;
  return kSkyOk;
}

long SkyModel::om_CloseWindow(unsigned long inWindow) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  // The entry is kept, so Window() still finds it and Describe() can report it as closed.
  window->open = false;
  zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), inWindow), zOrder_.end());
  return kSkyOk;
}

// Flags: select the object, centre the view on it, label it, lock the view on it.
long SkyModel::om_FindObject(unsigned long inWindow, const unsigned char* inName, const unsigned char* inCategory,
                             PSelection* outSelection, long inFlag1, long inFlag2, long inFlag3, long inFlag4) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  if (!inName || !outSelection || !IsFlag(inFlag1) || !IsFlag(inFlag2) || !IsFlag(inFlag3) || !IsFlag(inFlag4)) {
    return kSkyBadArgument;
  }
  const sky::CatalogueObject* object = sky::FindCatalogueObject(DecodeLengthPrefixed(inName));
  if (!object) return kSkyUnknownObject;
  // A null or empty category matches any object.
  if (inCategory && inCategory[0] > 0) {
    const std::string category = DecodeLengthPrefixed(inCategory);
    // Case is ignored, but the lengths must agree: lstrcmpiA stops at a zero byte, so text with
    // one inside could otherwise pass for its shorter beginning.
    if (category.size() != std::strlen(object->category) ||
        lstrcmpiA(category.c_str(), object->category) != 0) {
      return kSkyUnknownObject;
    }
  }
  // The record is filled whatever the flags say; with all four at 0 the call is a plain lookup.
  FillSelection(*object, window->viewer, outSelection);
  if (inFlag1) window->selected = object->name;
  // Centring has to come before the lock below, because Centre clears lockedOn; the other way
  // round, a call asking for both would lose its lock.
  if (inFlag2) Centre(inWindow, outSelection->fRightAscension, outSelection->fDeclination, object->name);
  // A label already there is not added again, so repeated calls do not lengthen the list.
  if (inFlag3 && std::find(window->labels.begin(), window->labels.end(), object->name) == window->labels.end()) {
    window->labels.push_back(object->name);
  }
  if (inFlag4) window->lockedOn = object->name;
  return kSkyOk;
}

// The viewer leaves whatever body it stood on and stays where it is, now a point in space.
long SkyModel::om_GotoFixedLocation(unsigned long inWindow) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  if (!window->viewer.body) return kSkyOk;
  sky::Viewer fixed;
  // The position must be taken from the old viewer, at the present instant, before that viewer is
  // replaced.
  sky::CartesianToSpherical(sky::Sky(Now()).ViewerPosition(window->viewer), &fixed.longitude, &fixed.latitude,
                            &fixed.distanceAU);
  window->viewer = fixed;
  return kSkyOk;
}

long SkyModel::om_GotoPlanet(unsigned long inWindow, const unsigned char* inName) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  if (!inName) return kSkyBadArgument;
  const sky::CatalogueObject* body = sky::FindCatalogueObject(DecodeLengthPrefixed(inName));
  // A star is found in the catalogue but cannot be stood on, so it gets the same answer as an
  // unknown name.
  if (!body || !body->solarSystem()) return kSkyUnknownObject;
  // Starting from a fresh viewer drops the latitude, longitude and distance of the old place,
  // which would mean nothing on the new body.
  window->viewer = sky::Viewer();
  window->viewer.body = body;
  return kSkyOk;
}

// The bitmap comes from the capture hook if one is set, otherwise from Draw. The receiver may
// delete it; the list keeps the handle and size, and the destructor deletes what is left.
long SkyModel::om_GrabScreenshot(unsigned long inWindow, HBITMAP* outPicture) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  if (!outPicture) return kSkyBadArgument;
  const int width = window->contentRect.right - window->contentRect.left;
  const int height = window->contentRect.bottom - window->contentRect.top;
  if (capture) {
    HBITMAP shot = capture(*window, width, height);
    if (!shot) return kSkyNoPicture;
    screenshots.push_back({shot, inWindow, width, height});
    *outPicture = shot;
    return kSkyOk;
  }
  HDC screen = GetDC(nullptr);
  // Made compatible with the screen, not with the memory DC, which starts out with a monochrome
  // bitmap and would give a picture without colour.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  // Either creation can fail alone, so whichever succeeded is released before giving up.
  if (!bitmap || !dc) {
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    return kSkyNoPicture;
  }
  HGDIOBJ previous = SelectObject(dc, bitmap);
  Draw(*window, dc, width, height);
  // The bitmap must leave the DC before it is handed out: a bitmap can be selected into only one
  // DC at a time, and a selected one cannot be deleted.
  SelectObject(dc, previous);
  DeleteDC(dc);
  screenshots.push_back({bitmap, inWindow, width, height});
  *outPicture = bitmap;
  return kSkyOk;
}

// The window's view: dark sky, the catalogue objects inside the field of view
// (gnomonic projection about the centre), the window's number.
void SkyModel::Draw(const SkyWindow& window, HDC dc, int width, int height) const {
  RECT all = {0, 0, width, height};
  HBRUSH night = CreateSolidBrush(RGB(8, 12, 40));
  FillRect(dc, &all, night);
  DeleteObject(night);
  // Half the width spans the tangent of half the field of view: 800 pixels at 90 degrees give 400
  // pixels per unit. The cap of 3 radians keeps the tangent finite and positive, since fields up
  // to a full circle are accepted.
  const double pixelsPerUnit = width / 2.0 / std::tan(std::min(window.fieldOfView, 3.0) / 2.0);
  const sky::Sky now(Now());
  for (int i = 0; i < sky::kCatalogueCount; ++i) {
    const sky::Place seen = now.Look(sky::kCatalogue[i], window.viewer);
    if (seen.underFoot) continue;
    const double cosC = std::sin(window.centreDec) * std::sin(seen.dec) +
                        std::cos(window.centreDec) * std::cos(seen.dec) * std::cos(seen.ra - window.centreRA);
    // cosC is the cosine of the distance from the centre. At 90 degrees or more the projection has
    // no image, and dividing would fail or mirror the object into view.
    if (cosC <= 0.0) continue;
    const double x = std::cos(seen.dec) * std::sin(seen.ra - window.centreRA) / cosC;
    const double y = (std::cos(window.centreDec) * std::sin(seen.dec) -
                      std::sin(window.centreDec) * std::cos(seen.dec) * std::cos(seen.ra - window.centreRA)) /
                     cosC;
    // At 400 pixels per unit and a width of 800, an object 0.1 radians east of a centre on the
    // equator has x of about 0.1003 and lands at 400 - 40 = 360.
    const int px = width / 2 - static_cast<int>(x * pixelsPerUnit);  // east is to the left on the sky
    const int py = height / 2 - static_cast<int>(y * pixelsPerUnit);
    if (px < 0 || py < 0 || px >= width || py >= height) continue;
    // Brighter objects have lower magnitudes and get larger discs: magnitude -4 gives radius 6, 0
    // gives 4, 4 gives 2, and from 6 on it stays at 1.
    const int r = std::max(1, 4 - static_cast<int>(seen.magnitude / 2));
    Ellipse(dc, px - r, py - r, px + r, py + r);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(200, 200, 255));
  char label[48];
  const int length = std::snprintf(label, sizeof label, "window %lu", window.id);
  TextOutA(dc, 8, 8, label, length);
}

long SkyModel::om_ImmediateUpdateWindow(unsigned long inWindow) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  // Nothing is painted here: the redraw is counted, and for a viewer in space its place is also
  // appended, so the list holds the path of a flight in order.
  ++window->redraws;
  if (!window->viewer.body) {
    window->fixedFrames.push_back({window->viewer.latitude, window->viewer.longitude, window->viewer.distanceAU});
  }
  return kSkyOk;
}

long SkyModel::om_NewWindow(unsigned long* outWindow) {
  if (!outWindow) return kSkyBadArgument;
  // Numbers only count up, so a closed window's number is not given to a new one.
  const unsigned long id = nextWindow_++;
  SkyWindow& window = windows[id];
  window.id = id;
  window.viewer = windows[kHostWindow].viewer;
  // The new window shares the host window's place only if that is on a body; when the host's
  // viewer is out in space, it starts at the site instead.
  if (!window.viewer.body) window.viewer = sky::ViewerAt(site_);
  zOrder_.push_back(id);
  *outWindow = id;
  return kSkyOk;
}

long SkyModel::om_RealWorldAzimuth2Mathematical(double inAzimuth, double* outAzimuth) {
  if (!outAzimuth || !Finite(inAzimuth)) return kSkyBadArgument;
  *outAzimuth = sky::MathematicalAzimuth(inAzimuth);
  return kSkyOk;
}

// The setting is passed as a pointer to member, so the plain on/off callbacks share one order of
// checks: the window first, then the flag.
long SkyModel::Switch(unsigned long id, long on, bool SkyWindow::*setting) {
  SkyWindow* window = nullptr;
  if (const long status = Find(id, &window)) return status;
  if (!IsFlag(on)) return kSkyBadArgument;
  window->*setting = on != 0;
  return kSkyOk;
}

long SkyModel::om_ScrollbarsOnOff(unsigned long inWindow, long inOn) {
  return Switch(inWindow, inOn, &SkyWindow::scrollbars);
}

long SkyModel::om_SetFieldOfView(unsigned long inWindow, double inFieldOfView) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  // In radians, above 0 and up to a full circle; NaN fails the comparison and is refused as well.
  if (!(inFieldOfView > 0.0 && inFieldOfView <= 2 * kPi)) return kSkyBadArgument;
  window->fieldOfView = inFieldOfView;
  return kSkyOk;
}

// On a body: site latitude and longitude and the elevation above its surface; at a
// fixed location: heliocentric ecliptic latitude, longitude and distance. The flag
// asks for an animated move, which a simulated sky makes at once.
long SkyModel::om_SetViewerLocation(unsigned long inWindow, double inLatitude, double inLongitude,
                                    double inDistanceAU, long inFlag) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  // The latitude must lie within a quarter turn either way, while the longitude may be any finite
  // angle and is stored unwrapped. The negated comparisons also catch NaN.
  if (!IsFlag(inFlag) || !(std::fabs(inLatitude) <= kPi / 2) || !Finite(inLongitude) || !(inDistanceAU >= 0.0) ||
      !Finite(inDistanceAU)) {
    return kSkyBadArgument;
  }
  // The body is left alone, so what these three numbers mean depends on an earlier om_GotoPlanet
  // or om_GotoFixedLocation.
  window->viewer.latitude = inLatitude;
  window->viewer.longitude = inLongitude;
  window->viewer.distanceAU = inDistanceAU;
  return kSkyOk;
}

long SkyModel::om_SetWindowContentRect(unsigned long inWindow, pRect inRect) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  // Refusing empty and inverted rectangles keeps width and height positive for om_GrabScreenshot,
  // which just subtracts the edges.
  if (inRect.bottom <= inRect.top || inRect.right <= inRect.left) return kSkyBadArgument;
  window->contentRect = inRect;
  return kSkyOk;
}

// (ra, dec, radius) to cartesian, x toward ra 0, z toward the pole.
long SkyModel::om_SphericalToXYZ(PSphericalCoordinates inSpherical, PXYZCoordinates* outXYZ) {
  if (!outXYZ) return kSkyBadArgument;
  // For example, ra 0, dec 0 and radius 2 give (2, 0, 0).
  const sky::Vec3 v = sky::SphericalToCartesian(inSpherical.ra, inSpherical.dec, inSpherical.radius);
  *outXYZ = {v.x, v.y, v.z};
  return kSkyOk;
}

long SkyModel::om_TurnFeetOnOff(unsigned long inWindow, long inOn) { return Switch(inWindow, inOn, &SkyWindow::feet); }

// Each of the two guide numbers is switched on or off; 0 names no guide.
long SkyModel::om_TurnGuidesOnOff(unsigned long inWindow, long inGuide1, long inGuide2, long inOn) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  if (!IsFlag(inOn)) return kSkyBadArgument;
  // With guides 4 and 0 only guide 4 is switched. Switching off a guide that is not on changes
  // nothing and still answers kSkyOk.
  for (long guide : {inGuide1, inGuide2}) {
    if (guide == 0) continue;
    if (inOn) {
      window->guides.insert(guide);
    } else {
      window->guides.erase(guide);
    }
  }
  return kSkyOk;
}

// The second number is the horizon's style, kept as given.
long SkyModel::om_TurnHorizonOnOff(unsigned long inWindow, long inOn, long inValue) {
  SkyWindow* window = nullptr;
  if (const long status = Find(inWindow, &window)) return status;
  if (!IsFlag(inOn)) return kSkyBadArgument;
  window->horizon = inOn != 0;
  // The style is stored even when the horizon is switched off, and each call replaces it; Describe
  // leaves out a style of 0.
  window->horizonStyle = inValue;
  return kSkyOk;
}
