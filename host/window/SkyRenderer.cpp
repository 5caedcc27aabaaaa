#include "SkyRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "SkyModel.h"
#include "StarTable.h"
#include "WideText.h"

namespace {

using sky::kDegree;
using sky::kPi;

// The view's frame: e toward the east, n toward the north, f at the centre.
struct Frame {
  sky::Vec3 e, n, f;
  double scale;  // pixels per unit of the stereographic plane
  double cx, cy;
};

sky::Vec3 Unit(double ra, double dec) { return sky::SphericalToCartesian(ra, dec, 1.0); }
double Dot(const sky::Vec3& a, const sky::Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

sky::Vec3 Cross(const sky::Vec3& a, const sky::Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Frame MakeFrame(const ViewState& view, int width, int height) {
  Frame frame;
  const double sa = std::sin(view.centreRA), ca = std::cos(view.centreRA);
  const double sd = std::sin(view.centreDec), cd = std::cos(view.centreDec);
  frame.f = {cd * ca, cd * sa, sd};
  frame.e = {-sa, ca, 0.0};
  frame.n = {-sd * ca, -sd * sa, cd};
  // Horizon up: "up" is the zenith's side of the centre (at the zenith itself, north's).
  const sky::Vec3 zenith = Unit(view.zenithRA, view.zenithDec);
  const double along = Dot(zenith, frame.f);
  const sky::Vec3 up = {zenith.x - along * frame.f.x, zenith.y - along * frame.f.y, zenith.z - along * frame.f.z};
  const double length = std::sqrt(Dot(up, up));
  if (view.horizonUp && view.hasZenith && length > 1e-9) {
    frame.n = {up.x / length, up.y / length, up.z / length};
    frame.e = Cross(frame.n, frame.f);
  } else if (view.southUp) {
    frame.e = {-frame.e.x, -frame.e.y, -frame.e.z};
    frame.n = {-frame.n.x, -frame.n.y, -frame.n.z};
  }
  const double fov = std::min(std::max(view.fieldOfView, 1e-6), 2 * kPi - 1e-3);
  frame.scale = width / 2.0 / (2.0 * std::tan(fov / 4.0));
  frame.cx = width / 2.0;
  frame.cy = height / 2.0;
  return frame;
}

// Directions more than this far behind the centre are not drawn: they would
// land far outside any canvas.
const double kBehind = -0.95;

bool Project(const Frame& frame, const sky::Vec3& v, double* x, double* y) {
  const double z = Dot(v, frame.f);
  if (z < kBehind) return false;
  const double k = 2.0 / (1.0 + z) * frame.scale;
  *x = frame.cx - k * Dot(v, frame.e);
  *y = frame.cy - k * Dot(v, frame.n);
  return true;
}

uint32_t Rgb(COLORREF colour) { return (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour); }

// Adds light to a pixel, each channel saturating.
inline void AddLight(uint32_t* pixel, uint32_t rgb, int alpha) {
  const uint32_t old = *pixel;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t channel = ((old >> shift) & 0xFF) + ((((rgb >> shift) & 0xFF) * alpha) >> 8);
    out |= std::min<uint32_t>(channel, 255) << shift;
  }
  *pixel = out;
}

// Lays a colour over a pixel by alpha (of 256): what is behind shows only at the edge.
inline void Cover(uint32_t* pixel, uint32_t rgb, int alpha) {
  const uint32_t old = *pixel;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int was = (old >> shift) & 0xFF, to = (rgb >> shift) & 0xFF;
    out |= static_cast<uint32_t>(was + (((to - was) * alpha) >> 8)) << shift;
  }
  *pixel = out;
}

uint32_t Scaled(uint32_t rgb, double factor) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    out |= static_cast<uint32_t>(std::min(255.0, ((rgb >> shift) & 0xFF) * factor)) << shift;
  }
  return out;
}

// An anti-aliased disc written straight into the pixels: a star's light added to what
// is there, or (opaque) a body's face over the stars and lines behind it.
void Disc(DibCanvas& canvas, double x, double y, double radius, uint32_t rgb, double brightness, bool opaque = false) {
  const int x0 = std::max(0, static_cast<int>(std::floor(x - radius - 1)));
  const int x1 = std::min(canvas.width() - 1, static_cast<int>(std::ceil(x + radius + 1)));
  const int y0 = std::max(0, static_cast<int>(std::floor(y - radius - 1)));
  const int y1 = std::min(canvas.height() - 1, static_cast<int>(std::ceil(y + radius + 1)));
  uint32_t* bits = canvas.bits();
  const double outside = (radius + 0.5) * (radius + 0.5), inside = radius > 0.5 ? (radius - 0.5) * (radius - 0.5) : -1;
  const int full = static_cast<int>(brightness * 256);
  for (int py = y0; py <= y1; ++py) {
    const double dy = py + 0.5 - y;
    for (int px = x0; px <= x1; ++px) {
      const double dx = px + 0.5 - x, d2 = dx * dx + dy * dy;
      if (d2 >= outside) continue;
      // Inside the edge's pixel-wide ring the coverage is whole: no root needed.
      const double coverage = d2 <= inside ? 1.0 : std::min(1.0, radius + 0.5 - std::sqrt(d2));
      if (opaque) {
        Cover(&bits[py * canvas.width() + px], Scaled(rgb, brightness), static_cast<int>(coverage * 256));
      } else {
        AddLight(&bits[py * canvas.width() + px], rgb, d2 <= inside ? full : static_cast<int>(coverage * brightness * 256));
      }
    }
  }
}

// Stars of magnitude 6.5 and fainter are a dim point; each magnitude brighter adds
// to the radius and the light.
void StarLook(double magnitude, double* radius, double* brightness) {
  *radius = std::max(0.5, 0.55 * (6.8 - magnitude));
  *brightness = std::min(1.0, std::max(0.35, 0.35 + 0.13 * (6.5 - magnitude)));
}

// Polylines that break where they go behind the viewer, and that leave out the
// segments wholly to one side of the canvas (most of a grid line is off it).
class LineBatch {
 public:
  explicit LineBatch(const Frame& frame) : frame_(frame) {}
  void Point(const sky::Vec3& v) {
    double x, y;
    if (!Project(frame_, v, &x, &y) || std::fabs(x) > 1e5 || std::fabs(y) > 1e5) {
      Break();
      return;
    }
    // Within +-1e5: rounding by adding a half and truncating a non-negative number.
    const POINT here = {static_cast<LONG>(x + 100000.5) - 100000, static_cast<LONG>(y + 100000.5) - 100000};
    const int code = Outcode(here);
    if (hasLast_ && (code & lastCode_)) {
      Break();
    } else if (hasLast_) {
      if (points_.size() == total_) points_.push_back(last_);
      points_.push_back(here);
    }
    hasLast_ = true;
    last_ = here;
    lastCode_ = code;
  }
  void Break() {
    const DWORD open = static_cast<DWORD>(points_.size() - total_);
    if (open >= 2) {
      counts_.push_back(open);
      total_ = points_.size();
    } else {
      points_.resize(total_);
    }
    hasLast_ = false;
  }
  // One pixel wide, straight into the pixels: far cheaper than a GDI pen for the
  // thousands of points of the grid and the figures.
  void Paint(DibCanvas& canvas, COLORREF colour) {
    Break();
    const uint32_t rgb = Rgb(colour);
    size_t first = 0;
    for (DWORD count : counts_) {
      for (size_t i = first + 1; i < first + count; ++i) Segment(canvas, points_[i - 1], points_[i], rgb);
      first += count;
    }
  }
  void Draw(HDC dc, COLORREF colour, int width = 1) {
    Break();
    if (counts_.empty()) return;
    HPEN pen = CreatePen(PS_SOLID, width, colour);
    HGDIOBJ old = SelectObject(dc, pen);
    PolyPolyline(dc, points_.data(), counts_.data(), static_cast<DWORD>(counts_.size()));
    SelectObject(dc, old);
    DeleteObject(pen);
  }

