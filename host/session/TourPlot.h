// The whirlwind tour drawn as an SVG picture: the viewer's path seen from above the
// ecliptic, on a logarithmic distance scale so that 0.05 AU and 3e8 AU share a page.
// A pure unit.
#pragma once

#include <string>
#include <vector>

#include "TourFrame.h"

struct PlotPoint {
  double x, y;  // in decades of distance; y toward ecliptic longitude 90 degrees
};

// The point of a frame: the direction is its longitude, the radius the decades by
// which its distance in the ecliptic plane, d cos(lat), exceeds innerAU.
PlotPoint TourPlotPoint(const TourFrame& frame, double innerAU);
// The whole decade just below the closest frame's distance in the plane: the centre
// of the picture.
double TourInnerDistance(const std::vector<TourFrame>& frames);

// The picture: decade rings labelled in AU, the two axes, the path with every frame
// marked and some frames numbered. An empty tour gives a picture that says so.
std::string TourSvg(const std::vector<TourFrame>& frames, const std::string& title);
