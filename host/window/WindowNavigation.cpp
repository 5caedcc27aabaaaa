// The user's hand on a window's view: picking and selecting an object (and the status
// that shows it), dragging, turning over a pole, zooming about a point, and the keys.
#include "WindowView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Decimal.h"
#include "StarTable.h"
#include "WindowShown.h"

namespace {

std::string Position(double ra, double dec) { return "RA " + sky::FormatRA(ra) + "  Dec " + sky::FormatDegrees(dec); }

// An arrow key moves the view by this share of its field.
const double kArrowStep = 1.0 / 8;

sky::Vec3 Direction(double ra, double dec) { return sky::SphericalToCartesian(ra, dec, 1.0); }
double Dot(const sky::Vec3& a, const sky::Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
sky::Vec3 Cross(const sky::Vec3& a, const sky::Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// v turned about the unit axis by the angle (Rodrigues).
sky::Vec3 Rotated(const sky::Vec3& v, const sky::Vec3& axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle), d = Dot(axis, v) * (1 - c);
  const sky::Vec3 k = Cross(axis, v);
  return {v.x * c + k.x * s + axis.x * d, v.y * c + k.y * s + axis.y * d, v.z * c + k.z * s + axis.z * d};
}

}  // namespace

WindowView::Picked WindowView::PickAt(const SkyWindow& window, int x, int y) {
  const ViewState view = ViewOf(window);
  const int width = Width(window.contentRect), height = Height(window.contentRect);
  // A click reaches a body within its drawn disc, or within kReach of a small one; the
  // nearest edge wins, and between two the click is inside, the smaller disc (a star on
  // the Moon's face). The host catalogue's distant objects (M42, the five stars) are
  // reached about their places and win over the stars and the deep sky around them;
  // between a star and a deep-sky object, the nearer place (a star inside M31's outline).
  const double kReach = 12.0;  // pixels
  const double pixelsPerRadian = PixelsPerRadian(view, width);
  Picked best;
  double bestDistance = 0.0, bestRadius = 0.0;
  const sky::Sky now(engine_.sky().Now());
  auto consider = [&](double ra, double dec, double radius, const Picked& candidate) {
    double px, py;
    if (!ProjectToCanvas(view, width, height, ra, dec, &px, &py)) return;
    const double distance = std::max(0.0, std::hypot(px - x, py - y) - radius);
    if (distance > std::max(kReach - radius, 3.0)) return;
    if (!best.found || distance < bestDistance || (distance == bestDistance && radius < bestRadius)) {
      bestDistance = distance;
      bestRadius = radius;
      best = candidate;
    }
  };
  for (int i = 0; i < sky::kCatalogueCount; ++i) {
    const sky::CatalogueObject& object = sky::kCatalogue[i];
    const sky::Place seen = now.Look(object, window.viewer);
    if (seen.underFoot) continue;
    Picked candidate{true, object, seen.ra, seen.dec};
    consider(seen.ra, seen.dec, object.solarSystem() ? DiscRadius(seen.angularSize, pixelsPerRadian) : 2.5, candidate);
  }
  if (best.found) return best;
  double ra, dec;
  CanvasToSky(view, width, height, x, y, &ra, &dec);
  const int star = NearestStar(ra, dec, kReach / PixelsPerRadian(view, width) * 2, view.epochYears);
  if (star >= 0) {
    const sky::Place seen = now.Look(sky::kStarObjects[star], window.viewer);
    consider(seen.ra, seen.dec, 2.5, Picked{true, sky::kStarObjects[star], seen.ra, seen.dec});
  }
  const int deep = NearestDeepSky(view, ra, dec, kReach / pixelsPerRadian * 2);
  if (deep >= 0) {
    const sky::Place seen = now.Look(sky::kDeepSkyObjects[deep], window.viewer);
    consider(seen.ra, seen.dec, 2.5, Picked{true, sky::kDeepSkyObjects[deep], seen.ra, seen.dec});
  }
  return best;
}

void WindowView::Select(Shown& shown, const Picked& picked) {
  shown.selected = picked;
  SetStatus(shown, StatusOf(shown));
  InvalidateRect(shown.hwnd, nullptr, FALSE);
}

// "  rises 08:03 transits 11:58 sets 15:53 UTC", the next of each; "  never rises".
std::string WindowView::PassageText(const Shown& shown, const sky::CatalogueObject& object, const SkyWindow& window) {
  const sky::Instant now = engine_.sky().Now();
  const double second = WholeSecond(now);
  if (shown.passageOf != object.name || std::fabs(second - shown.passageAt) >= 60) {
    shown.passage = sky::NextPassage(now, object, window.viewer);
    shown.passageOf = object.name;
    shown.passageAt = second;
  }
  const sky::Passage& p = shown.passage;
  if (!p.found) return "";
  if (p.neverUp) return "  never rises";
  auto clock = [](const sky::Instant& when) {
    const std::string text = sky::FormatInstant(when);  // "2026-12-22 08:03:33 UTC"
    return text.substr(11, 5);
  };
  const std::string scale = sky::FormatInstant(p.transit).substr(20);
  if (p.alwaysUp) return "  never sets, transits " + clock(p.transit) + " " + scale;
  return "  rises " + clock(p.rise) + " transits " + clock(p.transit) + " sets " + clock(p.set) + " " + scale;
}

// The selection as it is seen now: its altitude and azimuth move with the sky.
std::string WindowView::StatusOf(const Shown& shown) {
  const SkyWindow* window = Model(shown.id);
  const Picked& picked = shown.selected;
  if (!picked.found || !window) return "";
  const sky::Place seen = sky::Sky(engine_.sky().Now()).Look(picked.object, window->viewer);
  char magnitude[32];
  std::snprintf(magnitude, sizeof magnitude, "  mag %s", DecimalFixed(seen.magnitude, 2).c_str());
  // "Arcturus (α Boo), Star", "Jupiter, Planet"; the Moon is "Moon", not "Moon (Moon)".
  std::string status = picked.object.formattedName;
  const sky::CatalogueObject* star = sky::FindCatalogueObject(picked.object.name);
  const unsigned long key = star ? sky::CatalogueKey(*star) : 0;
  const unsigned long firstStar = static_cast<unsigned long>(sky::kCatalogueCount) + 1;
  if (key >= firstStar && key < firstStar + sky::kStarObjectCount) status = stars::kStars[key - firstStar].title;
  if (status != picked.object.type) status += std::string(", ") + picked.object.type;
  status += "  " + Position(seen.ra, seen.dec);
  if (seen.hasHorizon) {
    status += "  Alt " + sky::FormatDegrees(seen.altitude) + "  Az " + sky::FormatDegrees(seen.azimuth);
  }
  if (seen.hasMagnitude) status += magnitude;
  if (!picked.object.solarSystem() && seen.angularSize > 0) {
    status += "  size " + DecimalTrimmed(seen.angularSize / sky::kDegree * 60, 1) + "'";
  }
  if (*seen.constellation) status += std::string("  in ") + seen.constellation;
  if (picked.object.solarSystem()) {
    status += "  " + sky::FormatAU(seen.distanceAU);
    if (picked.object.body != sky::Body::kSun) {
      status += "  " + DecimalFixed(50.0 * (1.0 + std::cos(seen.phaseAngle)), 0) + "% lit";
    }
  }
  return status + PassageText(shown, picked.object, *window);
}

void WindowView::Pan(Shown& shown, int x, int y) {
  if (!Model(shown.id)) return;
  if (std::abs(x - shown.dragFrom.x) + std::abs(y - shown.dragFrom.y) < 3 && !shown.dragged) return;
  shown.dragged = true;
  // The sky follows the hand: dragged to the right, the east (larger RA) comes into view.
  Turn(shown, x - shown.dragLast.x, y - shown.dragLast.y);
  shown.dragLast = {x, y};
}

void WindowView::Turn(Shown& shown, double dx, double dy) {
  SkyWindow* window = Model(shown.id);
  if (!window || (dx == 0 && dy == 0)) return;
  const ViewState view = ViewOf(*window);
  const double perPixel = 1.0 / PixelsPerRadian(view, Width(window->contentRect));
  // The screen's left and up at the view's centre (east and north, but for south up
  // or the horizon up).
  const sky::Vec3 centre = Direction(view.centreRA, view.centreDec);
  sky::Vec3 east, north;
  ViewAxes(view, &east, &north);
  // Along the great circle toward (dx east, dy north): straight over a pole.
  const sky::Vec3 toward = {dx * east.x + dy * north.x, dx * east.y + dy * north.y, dx * east.z + dy * north.z};
  const double length = std::sqrt(Dot(toward, toward));
  const sky::Vec3 axis = Cross(centre, {toward.x / length, toward.y / length, toward.z / length});
  const double angle = length * perPixel;
  const sky::Vec3 moved = Rotated(centre, axis, angle), up = Rotated(north, axis, angle);
  double ra, dec, r;
  sky::CartesianToSpherical(moved, &ra, &dec, &r);
  ra = sky::NormaliseAngle(ra);
  // Past a pole the carried "up" points south of the new centre: the view turns over.
  const double nsa = std::sin(ra), nca = std::cos(ra), nsd = std::sin(dec), ncd = std::cos(dec);
  const sky::Vec3 northThere = {-nsd * nca, -nsd * nsa, ncd};
  shown.southUp = Dot(up, northThere) < 0;
  engine_.sky().Centre(shown.id, ra, dec, "RA " + sky::FormatRA(ra) + ", Dec " + sky::FormatDegrees(dec) + " (dragged)");
  InvalidateRect(shown.hwnd, nullptr, FALSE);
}

void WindowView::Zoom(Shown& shown, double factor, int x, int y) {
  SkyWindow* window = Model(shown.id);
  if (!window) return;
  const int width = Width(window->contentRect), height = Height(window->contentRect);
  if (x < 0 || y < 0) {
    x = width / 2;
    y = height / 2;
  }
  double ra, dec;
  CanvasToSky(ViewOf(*window), width, height, x, y, &ra, &dec);
  window->fieldOfView = std::min(kWidest, std::max(kNarrowest, window->fieldOfView * factor));
  // Then the view turns until that direction is under (x, y) again (a few steps
  // converge: the projection is nearly a scaling about the centre).
  const sky::Vec3 held = Direction(ra, dec);
  for (int step = 0; step < 4; ++step) {
    const ViewState view = ViewOf(*window);
    double now, nowDec;
    CanvasToSky(view, width, height, x, y, &now, &nowDec);
    const sky::Vec3 there = Direction(now, nowDec);
    sky::Vec3 axis = Cross(there, held);
    const double sine = std::sqrt(Dot(axis, axis));
    if (sine < 1e-9) break;
    axis = {axis.x / sine, axis.y / sine, axis.z / sine};
    const sky::Vec3 centre = Rotated(Direction(view.centreRA, view.centreDec), axis, std::atan2(sine, Dot(there, held)));
    double cra, cdec, r;
    sky::CartesianToSpherical(centre, &cra, &cdec, &r);
    window->centreRA = sky::NormaliseAngle(cra);
    window->centreDec = cdec;
  }
  engine_.sky().Centre(shown.id, window->centreRA, window->centreDec,
                       "RA " + sky::FormatRA(window->centreRA) + ", Dec " + sky::FormatDegrees(window->centreDec) +
                           " (zoomed)");
  InvalidateRect(shown.hwnd, nullptr, FALSE);
}

// Arrows pan by an eighth of the field (the sky moves as a drag the other way would
// move it: Left brings the east into view), +/- and Page Up/Down zoom, Escape clears
// the selection.
void WindowView::Key(Shown& shown, WPARAM key) {
  const SkyWindow* window = Model(shown.id);
  if (!window) return;
  const double step = kArrowStep * Width(window->contentRect);
  switch (key) {
    case VK_LEFT: Turn(shown, step, 0); break;
    case VK_RIGHT: Turn(shown, -step, 0); break;
    case VK_UP: Turn(shown, 0, step); break;
    case VK_DOWN: Turn(shown, 0, -step); break;
    case VK_PRIOR: case VK_ADD: Zoom(shown, kZoomStep, -1, -1); break;
    case VK_NEXT: case VK_SUBTRACT: Zoom(shown, 1 / kZoomStep, -1, -1); break;
    case VK_ESCAPE:
      // During a goto, Esc is Stop; otherwise it clears the selection.
      if (goto_.underWay) {
        Command(shown, kStopCommand);
      } else {
        Select(shown, Picked());
      }
      break;
    default: break;
  }
}