 private:
  // A segment clipped to the canvas (Liang-Barsky), then stepped a pixel at a time.
  static void Segment(DibCanvas& canvas, POINT a, POINT b, uint32_t rgb) {
    double t0 = 0.0, t1 = 1.0;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {static_cast<double>(a.x), canvas.width() - 1.0 - a.x, static_cast<double>(a.y),
                         canvas.height() - 1.0 - a.y};
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0) {
        if (q[i] < 0) return;
        continue;
      }
      const double t = q[i] / p[i];
      if (p[i] < 0) {
        t0 = std::max(t0, t);
      } else {
        t1 = std::min(t1, t);
      }
      if (t0 > t1) return;
    }
    const double x0 = a.x + t0 * dx, y0 = a.y + t0 * dy, x1 = a.x + t1 * dx, y1 = a.y + t1 * dy;
    const int steps = static_cast<int>(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))));
    const double sx = steps ? (x1 - x0) / steps : 0.0, sy = steps ? (y1 - y0) / steps : 0.0;
    uint32_t* bits = canvas.bits();
    const int width = canvas.width(), height = canvas.height();
    double x = x0 + 0.5, y = y0 + 0.5;
    for (int i = 0; i <= steps; ++i, x += sx, y += sy) {
      const int px = static_cast<int>(x), py = static_cast<int>(y);
      if (px >= 0 && py >= 0 && px < width && py < height) bits[py * width + px] = rgb;
    }
  }

  // Which sides of the canvas (with a margin for the pen) a point lies beyond.
  int Outcode(const POINT& p) const {
    const LONG margin = 4, width = static_cast<LONG>(2 * frame_.cx), height = static_cast<LONG>(2 * frame_.cy);
    return (p.x < -margin ? 1 : 0) | (p.x > width + margin ? 2 : 0) | (p.y < -margin ? 4 : 0) |
           (p.y > height + margin ? 8 : 0);
  }

  const Frame& frame_;
  std::vector<POINT> points_;
  std::vector<DWORD> counts_;
  size_t total_ = 0;  // points in finished runs
  bool hasLast_ = false;
  POINT last_ = {};
  int lastCode_ = 0;
};

// A text drawn with GDI, for the few that change from frame to frame.
void GdiLabel(HDC dc, double x, double y, const std::string& text, COLORREF colour) {
  SetTextColor(dc, colour);
  const std::wstring wide = Wide(text);
  TextOutW(dc, static_cast<int>(x), static_cast<int>(y), wide.data(), static_cast<int>(wide.size()));
}

// A label's text as coverage, drawn once with GDI and kept: blending it into the
// pixels costs a small part of what drawing text anew in every frame does.
struct TextMask {
  int width = 0, height = 0;
  std::vector<uint8_t> coverage;
};

const TextMask& MaskOf(const std::string& text) {
  static std::unordered_map<std::string, TextMask> cache;
  auto found = cache.find(text);
  if (found != cache.end()) return found->second;
  if (cache.size() >= 8192) cache.clear();  // names come from a fixed set: a bound, not a working size
  TextMask& mask = cache[text];
  const std::wstring wide = Wide(text);
  HDC measure = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(measure, GetStockObject(DEFAULT_GUI_FONT));
  SIZE size = {};
  GetTextExtentPoint32W(measure, wide.data(), static_cast<int>(wide.size()), &size);
  SelectObject(measure, old);
  DeleteDC(measure);
  if (size.cx <= 0 || size.cy <= 0) return mask;
  DibCanvas canvas(size.cx, size.cy);
  if (!canvas.ok()) return mask;
  std::fill(canvas.bits(), canvas.bits() + size.cx * size.cy, 0u);
  HGDIOBJ font = SelectObject(canvas.dc(), GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(canvas.dc(), TRANSPARENT);
  SetTextColor(canvas.dc(), RGB(255, 255, 255));
  TextOutW(canvas.dc(), 0, 0, wide.data(), static_cast<int>(wide.size()));
  SelectObject(canvas.dc(), font);
  canvas.Sync();
  mask.width = size.cx;
  mask.height = size.cy;
  mask.coverage.resize(static_cast<size_t>(size.cx) * size.cy);
  for (size_t i = 0; i < mask.coverage.size(); ++i) {
    const uint32_t p = canvas.bits()[i];
    mask.coverage[i] = static_cast<uint8_t>(std::max({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF}));
  }
  return mask;
}

void Label(DibCanvas& canvas, double x, double y, const std::string& text, COLORREF colour) {
  const TextMask& mask = MaskOf(text);
  const uint32_t rgb = Rgb(colour);
  const int left = static_cast<int>(x), top = static_cast<int>(y);
  uint32_t* bits = canvas.bits();
  for (int my = 0; my < mask.height; ++my) {
    const int py = top + my;
    if (py < 0 || py >= canvas.height()) continue;
    for (int mx = 0; mx < mask.width; ++mx) {
      const int px = left + mx;
      const uint32_t a = mask.coverage[static_cast<size_t>(my) * mask.width + mx];
      if (!a || px < 0 || px >= canvas.width()) continue;
      uint32_t& pixel = bits[py * canvas.width() + px];
      uint32_t out = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t under = pixel >> shift & 0xFF, over = rgb >> shift & 0xFF;
        out |= ((under * (255 - a) + over * a) / 255) << shift;
      }
      pixel = out;
    }
  }
}

// A drawn star or body that a label may not cover unless it is at least as bright.
struct Obstacle {
  float x, y, radius, magnitude;
};

// Labels go beside their object, on the first side (right, left, above, below) where
// the label overlaps no label placed before and covers no brighter object; with none,
// the label is left out. Labels placed first win: the brightest go first.
class LabelPlaces {
 public:
  explicit LabelPlaces(DibCanvas& canvas) : canvas_(canvas), width_(canvas.width()), height_(canvas.height()) {}
  void Obstruct(double x, double y, double radius, double magnitude) {
    obstacles_.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(radius),
                          static_cast<float>(magnitude)});
  }
  // Beside an object at (x, y) drawn with that radius.
  bool Beside(double x, double y, double radius, double magnitude, const std::string& text, COLORREF colour,
              std::vector<PlacedLabel>* placed) {
    const SIZE size = Extent(text);
    const double gap = radius + 3;
    const double sides[4][2] = {{x + gap, y - size.cy / 2.0},
                                {x - gap - size.cx, y - size.cy / 2.0},
                                {x - size.cx / 2.0, y - gap - size.cy},
                                {x - size.cx / 2.0, y + gap}};
    for (const auto& side : sides) {
      const RECT box = Box(side[0], side[1], size);
      if (!Free(box, magnitude, x, y)) continue;
      Put(box, text, colour, magnitude, placed);
      return true;
    }
    return false;
  }
  // At a place of its own (a constellation's name, a grid label), if it is free of
  // the labels placed before.
  void At(double x, double y, const std::string& text, COLORREF colour, bool centred,
          std::vector<PlacedLabel>* placed) {
    const SIZE size = Extent(text);
    const RECT box = Box(centred ? x - size.cx / 2.0 : x, centred ? y - size.cy / 2.0 : y, size);
    if (Free(box, -1e9, 1e9, 1e9)) Put(box, text, colour, 0.0, placed);
  }

 private:
  static SIZE Extent(const std::string& text) {
    const TextMask& mask = MaskOf(text);
    return {mask.width, mask.height};
  }
  static RECT Box(double x, double y, const SIZE& size) {
    const LONG left = static_cast<LONG>(std::lround(x)), top = static_cast<LONG>(std::lround(y));
    return {left, top, left + size.cx, top + size.cy};
  }
  // On the canvas, clear of the labels, and of the objects brighter than magnitude
  // other than the labelled one itself at (x, y).
  bool Free(const RECT& box, double magnitude, double x, double y) const {
    if (box.left < 0 || box.top < 0 || box.right > width_ || box.bottom > height_) return false;
    for (const RECT& other : boxes_) {
      if (box.left < other.right && other.left < box.right && box.top < other.bottom && other.top < box.bottom) {
        return false;
      }
    }
    for (const Obstacle& o : obstacles_) {
      if (o.magnitude >= magnitude || (o.x == static_cast<float>(x) && o.y == static_cast<float>(y))) continue;
      const double nx = std::max<double>(box.left, std::min<double>(o.x, box.right));
      const double ny = std::max<double>(box.top, std::min<double>(o.y, box.bottom));
      if (std::hypot(nx - o.x, ny - o.y) < o.radius + 1) return false;
    }
    return true;
  }
  void Put(const RECT& box, const std::string& text, COLORREF colour, double magnitude,
           std::vector<PlacedLabel>* placed) {
    boxes_.push_back(box);
    Label(canvas_, box.left, box.top, text, colour);
    if (placed) placed->push_back({text, box, magnitude});
  }

  DibCanvas& canvas_;
  int width_, height_;
  std::vector<RECT> boxes_;
  std::vector<Obstacle> obstacles_;
};

