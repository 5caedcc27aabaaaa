// A frame of the whirlwind tour, as the sky model records it at each redraw made from a
// fixed location in space; the session view draws them (TourPlot.h).
#pragma once

// One frame of a tour: the viewer's heliocentric ecliptic place (radians, AU).
struct TourFrame {
  double latitude;
  double longitude;
  double distanceAU;
};
