// The Yale Bright Star Catalogue and the constellation outlines, compiled into the
// host from the xplanet data files at build time (make_star_table.py). J2000.
#pragma once

namespace stars {

struct Star {
  float ra, dec;    // radians
  float magnitude;  // visual
  const char* name; // Bayer or Flamsteed name, "Alp CMa"; may be empty
};

// One straight line of a constellation's figure, between two stars.
struct Segment {
  float ra1, dec1, ra2, dec2;  // radians
};

// Brightest first.
extern const Star kStars[];
extern const int kStarCount;
extern const Segment kConstellationLines[];
extern const int kConstellationLineCount;

}  // namespace stars
