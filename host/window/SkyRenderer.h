// Draws one sky window's picture: a pure function of a view and what is in the sky,
// into a DibCanvas, so that it renders the same with or without a screen.
//
// Stereographic projection about the view's centre; the field of view spans the
// canvas's width. North is up and east to the left, as the sky is seen from inside.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "DibCanvas.h"
#include "PluginRecords.h"

struct ViewState {
  double centreRA = 0.0, centreDec = 0.0;  // radians, J2000
  double fieldOfView = 1.0;                // radians across the width
  bool grid = true;                        // RA/Dec lines
  bool constellations = true;
  bool labels = true;
  // A viewer on a body sees a horizon: its altitude-zero line as directions (RA, Dec),
  // and where north, east, south and west lie on it.
  std::vector<std::pair<double, double>> horizon;
  std::vector<std::pair<double, double>> cardinals;
};

// A body of the solar system, or another object of the host's catalogue, as seen.
struct SkyBody {
  std::string name;
  double ra = 0.0, dec = 0.0;  // radians
  double angularSize = 0.0;    // radians, the apparent diameter
  double magnitude = 0.0;
  COLORREF colour = RGB(255, 255, 255);
  bool label = true;
  bool disc = true;  // false for a star that the star table draws already
};

struct SkyScene {
  std::vector<SkyBody> bodies;
  bool hasIndicator = false;
  PIndicator indicator = {};   // as the plug-in described it
  bool hasSelection = false;
  double selectedRA = 0.0, selectedDec = 0.0;
};

// Where a direction lands on a canvas of that size; false when it is behind the
// viewer (no place on the canvas). The point may be off the canvas.
bool ProjectToCanvas(const ViewState& view, int width, int height, double ra, double dec, double* x, double* y);
// The direction at a pixel.
void CanvasToSky(const ViewState& view, int width, int height, double x, double y, double* ra, double* dec);
// Pixels per radian at the centre of the view.
double PixelsPerRadian(const ViewState& view, int width);

void RenderSky(const ViewState& view, const SkyScene& scene, DibCanvas& canvas);

// The catalogue star nearest a direction within a radius, or -1.
int NearestStar(double ra, double dec, double radius);
