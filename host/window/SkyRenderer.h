// Draws one sky window's picture: a pure function of a view and what is in the sky,
// into a DibCanvas, so that it renders the same with or without a screen.
//
// Stereographic projection about the view's centre; the field of view spans the
// canvas's width. North is up and east to the left, as the sky is seen from inside;
// in the horizon-up view the zenith is up instead, the horizon level.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Catalogue.h"
#include "DibCanvas.h"
#include "PluginRecords.h"

struct ViewState {
  double centreRA = 0.0, centreDec = 0.0;  // radians, J2000
  double fieldOfView = 1.0;                // radians across the width
  bool southUp = false;                    // turned half a turn: after a drag over a pole
  bool grid = true;                        // RA/Dec lines and their labels
  bool constellations = true;              // figures and names
  bool labels = true;
  bool deepSky = true;                     // the Messier, NGC and IC objects' outlines and names
  // A viewer on a body sees a horizon: its altitude-zero line as directions (RA, Dec),
  // where north, east, south and west lie on it, and the zenith, below which the
  // ground is shaded and the stars dimmed (or left out, without groundStars).
  std::vector<std::pair<double, double>> horizon;
  std::vector<std::pair<double, double>> cardinals;
  bool hasZenith = false;
  double zenithRA = 0.0, zenithDec = 0.0;
  bool groundStars = true;
  bool horizonUp = false;  // the zenith up (with hasZenith), not the pole
  double epochYears = 0.0;  // the instant shown, years from J2000 (TT): the stars' proper motions
  std::string overlay;  // UTF-8, a line along the top: date, site, field
  bool night = false;   // everything in dim red on black, for eyes used to the dark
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
  // Lit by the Sun at that place: the phase angle (Sun-body-viewer) shapes the lit
  // part, the Sun's direction gives the bright limb.
  bool phased = false;
  double phaseAngle = 0.0;
  double sunRA = 0.0, sunDec = 0.0;
};

struct SkyScene {
  std::vector<SkyBody> bodies;
  bool hasIndicator = false;
  PIndicator indicator = {};   // as the plug-in described it
  // Those it described after it, in the same repaint (it left fDoneDrawing 0 for more).
  std::vector<PIndicator> moreIndicators;
  bool hasSelection = false;
  double selectedRA = 0.0, selectedDec = 0.0;
};

// A label as drawn: its text (UTF-8) and its box on the canvas.
struct PlacedLabel {
  std::string text;
  RECT box;
  double magnitude;  // of the object it names
};

// What a frame drew.
struct RenderStats {
  int starsDrawn = 0;
  int deepSkyDrawn = 0;             // outlines and open squares
  std::vector<PlacedLabel> labels;  // the stars' and the bodies' names
  std::vector<PlacedLabel> marks;   // the constellations' names and the grid's labels
  std::vector<PlacedLabel> indicatorLabels;  // the indicators', placed before all of these
};

// Where a direction lands on a canvas of that size; false when it is behind the
// viewer (no place on the canvas). The point may be off the canvas.
bool ProjectToCanvas(const ViewState& view, int width, int height, double ra, double dec, double* x, double* y);
// The direction at a pixel.
void CanvasToSky(const ViewState& view, int width, int height, double x, double y, double* ra, double* dec);
// The directions that the canvas's left (east in the usual view) and up point to at
// the view's centre, as unit vectors.
void ViewAxes(const ViewState& view, sky::Vec3* left, sky::Vec3* up);
// Pixels per radian at the centre of the view.
double PixelsPerRadian(const ViewState& view, int width);
// The radius in pixels of a body's disc as drawn (a point of 2.5 px at the least).
// Past any canvas (the drawing is clipped to it): what a disc's radius is held to.
const double kLargestDisc = 1e5;
double DiscRadius(double angularSize, double pixelsPerRadian);
// The position angle of the bright limb of a body lit from the Sun's place, from
// north through east (radians).
double BrightLimbAngle(double ra, double dec, double sunRA, double sunDec);

RenderStats RenderSky(const ViewState& view, const SkyScene& scene, DibCanvas& canvas);
// Night mode's colours: each pixel's brightest channel, dimmed, in red alone.
void NightColours(DibCanvas& canvas);
const COLORREF kNightText = RGB(170, 0, 0);   // the window's texts at night
const COLORREF kNightDim = RGB(90, 0, 0);     // greyed ones
const COLORREF kNightBack = RGB(0, 0, 0);
const COLORREF kNightChosen = RGB(50, 0, 0);  // a menu's item under the hand

// The catalogue star nearest a direction within a radius at an epoch (years from
// J2000, for the proper motions), or -1.
int NearestStar(double ra, double dec, double radius, double epochYears);
// The faintest labelled star's magnitude for a field of view.
double LabelMagnitudeLimit(double fieldOfView);
// The deep-sky object (its index in sky::kDeepSkyObjects) that the view draws nearest a
// direction within a radius, or -1.
int NearestDeepSky(const ViewState& view, double ra, double dec, double radius);
// The outline of a deep-sky object of that angular size at a direction, as drawn: its
// centre and radius on the canvas (a circle projects to a circle); false when behind.
bool DeepSkyOutline(const ViewState& view, int width, int height, double ra, double dec, double angularSize,
                    double* x, double* y, double* radius);