// The grid's points and the figures' ends as unit vectors, made once: the sines and
// cosines were most of a frame's time.
struct Polylines {
  std::vector<sky::Vec3> points;
  std::vector<size_t> ends;  // where each line ends in points
};

const Polylines& GridLines() {
  static const Polylines grid = [] {
    Polylines lines;
    for (int hour = 0; hour < 24; ++hour) {
      for (int dec = -80; dec <= 80; dec += 4) lines.points.push_back(Unit(hour * 15 * kDegree, dec * kDegree));
      lines.ends.push_back(lines.points.size());
    }
    for (int dec = -80; dec <= 80; dec += 10) {
      for (int ra = 0; ra <= 360; ra += 4) lines.points.push_back(Unit(ra * kDegree, dec * kDegree));
      lines.ends.push_back(lines.points.size());
    }
    return lines;
  }();
  return grid;
}

const Polylines& FigureLines() {
  static const Polylines figures = [] {
    Polylines lines;
    for (int i = 0; i < stars::kConstellationLineCount; ++i) {
      const stars::Segment& s = stars::kConstellationLines[i];
      lines.points.push_back(Unit(s.ra1, s.dec1));
      lines.points.push_back(Unit(s.ra2, s.dec2));
      lines.ends.push_back(lines.points.size());
    }
    return lines;
  }();
  return figures;
}

void PaintLines(const Frame& frame, const Polylines& lines, DibCanvas& canvas, COLORREF colour) {
  LineBatch batch(frame);
  size_t next = 0;
  for (size_t end : lines.ends) {
    for (; next < end; ++next) batch.Point(lines.points[next]);
    batch.Break();
  }
  batch.Paint(canvas, colour);
}

// The grid's spacing by the field of view: RA in seconds of time, Dec in arcseconds,
// for fields up to the width given; the widest is the whole-sky grid made once.
struct GridStep {
  double widestDegrees;
  int raSeconds, decArcseconds;
};
const GridStep kGridSteps[] = {
    {0.8, 20, 300}, {2.0, 60, 900}, {5.0, 240, 3600}, {12.0, 600, 7200}, {30.0, 1800, 18000}, {1e9, 3600, 36000},
};
const GridStep& GridStepFor(double fieldOfView) {
  for (const GridStep& step : kGridSteps) {
    if (fieldOfView / kDegree <= step.widestDegrees) return step;
  }
  return kGridSteps[sizeof kGridSteps / sizeof kGridSteps[0] - 1];
}
bool Coarsest(const GridStep& step) { return &step == &kGridSteps[sizeof kGridSteps / sizeof kGridSteps[0] - 1]; }

// A finer grid about the view's centre, out to its corners: parallels and meridians at
// the step's spacing (the meridians wider apart near a pole, 60 at most).
struct GridSpan {
  double raStep, decStep;            // radians
  double firstRA, lastRA;            // the meridians drawn
  double lowDec, highDec;            // the parallels' extent
};
GridSpan SpanOf(const ViewState& view, const GridStep& step) {
  GridSpan span;
  const double reach = std::min(kPi / 2, view.fieldOfView);
  span.decStep = step.decArcseconds * kDegree / 3600;
  span.raStep = step.raSeconds * 15 * kDegree / 3600;
  span.lowDec = std::max(-kPi / 2, view.centreDec - reach);
  span.highDec = std::min(kPi / 2, view.centreDec + reach);
  const double widest = std::max(std::fabs(span.lowDec), std::fabs(span.highDec));
  const double halfRA = widest > 89.5 * kDegree ? kPi : std::min(kPi, reach / std::cos(widest));
  while (2 * halfRA / span.raStep > 60) span.raStep *= 2;
  span.firstRA = std::floor((view.centreRA - halfRA) / span.raStep) * span.raStep;
  span.lastRA = std::min(span.firstRA + 2 * kPi - span.raStep / 2, view.centreRA + halfRA);
  return span;
}

Polylines FineGrid(const ViewState& view, const GridStep& step) {
  const GridSpan span = SpanOf(view, step);
  const int pieces = 48;
  Polylines lines;
  for (double ra = span.firstRA; ra <= span.lastRA; ra += span.raStep) {
    for (int k = 0; k <= pieces; ++k) {
      lines.points.push_back(Unit(ra, span.lowDec + (span.highDec - span.lowDec) * k / pieces));
    }
    lines.ends.push_back(lines.points.size());
  }
  for (double dec = std::ceil(span.lowDec / span.decStep) * span.decStep; dec <= span.highDec; dec += span.decStep) {
    if (std::fabs(dec) >= kPi / 2 - 1e-9) continue;
    for (int k = 0; k <= pieces; ++k) {
      lines.points.push_back(Unit(span.firstRA + (span.lastRA - span.firstRA) * k / pieces, dec));
    }
    lines.ends.push_back(lines.points.size());
  }
  return lines;
}

void DrawGrid(const Frame& frame, const ViewState& view, DibCanvas& canvas) {
  const GridStep& step = GridStepFor(view.fieldOfView);
  PaintLines(frame, Coarsest(step) ? GridLines() : FineGrid(view, step), canvas, RGB(30, 50, 90));
}

// "5h", "5h35m", "5h35m20s" for a meridian at the step's spacing.
std::string RALabel(double ra, int stepSeconds) {
  const long seconds = std::lround(sky::NormaliseAngle(ra) / (15 * kDegree) * 3600) % 86400;
  char text[24];
  if (stepSeconds % 3600 == 0) {
    std::snprintf(text, sizeof text, "%ldh", seconds / 3600);
  } else if (stepSeconds % 60 == 0) {
    std::snprintf(text, sizeof text, "%ldh%02ldm", seconds / 3600, seconds / 60 % 60);
  } else {
    std::snprintf(text, sizeof text, "%ldh%02ldm%02lds", seconds / 3600, seconds / 60 % 60, seconds % 60);
  }
  return text;
}

