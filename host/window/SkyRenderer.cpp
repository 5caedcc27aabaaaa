#include "SkyRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

Frame MakeFrame(const ViewState& view, int width, int height) {
  Frame frame;
  const double sa = std::sin(view.centreRA), ca = std::cos(view.centreRA);
  const double sd = std::sin(view.centreDec), cd = std::cos(view.centreDec);
  frame.f = {cd * ca, cd * sa, sd};
  frame.e = {-sa, ca, 0.0};
  frame.n = {-sd * ca, -sd * sa, cd};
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

// An anti-aliased disc written straight into the pixels.
void Disc(DibCanvas& canvas, double x, double y, double radius, uint32_t rgb, double brightness) {
  const int x0 = std::max(0, static_cast<int>(std::floor(x - radius - 1)));
  const int x1 = std::min(canvas.width() - 1, static_cast<int>(std::ceil(x + radius + 1)));
  const int y0 = std::max(0, static_cast<int>(std::floor(y - radius - 1)));
  const int y1 = std::min(canvas.height() - 1, static_cast<int>(std::ceil(y + radius + 1)));
  uint32_t* bits = canvas.bits();
  for (int py = y0; py <= y1; ++py) {
    const double dy = py + 0.5 - y;
    for (int px = x0; px <= x1; ++px) {
      const double dx = px + 0.5 - x;
      const double coverage = std::min(1.0, std::max(0.0, radius + 0.5 - std::sqrt(dx * dx + dy * dy)));
      if (coverage > 0.0) AddLight(&bits[py * canvas.width() + px], rgb, static_cast<int>(coverage * brightness * 256));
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
    const POINT here = {static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))};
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

// Texts are UTF-8 up to here and UTF-16 to GDI.
void Label(HDC dc, double x, double y, const std::string& text, COLORREF colour) {
  SetTextColor(dc, colour);
  const std::wstring wide = Wide(text);
  TextOutW(dc, static_cast<int>(x), static_cast<int>(y), wide.data(), static_cast<int>(wide.size()));
}

// Labels that would overlap one already placed are left out: the first placed wins.
class LabelPlaces {
 public:
  void Place(HDC dc, double x, double y, const std::string& text, COLORREF colour) {
    SIZE size;
    const std::wstring wide = Wide(text);
    GetTextExtentPoint32W(dc, wide.data(), static_cast<int>(wide.size()), &size);
    const RECT box = {static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x) + size.cx,
                      static_cast<LONG>(y) + size.cy};
    for (const RECT& placed : placed_) {
      RECT overlap;
      if (IntersectRect(&overlap, &placed, &box)) return;
    }
    placed_.push_back(box);
    Label(dc, x, y, text, colour);
  }

 private:
  std::vector<RECT> placed_;
};

void DrawGrid(const Frame& frame, HDC dc) {
  LineBatch grid(frame);
  for (int hour = 0; hour < 24; ++hour) {
    for (int dec = -80; dec <= 80; dec += 2) grid.Point(Unit(hour * 15 * kDegree, dec * kDegree));
    grid.Break();
  }
  for (int dec = -80; dec <= 80; dec += 10) {
    for (int ra = 0; ra <= 360; ra += 2) grid.Point(Unit(ra * kDegree, dec * kDegree));
    grid.Break();
  }
  grid.Draw(dc, RGB(30, 50, 90));
}

void DrawConstellations(const Frame& frame, HDC dc) {
  LineBatch lines(frame);
  for (int i = 0; i < stars::kConstellationLineCount; ++i) {
    const stars::Segment& s = stars::kConstellationLines[i];
    lines.Point(Unit(s.ra1, s.dec1));
    lines.Point(Unit(s.ra2, s.dec2));
    lines.Break();
  }
  lines.Draw(dc, RGB(40, 80, 110));
}

// The unit vector of the star table, made once.
const std::vector<sky::Vec3>& StarVectors() {
  static const std::vector<sky::Vec3> vectors = [] {
    std::vector<sky::Vec3> v(stars::kStarCount);
    for (int i = 0; i < stars::kStarCount; ++i) v[i] = Unit(stars::kStars[i].ra, stars::kStars[i].dec);
    return v;
  }();
  return vectors;
}

void DrawStars(const Frame& frame, DibCanvas& canvas) {
  const std::vector<sky::Vec3>& vectors = StarVectors();
  const double w = canvas.width(), h = canvas.height();
  for (int i = 0; i < stars::kStarCount; ++i) {
    double x, y;
    if (!Project(frame, vectors[i], &x, &y) || x < -4 || y < -4 || x > w + 4 || y > h + 4) continue;
    double radius, brightness;
    StarLook(stars::kStars[i].magnitude, &radius, &brightness);
    Disc(canvas, x, y, radius, 0xE8F0FF, brightness);
  }
}

void DrawStarLabels(const Frame& frame, HDC dc, int width, int height, LabelPlaces& places) {
  const std::vector<sky::Vec3>& vectors = StarVectors();
  for (int i = 0; i < stars::kStarCount && stars::kStars[i].magnitude < 1.6; ++i) {
    double x, y;
    if (!Project(frame, vectors[i], &x, &y) || x < 0 || y < 0 || x >= width || y >= height) continue;
    places.Place(dc, x + 5, y - 6, stars::kStars[i].name, RGB(120, 140, 170));
  }
}

// The altitude-zero line and the four cardinal points, at the site's horizon.
void DrawHorizon(const Frame& frame, const ViewState& view, HDC dc) {
  LineBatch horizon(frame);
  for (const auto& [ra, dec] : view.horizon) horizon.Point(Unit(ra, dec));
  horizon.Draw(dc, RGB(60, 170, 70), 2);
  const char* kCardinals[] = {"N", "E", "S", "W"};
  for (size_t i = 0; i < view.cardinals.size() && i < 4; ++i) {
    double x, y;
    if (Project(frame, Unit(view.cardinals[i].first, view.cardinals[i].second), &x, &y)) {
      Label(dc, x - 4, y + 4, kCardinals[i], RGB(90, 220, 100));
    }
  }
}

void DrawBodies(const Frame& frame, const SkyScene& scene, const ViewState& view, DibCanvas& canvas,
                LabelPlaces& places) {
  const double pixelsPerRadian = frame.scale;
  for (const SkyBody& body : scene.bodies) {
    double x, y;
    if (!body.disc || !Project(frame, Unit(body.ra, body.dec), &x, &y)) continue;
    if (x < -500 || y < -500 || x > canvas.width() + 500 || y > canvas.height() + 500) continue;
    const double radius = std::min(400.0, std::max(2.5, body.angularSize / 2 * pixelsPerRadian));
    Disc(canvas, x, y, radius, Rgb(body.colour), 1.0);
  }
  canvas.Sync();
  if (!view.labels) return;
  for (const SkyBody& body : scene.bodies) {
    double x, y;
    if (!body.label || !Project(frame, Unit(body.ra, body.dec), &x, &y)) continue;
    if (x < 0 || y < 0 || x >= canvas.width() || y >= canvas.height()) continue;
    const double radius = std::max(2.5, body.angularSize / 2 * pixelsPerRadian);
    places.Place(canvas.dc(), x + radius + 3, y - 7, body.name, RGB(230, 210, 140));
  }
}

// The telescope's field: a circle of fVertical across, or with fHorizontal set an
// ellipse (style 0) or a box (any other style) of fHorizontal by fVertical, rolled by
// fRollAngle from north through east, and its label beside it.
void DrawIndicator(const Frame& frame, const PIndicator& indicator, HDC dc) {
  const sky::Vec3 c = Unit(indicator.fCentreRA, indicator.fCentreDec);
  const double sa = std::sin(indicator.fCentreRA), ca = std::cos(indicator.fCentreRA);
  const double sd = std::sin(indicator.fCentreDec), cd = std::cos(indicator.fCentreDec);
  const sky::Vec3 east = {-sa, ca, 0.0}, north = {-sd * ca, -sd * sa, cd};
  const double half = indicator.fVertical / 2;
  const double halfWidth = indicator.fHorizontal > 0 ? indicator.fHorizontal / 2 : half;
  const bool box = indicator.fHorizontal > 0 && indicator.fIndicatorStyle != 0;
  const double roll = indicator.fRollAngle;
  LineBatch ring(frame);
  const int kSteps = 96;
  for (int i = 0; i <= kSteps; ++i) {
    const double t = 2 * kPi * i / kSteps;
    double u = halfWidth * std::sin(t), v = half * std::cos(t);  // east, north in the tangent plane
    if (box) {
      const double m = std::max(std::fabs(std::sin(t)), std::fabs(std::cos(t)));
      u = halfWidth * std::sin(t) / m;
      v = half * std::cos(t) / m;
    }
    const double ur = u * std::cos(roll) + v * std::sin(roll), vr = v * std::cos(roll) - u * std::sin(roll);
    const sky::Vec3 p = {c.x + ur * east.x + vr * north.x, c.y + ur * east.y + vr * north.y,
                         c.z + ur * east.z + vr * north.z};
    ring.Point(p);
  }
  const COLORREF colour = RGB(indicator.fRed >> 8, indicator.fGreen >> 8, indicator.fBlue >> 8);
  ring.Draw(dc, colour, 2);
  double x, y, ex, ey;
  if (!Project(frame, c, &x, &y)) return;
  const sky::Vec3 edge = {c.x - halfWidth * east.x, c.y - halfWidth * east.y, c.z - halfWidth * east.z};
  if (!Project(frame, edge, &ex, &ey)) ex = x;
  const int length = std::min<int>(indicator.fString[0], 255);
  Label(dc, std::max(ex, x) + 6, y - 7, Utf8FromAnsi(reinterpret_cast<const char*>(indicator.fString) + 1, length),
        colour);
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

double PixelsPerRadian(const ViewState& view, int width) { return MakeFrame(view, width, 1).scale; }

void RenderSky(const ViewState& view, const SkyScene& scene, DibCanvas& canvas) {
  const Frame frame = MakeFrame(view, canvas.width(), canvas.height());
  HDC dc = canvas.dc();
  const uint32_t night = 0x060A1C;
  std::fill(canvas.bits(), canvas.bits() + canvas.width() * canvas.height(), night);
  if (view.grid) DrawGrid(frame, dc);
  if (view.constellations) DrawConstellations(frame, dc);
  canvas.Sync();
  DrawStars(frame, canvas);
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  LabelPlaces places;
  DrawBodies(frame, scene, view, canvas, places);
  if (view.labels) DrawStarLabels(frame, dc, canvas.width(), canvas.height(), places);
  if (!view.horizon.empty()) DrawHorizon(frame, view, dc);
  if (scene.hasSelection) DrawSelection(frame, scene, dc);
  if (scene.hasIndicator) DrawIndicator(frame, scene.indicator, dc);
  SelectObject(dc, oldFont);
  canvas.Sync();
}

int NearestStar(double ra, double dec, double radius) {
  const sky::Vec3 d = Unit(ra, dec);
  const std::vector<sky::Vec3>& vectors = StarVectors();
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
