// The Yale Bright Star Catalogue and the constellation figures, compiled into the
// host at build time (make_star_table.py) from the xplanet data files, with the
// proper names of python3-ephem's star list and astropy's constellation names. J2000.
#pragma once

namespace stars {

struct Star {
  float ra, dec;      // radians
  float magnitude;    // visual
  const char* label;  // UTF-8: the proper name, else "α Ori", "58 Ori"; empty for an unnamed star
  const char* name;   // ASCII: "Aldebaran (Alp Tau)", "Alp1 Cen", "58 Ori", "HR 2061"
};

// One straight line of a constellation's figure, between two stars.
struct Segment {
  float ra1, dec1, ra2, dec2;  // radians
};

// A constellation's name at the middle of its figure.
struct Figure {
  float ra, dec;  // radians
  const char* name;
};

// Brightest first.
extern const Star kStars[];
extern const int kStarCount;
extern const Segment kConstellationLines[];
extern const int kConstellationLineCount;
extern const Figure kFigures[];
extern const int kFigureCount;

}  // namespace stars
