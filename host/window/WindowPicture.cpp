// What each window of the view draws: the view and the scene of its sky window at the
// sky's instant, the overlay's line, the repaint, and the capture the sky model asks for.
#include "WindowView.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Decimal.h"
#include "WindowShown.h"

namespace {

// Colours of the bodies by name; the rest are white.
struct BodyColour {
  const char* name;
  COLORREF colour;
};
const BodyColour kBodyColours[] = {
    {"Sun", RGB(255, 230, 120)},  {"Moon", RGB(220, 220, 210)},   {"Mercury", RGB(190, 180, 170)},
    {"Venus", RGB(250, 240, 200)}, {"Earth", RGB(110, 160, 255)},  {"Mars", RGB(240, 120, 80)},
    {"Jupiter", RGB(230, 200, 160)}, {"Saturn", RGB(230, 210, 140)}, {"Uranus", RGB(160, 220, 230)},
    {"Neptune", RGB(120, 150, 255)},
};

COLORREF ColourOf(const char* name) {
  for (const BodyColour& body : kBodyColours) {
    if (std::strcmp(body.name, name) == 0) return body.colour;
  }
  return RGB(255, 255, 255);
}

}  // namespace

ViewState WindowView::ViewOf(const SkyWindow& window) const { return ViewOf(window, sky::Sky(engine_.sky().Now())); }

// The scale is the field's and the width's alone: the beat asks for it without the
// sky's instant, which is costly to compute (the nutation's series).
double WindowView::PixelsPerRadianOf(const SkyWindow& window) {
  ViewState view;
  view.fieldOfView = window.fieldOfView;
  return PixelsPerRadian(view, Width(window.contentRect));
}

ViewState WindowView::ViewOf(const SkyWindow& window, const sky::Sky& now) const {
  ViewState view;
  view.centreRA = window.centreRA;
  view.centreDec = window.centreDec;
  // A view locked on an object follows it (the tour keeps the Sun in the middle).
  if (const sky::CatalogueObject* locked = window.lockedOn.empty() ? nullptr : sky::FindCatalogueObject(window.lockedOn)) {
    const sky::Place seen = now.Look(*locked, window.viewer);
    if (!seen.underFoot) {
      view.centreRA = seen.ra;
      view.centreDec = seen.dec;
    }
  }
  view.fieldOfView = window.fieldOfView;
  auto shown = shown_.find(window.id);
  view.southUp = shown != shown_.end() && shown->second->southUp;
  view.groundStars = groundStars_;
  view.grid = grid_;
  view.constellations = lines_;
  view.labels = labels_;
  view.deepSky = deepSky_;
  view.horizonUp = horizonUp_;
  view.night = night_;
  view.epochYears = (now.TerrestrialTime() - 2451545.0) / 365.25;
  view.overlay = OverlayOf(window, now);
  double ra, dec;
  if (window.horizon && now.HorizonToAstrometric(0.0, 0.0, window.viewer, &ra, &dec)) {
    view.hasZenith = now.HorizonToAstrometric(0.0, sky::kPi / 2, window.viewer, &view.zenithRA, &view.zenithDec);
    for (int azimuth = 0; azimuth <= 360; azimuth += 2) {
      now.HorizonToAstrometric(azimuth * sky::kDegree, 0.0, window.viewer, &ra, &dec);
      view.horizon.emplace_back(ra, dec);
      if (azimuth % 90 == 0 && azimuth < 360) view.cardinals.emplace_back(ra, dec);
    }
  }
  return view;
}