// "+10°", "-5°15'", "0°" (never "-0°") for a parallel.
std::string DecLabel(double dec) {
  const long arcminutes = std::lround(dec / kDegree * 60);
  const long whole = std::labs(arcminutes);
  std::string text = arcminutes > 0 ? "+" : arcminutes < 0 ? "-" : "";
  text += std::to_string(whole / 60) + "\xC2\xB0";
  if (whole % 60) {
    char minutes[8];
    std::snprintf(minutes, sizeof minutes, "%02ld'", whole % 60);
    text += minutes;
  }
  return text;
}

// RA along the equator (or, with the equator out of view, along the parallel nearest
// the centre), Dec along the meridian nearest it, that parallel's own included; none
// under the overlay's band along the top.
void DrawGridLabels(const Frame& frame, const ViewState& view, LabelPlaces& places, int width, int height,
                    std::vector<PlacedLabel>* placed) {
  const COLORREF colour = RGB(70, 100, 150);
  const int top = view.overlay.empty() ? 0 : 18;
  auto inside = [&](double x, double y) { return x >= 0 && y >= top && x < width - 24 && y < height; };
  const GridStep& step = GridStepFor(view.fieldOfView);
  GridSpan span;
  if (Coarsest(step)) {
    span = {15 * kDegree, 10 * kDegree, 0.0, 23.5 * 15 * kDegree, -80 * kDegree, 80 * kDegree};
  } else {
    span = SpanOf(view, step);
  }
  double x, y;
  double parallel = 0.0;
  bool equatorShown = false;
  for (double ra = span.firstRA; ra <= span.lastRA && !equatorShown; ra += span.raStep) {
    equatorShown = Project(frame, Unit(ra, 0.0), &x, &y) && inside(x, y);
  }
  if (!equatorShown) {
    parallel = std::lround(view.centreDec / span.decStep) * span.decStep;
    parallel = std::max(-80 * kDegree, std::min(80 * kDegree, parallel));
  }
  for (double ra = span.firstRA; ra <= span.lastRA; ra += span.raStep) {
    if (Project(frame, Unit(ra, parallel), &x, &y) && inside(x, y)) {
      places.At(x + 3, y + 2, RALabel(ra, step.raSeconds), colour, false, placed);
    }
  }
  const double meridian = std::lround(view.centreRA / span.raStep) * span.raStep;
  for (double dec = std::ceil(std::max(span.lowDec, -80 * kDegree) / span.decStep - 1e-9) * span.decStep;
       dec <= std::min(span.highDec, 80 * kDegree) + 1e-9; dec += span.decStep) {
    if (!Project(frame, Unit(meridian, dec), &x, &y) || !inside(x, y - 14)) continue;
    places.At(x + 3, y - 14, DecLabel(dec), colour, false, placed);
  }
}

void DrawConstellations(const Frame& frame, DibCanvas& canvas) {
  PaintLines(frame, FigureLines(), canvas, RGB(40, 80, 110));
}

// Each constellation's name at the middle of its figure, or, with that off the canvas,
// at the middle of the figure's stars that are on it.
void DrawConstellationNames(const Frame& frame, LabelPlaces& places, int width, int height,
                            std::vector<PlacedLabel>* placed) {
  auto inside = [&](double x, double y) { return x >= 0 && y >= 0 && x < width && y < height; };
  std::vector<bool> named(stars::kFigureCount, false);
  std::vector<double> sumX(stars::kFigureCount, 0.0), sumY(stars::kFigureCount, 0.0);
  std::vector<int> seen(stars::kFigureCount, 0);
  for (int i = 0; i < stars::kFigureCount; ++i) {
    double x, y;
    const stars::Figure& figure = stars::kFigures[i];
    if (!Project(frame, Unit(figure.ra, figure.dec), &x, &y) || !inside(x, y)) continue;
    named[i] = true;
    places.At(x, y, figure.name, RGB(60, 110, 140), true, placed);
  }
  const Polylines& lines = FigureLines();
  for (int i = 0; i < stars::kConstellationLineCount; ++i) {
    const int figure = stars::kLineFigure[i];
    if (figure < 0 || named[figure]) continue;
    for (int end = 0; end < 2; ++end) {
      double x, y;
      if (!Project(frame, lines.points[2 * i + end], &x, &y) || !inside(x, y)) continue;
      sumX[figure] += x, sumY[figure] += y, ++seen[figure];
    }
  }
  for (int i = 0; i < stars::kFigureCount; ++i) {
    if (seen[i] < 2) continue;
    places.At(sumX[i] / seen[i], sumY[i] / seen[i], stars::kFigures[i].name, RGB(60, 110, 140), true, placed);
  }
}

// The unit vectors of the star table at an epoch (years from J2000), their proper
// motions taken along the parallel and the meridian (within 0.01" over a few centuries
// for the fastest of them), remade when the epoch moves by more than a hundredth of a
// year (0.05" for the fastest).
const double kEpochStep = 0.01;
const std::vector<sky::Vec3>& StarVectors(double epochYears) {
  static std::vector<sky::Vec3> vectors;
  static double made = NAN;
  if (vectors.empty() || !(std::fabs(epochYears - made) <= kEpochStep)) {
    const double masToRadians = kPi / (180.0 * 3600.0 * 1000.0);
    vectors.resize(stars::kStarCount);
    for (int i = 0; i < stars::kStarCount; ++i) {
      const stars::Star& star = stars::kStars[i];
      const double dec = star.dec + star.pmDec * masToRadians * epochYears;
      const double ra = star.ra + star.pmRA * masToRadians * epochYears / std::cos(star.dec);
      vectors[i] = Unit(ra, dec);
    }
    made = epochYears;
  }
  return vectors;
}

// Below the horizon: a direction whose altitude is negative.
struct Ground {
  bool has = false;
  sky::Vec3 zenith = {0, 0, 1};
  bool Below(const sky::Vec3& v) const { return has && Dot(v, zenith) < 0.0; }
};

const double kGroundDimming = 0.35;

// The ground below the horizon, in a darker tone, row by row: on the stereographic
// plane (X, Y) a direction is below when 4 (X a + Y b) + (4 - X^2 - Y^2) c < 0, with
// a, b, c the zenith's components along east, north and the centre, so that each row
// is one or two spans between the roots of a quadratic.
void DrawGround(const Frame& frame, const Ground& ground, DibCanvas& canvas) {
  const double a = Dot(frame.e, ground.zenith), b = Dot(frame.n, ground.zenith), c = Dot(frame.f, ground.zenith);
  const uint32_t tone = 0x0B1008;
  const int width = canvas.width();
  for (int py = 0; py < canvas.height(); ++py) {
    const double Y = (frame.cy - (py + 0.5)) / frame.scale;
    const double k = 4 * b * Y + 4 * c - c * Y * Y;
    auto below = [&](double X) { return -c * X * X + 4 * a * X + k < 0.0; };
    // Boundaries in X where the sign may change.
    double roots[2];
    int count = 0;
    if (std::fabs(c) < 1e-12) {
      if (std::fabs(a) > 1e-12) roots[count++] = -k / (4 * a);
    } else {
      const double disc = 16 * a * a + 4 * c * k;
      if (disc > 0) {
        const double q = std::sqrt(disc);
        roots[count++] = (4 * a - q) / (2 * c);
        roots[count++] = (4 * a + q) / (2 * c);
      }
    }
    // Into pixel columns (x = cx - X scale), in order, with the canvas's edges.
    double edges[4] = {0.0};
    int n = 1;
    for (int i = 0; i < count; ++i) edges[n++] = std::max(0.0, std::min<double>(width, frame.cx - roots[i] * frame.scale));
    edges[n++] = width;
    std::sort(edges, edges + n);
    uint32_t* row = canvas.bits() + static_cast<size_t>(py) * width;
    for (int i = 0; i + 1 < n; ++i) {
      const int x0 = static_cast<int>(std::ceil(edges[i] - 0.5)), x1 = static_cast<int>(std::ceil(edges[i + 1] - 0.5));
      if (x1 <= x0 || !below((frame.cx - (edges[i] + edges[i + 1]) / 2) / frame.scale)) continue;
      std::fill(row + x0, row + x1, tone);
    }
  }
}

