/*
 * Builds an SVG picture as one string from a list of tour frames. A first pass over the frames
 * finds the power of ten that becomes the centre, and a second turns each frame into a point
 * measured in decades from it. The farthest point then fixes how many rings there are and how many
 * pixels a decade gets. Positions stay in decades until they are written out. SVG paints in
 * document order, so the order of the appends is the order of the layers: rings, axes, path,
 * markers, then labels.
 */
#include "TourPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Decimal.h"

namespace {

const double kWidth = 820, kHeight = 900;
// The centre sits 30 pixels below the middle of the page: the rings span y 120 to 840, between the
// headings at 34 and 58 and the notes at 856 and 876.
const double kCentreX = 410, kCentreY = 480;
const double kOuterRadius = 360;        // pixels to the outermost ring
const double kLabelAngle = 1.2;         // radians: ring labels run up and to the right
const double kPi = 3.14159265358979323846;

// Distances worth a ring of their own, drawn when the tour reaches them.
struct Landmark {
  double distanceAU;
  // Written into the SVG without Escape, so a label must already be valid XML text.
  const char* label;
};
const Landmark kLandmarks[] = {
    {30.07, "Neptune's orbit"},
    {63241.1, "1 light year"},
};

std::string Escape(const std::string& text) {
  std::string out;
  // One pass over the characters, so the ampersand of an inserted entity is not escaped again.
  // Bytes of multi-byte UTF-8 characters pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}


// "0.1 AU", "1000 AU", then powers of ten with a raised exponent.
std::string DistanceLabel(double distanceAU) {
  // Rounded to the nearest whole power, since a ring's distance comes from pow and may be off in
  // its last digits. The distance must be above zero. 1000 gives exponent 3 and plain "1000 AU";
  // 10000 gives 4 and the raised form, whose second tspan brings the baseline back down.
  const int exponent = static_cast<int>(std::lround(std::log10(distanceAU)));
  if (exponent < 4) return DecimalFormat("%g AU", std::pow(10.0, exponent));
  return DecimalFormat("10<tspan dy=\"-5\" font-size=\"8\">%d</tspan><tspan dy=\"5\" dx=\"3\">AU</tspan>", exponent);
}

std::string Degrees(double radians) { return DecimalFormat("%g\xC2\xB0", std::round(radians * 180.0 / kPi * 100) / 100); }

// Blue at the first frame to red at the last.
std::string Colour(double progress) { return DecimalFormat("hsl(%d, 80%%, 45%%)", static_cast<int>(240 * (1 - progress))); }

}  // namespace

PlotPoint TourPlotPoint(const TourFrame& frame, double innerAU) {
  const double inPlane = frame.distanceAU * std::cos(frame.latitude);
  // A frame straight above or below the Sun has no distance in the plane and goes to the centre,
  // which also keeps zero out of the logarithm. Example: 50 AU at latitude 60 degrees is 25 AU in
  // the plane; with innerAU 10 the radius is log10(2.5), about 0.40. An innerAU above the in-plane
  // distance would make the radius negative and throw the point to the opposite side.
  const double radius = inPlane > 0.0 ? std::log10(inPlane / innerAU) : 0.0;
  return {radius * std::cos(frame.longitude), radius * std::sin(frame.longitude)};
}

double TourInnerDistance(const std::vector<TourFrame>& frames) {
  double closest = HUGE_VAL;
  for (const TourFrame& frame : frames) {
    const double inPlane = frame.distanceAU * std::cos(frame.latitude);
    if (inPlane > 0.0) closest = std::min(closest, inPlane);
  }
  // A closest distance of 0.05 AU has logarithm -1.30, floored to -2, so the centre is 0.01 AU.
  // With no usable frame the result is 1 AU.
  return closest == HUGE_VAL ? 1.0 : std::pow(10.0, std::floor(std::log10(closest)));
}

std::string TourSvg(const std::vector<TourFrame>& frames, const std::string& title) {
  std::string svg = DecimalFormat(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g %g\" "
      "font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
      "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
      kWidth, kHeight, kWidth, kHeight);
  svg += DecimalFormat("<text x=\"%g\" y=\"34\" font-size=\"20\" text-anchor=\"middle\">", kWidth / 2) + Escape(title) +
         "</text>\n";
  // Must return before the code below, which takes the size less one and reads the first and last
  // points.
  if (frames.empty()) {
    svg += DecimalFormat("<text x=\"%g\" y=\"%g\" font-size=\"16\" text-anchor=\"middle\">no tour was flown</text>\n",
                  kCentreX, kCentreY);
    return svg + "</svg>\n";
  }

  const double inner = TourInnerDistance(frames);
  std::vector<PlotPoint> points;
  // Starting at one decade keeps the ring count at 1 or more, so the scale never divides by zero
  // even if every point is at the centre.
  double reach = 1.0;
  for (const TourFrame& frame : frames) {
    points.push_back(TourPlotPoint(frame, inner));
    reach = std::max(reach, std::hypot(points.back().x, points.back().y));
  }
  // The small allowance stops rounding noise from adding an empty ring: 3.0000000001 stays 3,
  // while 2.4 becomes 3 and gives 120 pixels a decade.
  const int decades = static_cast<int>(std::ceil(reach - 1e-9));
  const double scale = kOuterRadius / decades;  // pixels per decade
  auto X = [&](double x) { return kCentreX + x * scale; };
  // SVG's y grows downward, so it is subtracted to put longitude 90 degrees at the top.
  auto Y = [&](double y) { return kCentreY - y * scale; };

  svg += DecimalFormat(
      "<text x=\"%g\" y=\"58\" font-size=\"13\" text-anchor=\"middle\" fill=\"#444\">"
      "the viewer's path seen from above the ecliptic; one ring per tenfold distance from the Sun</text>\n",
      kWidth / 2);

  // Decade rings, labelled along one slanting line where they do not crowd.
  svg += "<g fill=\"none\" stroke=\"#c8c8c8\" stroke-dasharray=\"3,3\">\n";
  for (int k = 1; k <= decades; ++k) svg += DecimalFormat("<circle cx=\"%g\" cy=\"%g\" r=\"%.2f\"/>\n", kCentreX, kCentreY, k * scale);
  svg += "</g>\n<g font-size=\"10\" fill=\"#666\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">\n";
  for (int k = 1; k <= decades; ++k) {
    svg += DecimalFormat("<text class=\"ring\" x=\"%.2f\" y=\"%.2f\">", X(k * std::cos(kLabelAngle)) + 3,
                  Y(k * std::sin(kLabelAngle))) +
           DistanceLabel(inner * std::pow(10.0, k)) + "</text>\n";
  }
  svg += "</g>\n";

  for (const Landmark& landmark : kLandmarks) {
    const double r = std::log10(landmark.distanceAU / inner);
    // Compared with the ring count, not the farthest frame: with the centre at 0.01 AU Neptune's
    // orbit lies at 3.48 decades and appears once there are four rings.
    if (r <= 0.0 || r > decades) continue;
    svg += DecimalFormat("<circle cx=\"%g\" cy=\"%g\" r=\"%.2f\" fill=\"none\" stroke=\"#7fb2d9\" stroke-width=\"1\"/>\n",
                  kCentreX, kCentreY, r * scale);
    svg += DecimalFormat("<text x=\"%.2f\" y=\"%.2f\" font-size=\"10\" fill=\"#3d7fb3\" text-anchor=\"middle\" "
                  "stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">%s</text>\n",
                  kCentreX, Y(-r) + 12, landmark.label);
  }

  // Axes through the centre, with arrows toward longitudes 0 and 90 degrees.
  const double end = decades + 0.25;
  svg += "<defs><marker id=\"arrow\" markerWidth=\"8\" markerHeight=\"8\" refX=\"7\" refY=\"4\" orient=\"auto\">"
         "<path d=\"M0,0 L8,4 L0,8 z\" fill=\"#333\"/></marker></defs>\n";
  svg += DecimalFormat("<g stroke=\"#333\" stroke-width=\"1\">\n"
                "<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" marker-end=\"url(#arrow)\"/>\n"
                "<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\" marker-end=\"url(#arrow)\"/>\n</g>\n",
                X(-end), kCentreY, X(end), kCentreY, kCentreX, Y(-end), kCentreX, Y(end));
  svg += DecimalFormat("<text x=\"%g\" y=\"%g\" font-size=\"9\" fill=\"#666\">centre: %g AU</text>\n", kCentreX + 4,
                kCentreY + 12, inner);

  // The path, every frame marked, coloured from first to last.
  svg += "<polyline fill=\"none\" stroke=\"#999\" stroke-width=\"0.8\" points=\"";
  for (const PlotPoint& p : points) svg += DecimalFormat("%.2f,%.2f ", X(p.x), Y(p.y));
  svg += "\"/>\n<g>\n";
  const size_t last = frames.size() - 1;
  for (size_t i = 0; i < frames.size(); ++i) {
    // A tour of a single frame has last 0; it takes the first colour instead of dividing by zero.
    const double progress = last ? static_cast<double>(i) / last : 0.0;
    // The distance shown is the full one, not the in-plane distance that places the marker, so at
    // high latitudes it exceeds what the rings suggest.
    svg += DecimalFormat("<circle class=\"frame\" cx=\"%.2f\" cy=\"%.2f\" r=\"1.8\" fill=\"%s\"><title>frame %zu: "
                  "longitude %s, %.4g AU</title></circle>\n",
                  X(points[i].x), Y(points[i].y), Colour(progress).c_str(), i + 1,
                  Degrees(frames[i].longitude).c_str(), frames[i].distanceAU);
  }
  svg += "</g>\n<g font-size=\"11\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">\n";
  for (size_t i = 0; i < frames.size(); ++i) {
    // Numbers count from 1: a tour of 120 frames shows 1, 50, 100 and 120.
    const bool numbered = i == 0 || i == last || (i + 1) % 50 == 0;
    if (!numbered) continue;
    svg += DecimalFormat("<text class=\"frame-label\" x=\"%.2f\" y=\"%.2f\" fill=\"%s\">%zu</text>\n", X(points[i].x) + 4,
                  Y(points[i].y) - 4, Colour(last ? static_cast<double>(i) / last : 0.0).c_str(), i + 1);
  }
  svg += "</g>\n";
  svg += DecimalFormat("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"4.5\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/>\n",
                X(points[0].x), Y(points[0].y), Colour(0).c_str());
  // For a single frame this red ring covers the blue one.
  svg += DecimalFormat("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"4.5\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/>\n",
                X(points[last].x), Y(points[last].y), Colour(1).c_str());

  // Axis labels last, over the path.
  svg += "<g stroke=\"white\" stroke-width=\"4\" paint-order=\"stroke\">\n";
  svg += DecimalFormat("<text class=\"axis\" x=\"%.2f\" y=\"%g\" font-size=\"12\" text-anchor=\"end\">"
                "x: toward ecliptic longitude 0\xC2\xB0</text>\n",
                X(end), kCentreY + 18);
  svg += DecimalFormat("<text class=\"axis\" x=\"%g\" y=\"%.2f\" font-size=\"12\">y: toward longitude 90\xC2\xB0</text>\n",
                kCentreX + 8, Y(end) + 4);
  svg += "</g>\n";
  svg += DecimalFormat("<text x=\"30\" y=\"%g\" font-size=\"12\">%zu frames, numbered every 50th; colour runs from blue "
                "(first) to red (last).</text>\n",
                kHeight - 44, frames.size());
  svg += DecimalFormat("<text x=\"30\" y=\"%g\" font-size=\"12\">frame 1: latitude %s, longitude %s, %.4g AU; frame %zu: "
                "latitude %s, longitude %s, %.4g AU</text>\n",
                kHeight - 24, Degrees(frames[0].latitude).c_str(), Degrees(frames[0].longitude).c_str(),
                frames[0].distanceAU, last + 1, Degrees(frames[last].latitude).c_str(),
                Degrees(frames[last].longitude).c_str(), frames[last].distanceAU);
  return svg + "</svg>\n";
}
