// The Yale Bright Star Catalogue and the constellation figures, compiled into the
// host at build time (make_star_table.py) from the xplanet data files, with the
// proper names of python3-ephem's star list, the Hipparcos places and motions of the
// Swiss Ephemeris' star file and astropy's constellation names. J2000 (ICRS), the
// places at epoch J2000. The sky's catalogue has the same stars in the same order
// (sky::kStarObjects), with their parallaxes and radial velocities.
#pragma once

namespace stars {

struct Star {
  float ra, dec;      // radians
  float magnitude;    // visual
  float pmRA, pmDec;  // proper motion, milliarcseconds a year, pmRA along the parallel; 0 where unknown
  const char* label;  // UTF-8: the proper name, else "α Ori", "58 Ori"; empty for an unnamed star
  const char* name;   // ASCII: "Aldebaran (Alp Tau)", "Alp1 Cen", "58 Ori", "HR 2061"
  const char* title;  // UTF-8, for the status bar: "Aldebaran (α Tau)", "η Leo (HR 3975)", "HR 2061"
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
extern const short kLineFigure[];  // for each line, its figure's index in kFigures, -1 for none
extern const Figure kFigures[];
extern const int kFigureCount;

}  // namespace stars