// The deep sky's unit vectors, made once: the objects do not move.
const std::vector<sky::Vec3>& DeepSkyVectors() {
  static const std::vector<sky::Vec3> vectors = [] {
    std::vector<sky::Vec3> made;
    for (int i = 0; i < sky::kDeepSkyObjectCount; ++i) {
      made.push_back(Unit(sky::kDeepSkyObjects[i].ra, sky::kDeepSkyObjects[i].dec));
    }
    return made;
  }();
  return vectors;
}

// The faintest deep-sky object drawn for a field of view (the Messier objects are drawn
// at every field): the brightest NGC and IC at wide fields, nearly all below a degree.
// One of unknown magnitude counts as this faint.
const double kUnknownDeepSkyMagnitude = 14.0;
double DeepSkyMagnitudeLimit(double fieldOfView) {
  return 7.0 + 3.0 * std::log10(60.0 / std::max(0.1, fieldOfView / kDegree));
}
double DeepSkyMagnitude(const sky::CatalogueObject& object) {
  return std::isnan(object.magnitude) ? kUnknownDeepSkyMagnitude : object.magnitude;
}
// The deep sky in the order it is drawn at any field, with the magnitude that decides
// it (a Messier object's is that of the brightest), so that a frame looks at the few it
// draws only.
struct DeepSkyEntry {
  float shownBy;
  int index;
};
const std::vector<DeepSkyEntry>& DeepSkyOrder() {
  static const std::vector<DeepSkyEntry> order = [] {
    std::vector<DeepSkyEntry> made;
    for (int i = 0; i < sky::kDeepSkyObjectCount; ++i) {
      const sky::CatalogueObject& object = sky::kDeepSkyObjects[i];
      made.push_back({object.category[0] == 'M' ? -100.0f : static_cast<float>(DeepSkyMagnitude(object)), i});
    }
    std::stable_sort(made.begin(), made.end(),
                     [](const DeepSkyEntry& a, const DeepSkyEntry& b) { return a.shownBy < b.shownBy; });
    return made;
  }();
  return order;
}
// The largest deep-sky object's size: farther than the canvas's corners and half of it
// from the centre, none reaches the canvas.
double LargestDeepSky() {
  static const double largest = [] {
    double most = 0.0;
    for (int i = 0; i < sky::kDeepSkyObjectCount; ++i) most = std::max(most, sky::kDeepSkyObjects[i].angularSize);
    return most;
  }();
  return largest;
}

// The smallest outline drawn, and the open square of an object of unknown size.
const double kLeastOutline = 3.0, kUnknownSize = 3.0;
const uint32_t kDeepSkyColour = 0x9A70C8;

// A circle on the sky projects to a circle: through its two points on the great
// circle from the view's centre through its own, which are a diameter of the image.
bool Outline(const Frame& frame, const sky::Vec3& c, double angularSize, double* x, double* y, double* radius) {
  sky::Vec3 toward = {frame.f.x - Dot(frame.f, c) * c.x, frame.f.y - Dot(frame.f, c) * c.y,
                      frame.f.z - Dot(frame.f, c) * c.z};
  double length = std::sqrt(Dot(toward, toward));
  if (length < 1e-12) {
    toward = frame.n;
    length = 1.0;
  }
  const double half = angularSize / 2, cs = std::cos(half), sn = std::sin(half) / length;
  const sky::Vec3 nearer = {c.x * cs + toward.x * sn, c.y * cs + toward.y * sn, c.z * cs + toward.z * sn};
  const sky::Vec3 farther = {c.x * cs - toward.x * sn, c.y * cs - toward.y * sn, c.z * cs - toward.z * sn};
  double x1, y1, x2, y2;
  if (!Project(frame, nearer, &x1, &y1) || !Project(frame, farther, &x2, &y2)) return false;
  *x = (x1 + x2) / 2;
  *y = (y1 + y2) / 2;
  *radius = std::hypot(x2 - x1, y2 - y1) / 2;
  return true;
}

// A circle's outline a pixel wide, its light added to what is there so that the stars
// inside stay, row by row within the canvas: as cheap however large the circle.
void Ring(DibCanvas& canvas, double x, double y, double radius, uint32_t rgb, int alpha) {
  const double outer = radius + 0.5, inner = radius - 0.5;
  const int width = canvas.width();
  const int y0 = std::max(0, static_cast<int>(std::floor(y - outer)));
  const int y1 = std::min(canvas.height() - 1, static_cast<int>(std::ceil(y + outer)));
  uint32_t* bits = canvas.bits();
  auto span = [&](int py, double from, double to) {
    const int x0 = std::max(0, static_cast<int>(std::ceil(from - 0.5)));
    const int x1 = std::min(width, static_cast<int>(std::ceil(to - 0.5)));
    for (int px = x0; px < x1; ++px) AddLight(&bits[py * width + px], rgb, alpha);
  };
  for (int py = y0; py <= y1; ++py) {
    const double dy = py + 0.5 - y, d2 = dy * dy;
    if (d2 >= outer * outer) continue;
    const double reach = std::sqrt(outer * outer - d2);
    if (inner <= 0 || d2 >= inner * inner) {
      span(py, x - reach, x + reach);
    } else {
      const double hole = std::sqrt(inner * inner - d2);
      span(py, x - reach, x - hole);
      span(py, x + hole, x + reach);
    }
  }
}

// An open square about a point, for an object of unknown size.
void Square(DibCanvas& canvas, double x, double y, double half, uint32_t rgb, int alpha) {
  const int left = static_cast<int>(std::lround(x - half)), right = static_cast<int>(std::lround(x + half));
  const int top = static_cast<int>(std::lround(y - half)), bottom = static_cast<int>(std::lround(y + half));
  uint32_t* bits = canvas.bits();
  auto light = [&](int px, int py) {
    if (px < 0 || py < 0 || px >= canvas.width() || py >= canvas.height()) return;
    AddLight(&bits[py * canvas.width() + px], rgb, alpha);
  };
  for (int px = left; px <= right; ++px) light(px, top), light(px, bottom);
  for (int py = top + 1; py < bottom; ++py) light(left, py), light(right, py);
}

// Calls visit(index, x, y, radius, below) for each deep-sky object that the view draws on
// the canvas: its outline's centre and radius (0: of unknown size).
template <typename Visit>
void EachDeepSky(const Frame& frame, const Ground& ground, bool groundStars, double fieldOfView, int width,
                 int height, Visit visit) {
  const std::vector<sky::Vec3>& vectors = DeepSkyVectors();
  const double limit = DeepSkyMagnitudeLimit(fieldOfView);
  const double corner = std::hypot(frame.cx + 8, frame.cy + 8) / frame.scale;
  const double nearest = std::cos(std::min(kPi, 2 * std::atan(corner / 2) + LargestDeepSky() / 2));
  for (const DeepSkyEntry& entry : DeepSkyOrder()) {
    if (entry.shownBy > limit) break;
    const int i = entry.index;
    const sky::CatalogueObject& object = sky::kDeepSkyObjects[i];
    if (Dot(vectors[i], frame.f) < nearest) continue;
    double x, y, radius = 0.0;
    if (object.angularSize > 0) {
      if (!Outline(frame, vectors[i], object.angularSize, &x, &y, &radius)) continue;
      radius = std::max(kLeastOutline, radius);
    } else if (!Project(frame, vectors[i], &x, &y)) {
      continue;
    }
    const double margin = std::max(radius, kUnknownSize) + 2;
    if (x < -margin || y < -margin || x > width + margin || y > height + margin) continue;
    const bool below = ground.Below(vectors[i]);
    if (below && !groundStars) continue;
    visit(i, x, y, radius, below);
  }
}

