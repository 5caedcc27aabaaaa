// What the window view's files share: what the view keeps of each real window, a
// content rectangle's sizes and the field of view's limits.
#pragma once

#include <windows.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "DibCanvas.h"
#include "Sky.h"
#include "SkyRenderer.h"
#include "WindowView.h"

struct WindowView::Shown {
  unsigned long id = 0;
  HWND hwnd = nullptr;
  std::unique_ptr<DibCanvas> canvas;
  long repaints = 0;
  bool dragging = false, dragged = false;
  POINT dragFrom = {};
  double dragRA = 0.0, dragDec = 0.0;
  POINT dragLast = {};
  Picked selected;
  std::string status;
  HWND statusBar = nullptr;  // a child of hwnd that holds status: the text is the system's to draw
  bool statusShown = false;  // status has been handed to statusBar
  bool southUp = false;  // the view went over a pole
  std::vector<PlacedLabel> labels;  // as the last repaint placed them
  pRect applied = {};  // the content rectangle the real window last had from the model or gave it
  // The selection's next rising, transit and setting, made again for another object or
  // a minute later.
  mutable sky::Passage passage;
  mutable std::string passageOf;
  mutable double passageAt = 0.0;  // WholeSecond of the instant it was made for
  double paintedSecond = 0.0;  // the sky's instant the last repaint showed, whole seconds of UTC
  HWND findEdit = nullptr, findList = nullptr;  // the Find box, while it is open
  std::vector<const sky::CatalogueObject*> findMatches;  // what its list shows
};

// The instant to the second, as the overlay's clock shows it.
inline double WholeSecond(const sky::Instant& when) {
  return std::floor(((when.utc1 - 2451545.0) + when.utc2) * 86400.0);
}

inline int Width(const pRect& rect) { return rect.right - rect.left; }
inline int Height(const pRect& rect) { return rect.bottom - rect.top; }

// The field of view: a wheel notch, a key or Page Up/Down zoom in by this factor,
// within these limits.
const double kZoomStep = 0.85;
const double kNarrowest = 0.2 * sky::kDegree, kWidest = 3.0;  // 172 degrees