SkyScene WindowView::SceneOf(const SkyWindow& window, const sky::Sky& now, const ViewState& view) {
  SkyScene scene;
  // The catalogue's distant objects are the star table's and the deep sky's, drawn and
  // named with them: the bodies are the solar system's. The Sun's place lights the Moon
  // and the planets: their phase and bright limb.
  const sky::Place sun = now.Look(sky::kCatalogue[static_cast<int>(sky::Body::kSun)], window.viewer);
  for (int i = 0; i < sky::kCatalogueCount; ++i) {
    const sky::CatalogueObject& object = sky::kCatalogue[i];
    if (!object.solarSystem()) continue;
    const sky::Place seen = now.Look(object, window.viewer);
    if (seen.underFoot) continue;
    SkyBody body;
    body.name = object.name;
    body.ra = seen.ra;
    body.dec = seen.dec;
    body.angularSize = seen.angularSize;
    body.magnitude = seen.magnitude;
    body.colour = ColourOf(object.name);
    body.phased = object.body != sky::Body::kSun && !sun.underFoot;
    body.phaseAngle = seen.phaseAngle;
    body.sunRA = sun.ra;
    body.sunDec = sun.dec;
    scene.bodies.push_back(body);
  }
  auto shown = shown_.find(window.id);
  if (shown != shown_.end() && shown->second->selected.found) {
    scene.hasSelection = true;
    scene.selectedRA = shown->second->selected.ra;
    scene.selectedDec = shown->second->selected.dec;
  }
  // Asked at every repaint, except inside a call of the plug-in (the tour's frames):
  // then the last answer is drawn.
  if (engine_.recorder().operationDepth == 0) {
    std::vector<PIndicator> drawn = engine_.AskIndicators(window.id, PixelsPerRadian(view, Width(window.contentRect)));
    if (!drawn.empty()) {
      indicators_[window.id] = std::move(drawn);
    } else {
      indicators_.erase(window.id);
    }
  }
  auto known = indicators_.find(window.id);
  if (known != indicators_.end()) {
    scene.hasIndicator = true;
    scene.indicator = known->second.front();
    scene.moreIndicators.assign(known->second.begin() + 1, known->second.end());
  }
  return scene;
}

void WindowView::Render(const SkyWindow& window, DibCanvas& canvas) {
  const sky::Sky now(engine_.sky().Now());
  const ViewState view = ViewOf(window, now);
  RenderStats stats = RenderSky(view, SceneOf(window, now, view), canvas);
  auto shown = shown_.find(window.id);
  if (shown != shown_.end()) shown->second->labels = std::move(stats.labels);
}

// The overlay's line: the sky's instant, where the viewer stands and the field.
std::string WindowView::OverlayOf(const SkyWindow& window, const sky::Sky& now) const {
  const sky::Viewer& viewer = window.viewer;
  const sky::Site& site = engine_.sky().site();
  std::string where;
  char text[160];
  if (viewer.body && viewer.body->body == sky::Body::kEarth &&
      std::fabs(viewer.latitude / sky::kDegree - site.latitude) < 1e-6 &&
      std::fabs(viewer.longitude / sky::kDegree - site.longitude) < 1e-6) {
    where = sky::FormatSite(site);
  } else if (viewer.body) {
    std::snprintf(text, sizeof text, "on %s at %s\xC2\xB0, %s\xC2\xB0", viewer.body->name,
                  DecimalFixed(viewer.latitude / sky::kDegree, 2).c_str(),
                  DecimalFixed(viewer.longitude / sky::kDegree, 2).c_str());
    where = text;
  } else {
    where = "in space at " + sky::FormatAU(viewer.distanceAU) + " from the Sun";
  }
  const double fov = window.fieldOfView / sky::kDegree;
  std::snprintf(text, sizeof text, "field %s\xC2\xB0", DecimalFixed(fov, fov < 1 ? 2 : fov < 10 ? 1 : 0).c_str());
  std::string field = text;
  if (window.fieldOfView <= kNarrowest * 1.0001) field += " (narrowest)";
  if (window.fieldOfView >= kWidest * 0.9999) field += " (widest)";
  return sky::FormatInstant(now.instant()) + "   " + where + "   " + field + (groundStars_ ? "" : "   below the horizon hidden (G)");
}

HBITMAP WindowView::Capture(const SkyWindow& window, int width, int height) {
  auto shown = shown_.find(window.id);
  if (shown != shown_.end() && shown->second->canvas && shown->second->canvas->width() == width &&
      shown->second->canvas->height() == height) {
    Paint(*shown->second);
    return shown->second->canvas->Copy();
  }
  DibCanvas canvas(width, height);
  if (!canvas.ok()) return nullptr;
  Render(window, canvas);
  return canvas.Copy();
}

void WindowView::Paint(Shown& shown) {
  const SkyWindow* window = Model(shown.id);
  if (!window) return;
  const int width = Width(window->contentRect), height = Height(window->contentRect);
  if (!shown.canvas || shown.canvas->width() != width || shown.canvas->height() != height) {
    shown.canvas = std::make_unique<DibCanvas>(width, height);
  }
  Render(*window, *shown.canvas);
  shown.paintedSecond = WholeSecond(engine_.sky().Now());
  SetStatus(shown, StatusOf(shown));
  ++shown.repaints;
}