int DrawDeepSky(const Frame& frame, const Ground& ground, bool groundStars, double fieldOfView, DibCanvas& canvas) {
  int drawn = 0;
  EachDeepSky(frame, ground, groundStars, fieldOfView, canvas.width(), canvas.height(),
              [&](int, double x, double y, double radius, bool below) {
                ++drawn;
                const int alpha = below ? 90 : 230;
                if (radius > 0) {
                  Ring(canvas, x, y, radius, kDeepSkyColour, alpha);
                } else {
                  Square(canvas, x, y, kUnknownSize, kDeepSkyColour, alpha);
                }
              });
  return drawn;
}

// The faintest deep-sky object named: two magnitudes past the stars' names.
double DeepSkyLabelLimit(double fieldOfView) { return LabelMagnitudeLimit(fieldOfView) + 2.0; }

// The names of the brighter deep-sky objects beside their outlines (or their middles),
// after the stars' names, fainter ones as the field narrows.
void DrawDeepSkyLabels(const Frame& frame, const Ground& ground, bool groundStars, double fieldOfView,
                       LabelPlaces& places, int width, int height, std::vector<PlacedLabel>* placed) {
  const double limit = DeepSkyLabelLimit(fieldOfView);
  EachDeepSky(frame, ground, groundStars, fieldOfView, width, height,
              [&](int i, double x, double y, double radius, bool below) {
                const sky::CatalogueObject& object = sky::kDeepSkyObjects[i];
                if (DeepSkyMagnitude(object) > limit || x < 0 || y < 0 || x >= width || y >= height) return;
                const COLORREF colour = below ? RGB(80, 65, 100) : RGB(175, 140, 210);
                const double magnitude = DeepSkyMagnitude(object);
                // Beside the outline, else (a large one) beside its middle.
                if (!places.Beside(x, y, std::max(radius, kUnknownSize), magnitude, object.name, colour, placed)) {
                  places.Beside(x, y, kUnknownSize, magnitude, object.name, colour, placed);
                }
              });
}

int DrawStars(const Frame& frame, const Ground& ground, bool groundStars, double epochYears, DibCanvas& canvas,
              LabelPlaces& places, double obstacleLimit) {
  const std::vector<sky::Vec3>& vectors = StarVectors(epochYears);
  const double w = canvas.width(), h = canvas.height();
  // Farther from the centre than the canvas's corners (and a little more), a star is
  // off the canvas: one product tells, before the projection's.
  const double corner = std::hypot(frame.cx + 8, frame.cy + 8) / frame.scale;
  const double nearest = std::cos(std::min(kPi, 2 * std::atan(corner / 2)));
  int drawn = 0;
  for (int i = 0; i < stars::kStarCount; ++i) {
    double x, y;
    if (Dot(vectors[i], frame.f) < nearest) continue;
    if (!Project(frame, vectors[i], &x, &y) || x < -4 || y < -4 || x > w + 4 || y > h + 4) continue;
    const bool below = ground.Below(vectors[i]);
    if (below && !groundStars) continue;
    double radius, brightness;
    StarLook(stars::kStars[i].magnitude, &radius, &brightness);
    Disc(canvas, x, y, radius, 0xE8F0FF, below ? brightness * kGroundDimming : brightness);
    if (stars::kStars[i].magnitude < obstacleLimit) places.Obstruct(x, y, radius, stars::kStars[i].magnitude);
    ++drawn;
  }
  return drawn;
}

void DrawStarLabels(const Frame& frame, const Ground& ground, bool groundStars, double epochYears, double limit,
                    int width, int height, LabelPlaces& places, std::vector<PlacedLabel>* placed) {
  const std::vector<sky::Vec3>& vectors = StarVectors(epochYears);
  for (int i = 0; i < stars::kStarCount && stars::kStars[i].magnitude < limit; ++i) {
    double x, y;
    if (!*stars::kStars[i].label) continue;  // an unnamed star has no label
    if (!Project(frame, vectors[i], &x, &y) || x < 0 || y < 0 || x >= width || y >= height) continue;
    const bool below = ground.Below(vectors[i]);
    if (below && !groundStars) continue;
    double radius, brightness;
    StarLook(stars::kStars[i].magnitude, &radius, &brightness);
    places.Beside(x, y, radius, stars::kStars[i].magnitude, stars::kStars[i].label,
                  below ? RGB(70, 80, 95) : RGB(130, 150, 180), placed);
  }
}

// The altitude-zero line and the four cardinal points, at the site's horizon.
void DrawHorizon(const Frame& frame, const ViewState& view, DibCanvas& canvas) {
  LineBatch horizon(frame);
  for (const auto& [ra, dec] : view.horizon) horizon.Point(Unit(ra, dec));
  horizon.Draw(canvas.dc(), RGB(60, 170, 70), 2);
  canvas.Sync();
  const char* kCardinals[] = {"N", "E", "S", "W"};
  for (size_t i = 0; i < view.cardinals.size() && i < 4; ++i) {
    double x, y;
    if (Project(frame, Unit(view.cardinals[i].first, view.cardinals[i].second), &x, &y)) {
      Label(canvas, x - 4, y + 4, kCardinals[i], RGB(90, 220, 100));
    }
  }
}

// A disc lit from one side: a point at (s, t) of the unit disc, s toward the bright
// limb, is lit when s >= -cos(phase) sqrt(1 - t^2) (the terminator's ellipse); the
// dark part keeps a faint glow so that the disc's outline stays. It hides what is
// behind it, as the Moon does the stars and the figures' lines.
void PhasedDisc(DibCanvas& canvas, double x, double y, double radius, uint32_t rgb, double phase, double bx,
                double by) {
  const int x0 = std::max(0, static_cast<int>(std::floor(x - radius - 1)));
  const int x1 = std::min(canvas.width() - 1, static_cast<int>(std::ceil(x + radius + 1)));
  const int y0 = std::max(0, static_cast<int>(std::floor(y - radius - 1)));
  const int y1 = std::min(canvas.height() - 1, static_cast<int>(std::ceil(y + radius + 1)));
  const double cosPhase = std::cos(phase);
  uint32_t* bits = canvas.bits();
  for (int py = y0; py <= y1; ++py) {
    const double dy = py + 0.5 - y;
    for (int px = x0; px <= x1; ++px) {
      const double dx = px + 0.5 - x;
      const double coverage = std::min(1.0, std::max(0.0, radius + 0.5 - std::sqrt(dx * dx + dy * dy)));
      if (coverage <= 0.0) continue;
      const double s = (dx * bx + dy * by) / radius, t = (dy * bx - dx * by) / radius;
      const double edge = -cosPhase * std::sqrt(std::max(0.0, 1.0 - t * t));
      const double lit = std::min(1.0, std::max(0.0, (s - edge) * radius + 0.5));
      Cover(&bits[py * canvas.width() + px], Scaled(rgb, 0.08 + 0.92 * lit), static_cast<int>(coverage * 256));
    }
  }
}

void DrawBodies(const Frame& frame, const SkyScene& scene, const Ground& ground, bool groundStars, DibCanvas& canvas,
                LabelPlaces& places) {
  for (const SkyBody& body : scene.bodies) {
    double x, y;
    const sky::Vec3 v = Unit(body.ra, body.dec);
    if (!body.disc || !Project(frame, v, &x, &y)) continue;
    const double radius = DiscRadius(body.angularSize, frame.scale);
    if (x + radius < 0 || y + radius < 0 || x - radius > canvas.width() || y - radius > canvas.height()) continue;
    const bool below = ground.Below(v);
    if (below && !groundStars) continue;
    const double brightness = below ? kGroundDimming : 1.0;
    double sx, sy;
    // The bright limb's direction on the canvas: toward the Sun along the sky.
    const sky::Vec3 sun = Unit(body.sunRA, body.sunDec);
    const double along = Dot(sun, v);
    const sky::Vec3 toward = {v.x + 1e-4 * (sun.x - along * v.x), v.y + 1e-4 * (sun.y - along * v.y),
                              v.z + 1e-4 * (sun.z - along * v.z)};
    if (body.phased && radius > 2.5 && Project(frame, toward, &sx, &sy) && std::hypot(sx - x, sy - y) > 0) {
      const double length = std::hypot(sx - x, sy - y);
      const uint32_t rgb = Rgb(body.colour);
      const uint32_t dimmed = below ? (((rgb >> 16 & 0xFF) / 3) << 16) | (((rgb >> 8 & 0xFF) / 3) << 8) | ((rgb & 0xFF) / 3)
                                    : rgb;
      PhasedDisc(canvas, x, y, radius, dimmed, body.phaseAngle, (sx - x) / length, (sy - y) / length);
    } else {
      Disc(canvas, x, y, radius, Rgb(body.colour), brightness, radius > 2.5);
    }
    places.Obstruct(x, y, radius, body.magnitude);
  }
}

void DrawBodyLabels(const Frame& frame, const SkyScene& scene, const Ground& ground, bool groundStars, int width,
                    int height, LabelPlaces& places, std::vector<PlacedLabel>* placed) {
  for (const SkyBody& body : scene.bodies) {
    double x, y;
    const sky::Vec3 v = Unit(body.ra, body.dec);
    if (!body.label || !Project(frame, v, &x, &y)) continue;
    if (x < 0 || y < 0 || x >= width || y >= height) continue;
    const bool below = ground.Below(v);
    if (below && !groundStars) continue;
    places.Beside(x, y, DiscRadius(body.angularSize, frame.scale), body.magnitude, body.name,
                  below ? RGB(115, 105, 70) : RGB(230, 210, 140), placed);
  }
}

// An indicator's shape in the tangent plane at its centre: half its height (north) and
// width (east), in radians, and the unit vectors of both directions.
struct IndicatorShape {
  sky::Vec3 centre, east, north;
  double half, halfWidth;
};

IndicatorShape ShapeOf(const PIndicator& indicator) {
  const double sa = std::sin(indicator.fCentreRA), ca = std::cos(indicator.fCentreRA);
  const double sd = std::sin(indicator.fCentreDec), cd = std::cos(indicator.fCentreDec);
  IndicatorShape shape;
  shape.centre = Unit(indicator.fCentreRA, indicator.fCentreDec);
  shape.east = {-sa, ca, 0.0};
  shape.north = {-sd * ca, -sd * sa, cd};
  shape.half = indicator.fVertical / 2;
  shape.halfWidth = indicator.fHorizontal > 0 ? indicator.fHorizontal / 2 : shape.half;
  return shape;
}

// Style 2 of the indicator record: a cross-hair, two lines through the centre.
const unsigned char kCrossHairStyle = 2;

// The telescope's field: a circle of fVertical across, or with fHorizontal set an
// ellipse (style 0) or a box (any other style but the cross-hair's) of fHorizontal by
// fVertical; a cross-hair (style 2) of lines fVertical long north-south and fHorizontal
// (or fVertical) east-west; each rolled by fRollAngle from north through east.
void DrawIndicator(const Frame& frame, const PIndicator& indicator, HDC dc) {
  const IndicatorShape shape = ShapeOf(indicator);
  const sky::Vec3& c = shape.centre;
  const bool box = indicator.fHorizontal > 0 && indicator.fIndicatorStyle != 0;
  const double roll = indicator.fRollAngle;
  auto at = [&](double u, double v) {  // east, north in the tangent plane, rolled
    const double ur = u * std::cos(roll) + v * std::sin(roll), vr = v * std::cos(roll) - u * std::sin(roll);
    return sky::Vec3{c.x + ur * shape.east.x + vr * shape.north.x, c.y + ur * shape.east.y + vr * shape.north.y,
                     c.z + ur * shape.east.z + vr * shape.north.z};
  };
  const COLORREF colour = RGB(indicator.fRed >> 8, indicator.fGreen >> 8, indicator.fBlue >> 8);
  if (indicator.fIndicatorStyle == kCrossHairStyle) {
    const int kSteps = 16;  // each arm a great circle's arc, drawn in steps
    for (const bool northward : {true, false}) {
      LineBatch line(frame);
      const double reach = northward ? shape.half : shape.halfWidth;
      for (int i = 0; i <= kSteps; ++i) {
        const double t = reach * (2.0 * i / kSteps - 1.0);
        line.Point(northward ? at(0.0, t) : at(t, 0.0));
      }
      line.Draw(dc, colour, 1);
    }
    return;
  }
  LineBatch ring(frame);
  const int kSteps = 96;
  for (int i = 0; i <= kSteps; ++i) {
    const double t = 2 * kPi * i / kSteps;
    double u = shape.halfWidth * std::sin(t), v = shape.half * std::cos(t);
    if (box) {
      const double m = std::max(std::fabs(std::sin(t)), std::fabs(std::cos(t)));
      u /= m;
      v /= m;
    }
    ring.Point(at(u, v));
  }
  ring.Draw(dc, colour, 2);
}

// The label of the system's code page (the record's) as UTF-8, the labels' encoding.
std::string LabelText(const Str255 text) {
  const int length = std::min<int>(text[0], 255);
  wchar_t wide[256];
  const int count = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(text) + 1, length, wide, 256);
  char utf8[1024];
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, count, utf8, sizeof utf8, nullptr, nullptr);
  return std::string(utf8, std::max(bytes, 0));
}

// Each indicator's label beside it (right of its widest extent, else left, above or
// below), placed before any other label so that the others keep clear of it.
void PlaceIndicatorLabels(const Frame& frame, const SkyScene& scene, LabelPlaces& places,
                          std::vector<PlacedLabel>* placed) {
  const double kBrighterThanAny = -30.0;  // no object's disc turns it away
  auto place = [&](const PIndicator& indicator) {
    const std::string text = LabelText(indicator.fString);
    double x, y;
    const IndicatorShape shape = ShapeOf(indicator);
    if (text.empty() || !Project(frame, shape.centre, &x, &y)) return;
    const double radius = std::max(shape.half, shape.halfWidth) * frame.scale;
    places.Beside(x, y, radius + 3, kBrighterThanAny,
                  text, RGB(indicator.fRed >> 8, indicator.fGreen >> 8, indicator.fBlue >> 8), placed);
  };
  if (!scene.hasIndicator) return;
  place(scene.indicator);
  for (const PIndicator& more : scene.moreIndicators) place(more);
}

void DrawSelection(const Frame& frame, const SkyScene& scene, HDC dc) {
  double x, y;
  if (!Project(frame, Unit(scene.selectedRA, scene.selectedDec), &x, &y)) return;
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 0));
  HGDIOBJ old = SelectObject(dc, pen);
  const int r = 9, g = 4, px = static_cast<int>(x), py = static_cast<int>(y);
  const int kArms[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
  for (const auto& arm : kArms) {
    MoveToEx(dc, px + arm[0] * g, py + arm[1] * g, nullptr);
    LineTo(dc, px + arm[0] * r, py + arm[1] * r);
  }
  SelectObject(dc, old);
  DeleteObject(pen);
}

// The overlay along the top, on a band of its own so that it reads over any sky.
void DrawOverlay(const std::string& text, DibCanvas& canvas) {
  if (text.empty()) return;
  const int band = std::min(canvas.height(), 18);
  uint32_t* bits = canvas.bits();
  for (int i = 0; i < band * canvas.width(); ++i) bits[i] = (bits[i] >> 1) & 0x7F7F7F;
  GdiLabel(canvas.dc(), 6, 2, text, RGB(210, 210, 170));
}

}  // namespace

bool ProjectToCanvas(const ViewState& view, int width, int height, double ra, double dec, double* x, double* y) {
  return Project(MakeFrame(view, width, height), Unit(ra, dec), x, y);
}

void CanvasToSky(const ViewState& view, int width, int height, double x, double y, double* ra, double* dec) {
  const Frame frame = MakeFrame(view, width, height);
  const double X = (frame.cx - x) / frame.scale, Y = (frame.cy - y) / frame.scale;
  const double rho2 = X * X + Y * Y;
  const double z = (4.0 - rho2) / (4.0 + rho2);
  const double u = X * (1.0 + z) / 2.0, v = Y * (1.0 + z) / 2.0;
  const sky::Vec3 d = {u * frame.e.x + v * frame.n.x + z * frame.f.x, u * frame.e.y + v * frame.n.y + z * frame.f.y,
                       u * frame.e.z + v * frame.n.z + z * frame.f.z};
  double r;
  sky::CartesianToSpherical(d, ra, dec, &r);
  *ra = sky::NormaliseAngle(*ra);
}

void ViewAxes(const ViewState& view, sky::Vec3* left, sky::Vec3* up) {
  const Frame frame = MakeFrame(view, 1, 1);
  *left = frame.e;
  *up = frame.n;
}

double PixelsPerRadian(const ViewState& view, int width) { return MakeFrame(view, width, 1).scale; }

double DiscRadius(double angularSize, double pixelsPerRadian) {
  return std::min(kLargestDisc, std::max(2.5, angularSize / 2 * pixelsPerRadian));
}

double BrightLimbAngle(double ra, double dec, double sunRA, double sunDec) {
  return sky::NormaliseAngle(std::atan2(std::cos(sunDec) * std::sin(sunRA - ra),
                                        std::sin(sunDec) * std::cos(dec) -
                                            std::cos(sunDec) * std::sin(dec) * std::cos(sunRA - ra)));
}

double LabelMagnitudeLimit(double fieldOfView) {
  const double degrees = std::max(0.1, fieldOfView / kDegree);
  return std::min(6.0, std::max(1.5, 2.2 + 2.5 * std::log10(90.0 / degrees)));
}

RenderStats RenderSky(const ViewState& view, const SkyScene& scene, DibCanvas& canvas) {
  RenderStats stats;
  const Frame frame = MakeFrame(view, canvas.width(), canvas.height());
  HDC dc = canvas.dc();
  const uint32_t night = 0x060A1C;
  std::fill(canvas.bits(), canvas.bits() + canvas.width() * canvas.height(), night);
  Ground ground;
  if (view.hasZenith) {
    ground.has = true;
    ground.zenith = Unit(view.zenithRA, view.zenithDec);
    DrawGround(frame, ground, canvas);
  }
  if (view.grid) DrawGrid(frame, view, canvas);
  if (view.constellations) DrawConstellations(frame, canvas);
  if (view.deepSky) stats.deepSkyDrawn = DrawDeepSky(frame, ground, view.groundStars, view.fieldOfView, canvas);
  LabelPlaces places(canvas);
  const double limit = LabelMagnitudeLimit(view.fieldOfView);
  // The stars that a label may not cover: those brighter than the faintest object named.
  const double obstacles = !view.labels ? -100.0 : view.deepSky ? DeepSkyLabelLimit(view.fieldOfView) : limit;
  stats.starsDrawn = DrawStars(frame, ground, view.groundStars, view.epochYears, canvas, places, obstacles);
  DrawBodies(frame, scene, ground, view.groundStars, canvas, places);
  canvas.Sync();
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  PlaceIndicatorLabels(frame, scene, places, &stats.indicatorLabels);
  if (view.labels) {
    DrawBodyLabels(frame, scene, ground, view.groundStars, canvas.width(), canvas.height(), places, &stats.labels);
    DrawStarLabels(frame, ground, view.groundStars, view.epochYears, limit, canvas.width(), canvas.height(), places,
                   &stats.labels);
    if (view.deepSky) {
      DrawDeepSkyLabels(frame, ground, view.groundStars, view.fieldOfView, places, canvas.width(), canvas.height(),
                        &stats.labels);
    }
  }
  if (view.constellations) DrawConstellationNames(frame, places, canvas.width(), canvas.height(), &stats.marks);
  if (view.grid) DrawGridLabels(frame, view, places, canvas.width(), canvas.height(), &stats.marks);
  if (!view.horizon.empty()) DrawHorizon(frame, view, canvas);
  if (scene.hasSelection) DrawSelection(frame, scene, dc);
  if (scene.hasIndicator) {
    DrawIndicator(frame, scene.indicator, dc);
    for (const PIndicator& more : scene.moreIndicators) DrawIndicator(frame, more, dc);
  }
  canvas.Sync();
  DrawOverlay(view.overlay, canvas);
  SelectObject(dc, oldFont);
  canvas.Sync();
  if (view.night) NightColours(canvas);
  return stats;
}

void NightColours(DibCanvas& canvas) {
  uint32_t* bits = canvas.bits();
  for (int i = 0; i < canvas.width() * canvas.height(); ++i) {
    const uint32_t p = bits[i];
    const uint32_t brightest = std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF});
    bits[i] = (brightest * 3 / 4) << 16;
  }
}

int NearestStar(double ra, double dec, double radius, double epochYears) {
  const sky::Vec3 d = Unit(ra, dec);
  const std::vector<sky::Vec3>& vectors = StarVectors(epochYears);
  int best = -1;
  double bestCos = std::cos(radius);
  for (int i = 0; i < stars::kStarCount; ++i) {
    const double c = Dot(d, vectors[i]);
    if (c > bestCos) {
      bestCos = c;
      best = i;
    }
  }
  return best;
}

int NearestDeepSky(const ViewState& view, double ra, double dec, double radius) {
  if (!view.deepSky) return -1;
  Ground ground;
  ground.has = view.hasZenith;
  ground.zenith = Unit(view.zenithRA, view.zenithDec);
  const sky::Vec3 d = Unit(ra, dec);
  const std::vector<sky::Vec3>& vectors = DeepSkyVectors();
  const double limit = DeepSkyMagnitudeLimit(view.fieldOfView);
  int best = -1;
  double bestCos = std::cos(radius);
  for (const DeepSkyEntry& entry : DeepSkyOrder()) {
    if (entry.shownBy > limit) break;
    const int i = entry.index;
    const double c = Dot(d, vectors[i]);
    if (c <= bestCos) continue;
    if (!view.groundStars && ground.Below(vectors[i])) continue;
    bestCos = c;
    best = i;
  }
  return best;
}

bool DeepSkyOutline(const ViewState& view, int width, int height, double ra, double dec, double angularSize,
                    double* x, double* y, double* radius) {
  return Outline(MakeFrame(view, width, height), Unit(ra, dec), angularSize, x, y, radius);
}
