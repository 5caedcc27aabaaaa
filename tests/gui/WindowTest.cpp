// The window view on real windows and menus under a display: the renderer into a
// bitmap, then the reference host's engine shown in windows, driven by real input.
#include <gtest/gtest.h>
#include <wincodec.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <tuple>
#include <regex>
#include <sstream>

#include "DibCanvas.h"
#include "GuiDriver.h"
#include "HostSession.h"
#include "Sky.h"
#include "SkyRenderer.h"
#include "StarTable.h"
#include "WideText.h"
#include "WindowView.h"

namespace {

using sky::kDegree;

// A PNG read back through WIC's decoder, as 0x00RRGGBB pixels.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Image ReadPng(const std::string& path) {
  Image image;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  const std::wstring wide(path.begin(), path.end());
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr)) hr = factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ,
                                                             WICDecodeMetadataCacheOnDemand, &decoder);
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(&converter);
  if (SUCCEEDED(hr)) hr = converter->Initialize(frame, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr,
                                                0.0, WICBitmapPaletteTypeCustom);
  UINT width = 0, height = 0;
  if (SUCCEEDED(hr)) hr = converter->GetSize(&width, &height);
  if (SUCCEEDED(hr)) {
    image.pixels.resize(static_cast<size_t>(width) * height);
    hr = converter->CopyPixels(nullptr, width * 4, width * height * 4, reinterpret_cast<BYTE*>(image.pixels.data()));
  }
  if (SUCCEEDED(hr)) {
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    for (uint32_t& pixel : image.pixels) pixel &= 0xFFFFFF;
  }
  for (IUnknown* object : {static_cast<IUnknown*>(converter), static_cast<IUnknown*>(frame),
                           static_cast<IUnknown*>(decoder), static_cast<IUnknown*>(factory)}) {
    if (object) object->Release();
  }
  return image;
}

int Red(uint32_t pixel) { return (pixel >> 16) & 0xFF; }
int Green(uint32_t pixel) { return (pixel >> 8) & 0xFF; }
bool Reddish(uint32_t pixel) { return Red(pixel) > 150 && Green(pixel) < 80; }

// The deep sky's own tint: its outlines' light over the night sky.
bool DeepSkyTinted(uint32_t pixel) { return Red(pixel) > 100 && (pixel & 0xFF) > 150 && Green(pixel) < Red(pixel); }

// At how many of 72 points on a circle of that radius about (x, y) a pixel within one
// of it is of the kind.
template <typename Picture>
int OnCircle(const Picture& picture, double x, double y, double radius, bool (*kind)(uint32_t)) {
  int found = 0;
  for (int i = 0; i < 72; ++i) {
    const int px = static_cast<int>(std::lround(x + radius * std::cos(i * 5 * kDegree)));
    const int py = static_cast<int>(std::lround(y + radius * std::sin(i * 5 * kDegree)));
    bool hit = false;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) hit = hit || kind(picture.At(px + dx, py + dy));
    }
    found += hit;
  }
  return found;
}
template <typename Picture>
int RedOnCircle(const Picture& picture, double x, double y, double radius) {
  return OnCircle(picture, x, y, radius, Reddish);
}

struct CanvasPicture {
  const DibCanvas& canvas;
  uint32_t At(int x, int y) const { return canvas.Pixel(x, y); }
};

PIndicator TelescopeIndicator(double ra, double dec, double size) {
  PIndicator indicator = {};
  indicator.fDrawIndicator = 1;
  indicator.fCentreRA = ra;
  indicator.fCentreDec = dec;
  indicator.fVertical = size;
  indicator.fRed = 65535;
  const char label[] = "Our Telescope";
  indicator.fString[0] = sizeof label - 1;
  std::memcpy(indicator.fString + 1, label, sizeof label - 1);
  return indicator;
}

// A 60-degree view of the equator without grid and figures, for the indicator's cases.
ViewState IndicatorView() {
  ViewState view;
  view.fieldOfView = 60 * kDegree;
  view.grid = view.constellations = view.labels = false;
  return view;
}

// The telescope's indicator of that size in the middle of that view.
SkyScene IndicatorScene(double size) {
  SkyScene scene;
  scene.hasIndicator = true;
  scene.indicator = TelescopeIndicator(0.0, 0.0, size);
  return scene;
}

// ---- the renderer, without a window ----

TEST(SkyRenderer, ProjectionAndItsInverseAgree) {
  ViewState view;
  view.centreRA = 1.4;
  view.centreDec = 0.3;
  view.fieldOfView = 90 * kDegree;
  const double points[][2] = {{1.4, 0.3}, {1.0, 0.0}, {2.2, 0.9}, {0.9, -0.5}, {1.4, 1.2}};
  for (const auto& point : points) {
    double x, y, ra, dec;
    ASSERT_TRUE(ProjectToCanvas(view, 1280, 800, point[0], point[1], &x, &y));
    CanvasToSky(view, 1280, 800, x, y, &ra, &dec);
    EXPECT_NEAR(ra, point[0], 1e-9);
    EXPECT_NEAR(dec, point[1], 1e-9);
  }
  double x, y;
  ProjectToCanvas(view, 1280, 800, 1.4, 0.3, &x, &y);
  EXPECT_DOUBLE_EQ(x, 640.0);
  EXPECT_DOUBLE_EQ(y, 400.0);
  // The field of view spans the width; east (larger RA) is to the left, north up.
  view.centreDec = 0.0;
  ASSERT_TRUE(ProjectToCanvas(view, 1280, 800, 1.4 + 45 * kDegree, 0.0, &x, &y));
  EXPECT_NEAR(x, 0.0, 1e-6);
  EXPECT_NEAR(y, 400.0, 1e-6);
  ASSERT_TRUE(ProjectToCanvas(view, 1280, 800, 1.4 - 45 * kDegree, 0.0, &x, &y));
  EXPECT_NEAR(x, 1280.0, 1e-6);
  ASSERT_TRUE(ProjectToCanvas(view, 1280, 800, 1.4, 10 * kDegree, &x, &y));
  EXPECT_LT(y, 400.0);
}

// Past 90 degrees from the centre, as the widest field shows in the corners: the
// bright stars there are drawn where they project.
TEST(SkyRenderer, TheWidestFieldDrawsBeyondNinetyDegreesFromTheCentre) {
  ViewState view;
  view.fieldOfView = 3.0;  // radians, the wheel's widest
  view.grid = view.constellations = view.labels = false;
  const int width = 800, height = 600;
  int seen = 0, lit = 0;
  for (double centreRA = 0.0; centreRA < 6.2; centreRA += 0.5) {
    view.centreRA = centreRA;
    view.centreDec = 0.2;
    DibCanvas canvas(width, height);
    ASSERT_TRUE(canvas.ok());
    RenderSky(view, SkyScene(), canvas);
    const sky::Vec3 centre = {std::cos(view.centreDec) * std::cos(centreRA),
                              std::cos(view.centreDec) * std::sin(centreRA), std::sin(view.centreDec)};
    for (int i = 0; i < stars::kStarCount && stars::kStars[i].magnitude < 3.5; ++i) {
      const stars::Star& star = stars::kStars[i];
      const double away = std::acos(std::cos(star.dec) * std::cos(star.ra) * centre.x +
                                    std::cos(star.dec) * std::sin(star.ra) * centre.y + std::sin(star.dec) * centre.z);
      double x, y;
      if (away < 91 * kDegree || !ProjectToCanvas(view, width, height, star.ra, star.dec, &x, &y)) continue;
      if (x < 3 || y < 3 || x > width - 4 || y > height - 4) continue;
      ++seen;
      bool any = false;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) any = any || Green(canvas.Pixel(static_cast<int>(x) + dx, static_cast<int>(y) + dy)) > 60;
      }
      lit += any;
    }
  }
  EXPECT_GE(seen, 5) << "bright stars past 90 degrees that land on the canvas";
  EXPECT_EQ(lit, seen);
}

TEST(SkyRenderer, StarsAreBrighterAndLargerByMagnitude) {
  ASSERT_GT(stars::kStarCount, 9000);
  EXPECT_LT(stars::kStars[0].magnitude, -1.0);  // Sirius, brightest first
  ViewState view;
  view.centreRA = stars::kStars[0].ra;
  view.centreDec = stars::kStars[0].dec;
  view.fieldOfView = 40 * kDegree;
  view.grid = view.constellations = view.labels = false;
  DibCanvas canvas(400, 300);
  ASSERT_TRUE(canvas.ok());
  RenderSky(view, SkyScene(), canvas);
  // Sirius in the middle: a lit disc several pixels across.
  EXPECT_GT(Green(canvas.Pixel(200, 150)), 200);
  EXPECT_GT(Green(canvas.Pixel(203, 150)), 100);
  // A faint star is a dim point at most.
  int faint = -1;
  for (int i = stars::kStarCount - 1; i >= 0 && faint < 0; --i) {
    double x, y;
    if (stars::kStars[i].magnitude > 6.0 &&
        ProjectToCanvas(view, 400, 300, stars::kStars[i].ra, stars::kStars[i].dec, &x, &y) && x > 10 && y > 10 &&
        x < 390 && y < 290 && std::hypot(x - 200, y - 150) > 30) {
      faint = i;
      EXPECT_LT(Green(canvas.Pixel(static_cast<int>(x) + 3, static_cast<int>(y))), 60);
    }
  }
  EXPECT_GE(faint, 0);
}

// The indicator as the record describes it: a circle of fVertical, or an ellipse of
// fHorizontal by fVertical rolled by fRollAngle.
TEST(SkyRenderer, IndicatorIsDrawnAsTheRecordSays) {
  ViewState view;
  view.fieldOfView = 60 * kDegree;
  view.grid = view.constellations = view.labels = false;
  const double size = 10 * kDegree;
  struct Case {
    double horizontal, roll;
    double across, up;  // half extent in pixels expected left-right and up-down, as fractions of size's
    unsigned char style;  // a box's, which without fHorizontal is still a circle
  } cases[] = {{0.0, 0.0, 1.0, 1.0, 0}, {2 * size, 0.0, 2.0, 1.0, 0}, {2 * size, 90 * kDegree, 1.0, 2.0, 0},
               {0.0, 0.0, 1.0, 1.0, 1}};
  for (const Case& c : cases) {
    SkyScene scene;
    scene.hasIndicator = true;
    scene.indicator = TelescopeIndicator(0.0, 0.0, size);
    scene.indicator.fHorizontal = c.horizontal;
    scene.indicator.fRollAngle = c.roll;
    scene.indicator.fIndicatorStyle = c.style;
    DibCanvas canvas(800, 600);
    RenderSky(view, scene, canvas);
    const double half = size / 2 * PixelsPerRadian(view, 800);
    auto redNear = [&](double x, double y) {
      bool hit = false;
      for (int d = -2; d <= 2; ++d) {
        hit = hit || Reddish(canvas.Pixel(static_cast<int>(x) + d, static_cast<int>(y))) ||
              Reddish(canvas.Pixel(static_cast<int>(x), static_cast<int>(y) + d));
      }
      return hit;
    };
    EXPECT_TRUE(redNear(400 + c.across * half, 300)) << c.horizontal << " " << c.roll;
    EXPECT_TRUE(redNear(400, 300 - c.up * half)) << c.horizontal << " " << c.roll;
    if (c.horizontal == 0.0) {  // a circle: through the diagonal at its radius, not a box's corner
      EXPECT_TRUE(redNear(400 + half / std::sqrt(2.0), 300 - half / std::sqrt(2.0))) << "style " << static_cast<int>(c.style);
    }
    EXPECT_FALSE(Reddish(canvas.Pixel(400, 300)));
  }
  // Without the record, no red at all on the ring.
  DibCanvas empty(800, 600);
  RenderSky(view, SkyScene(), empty);
  EXPECT_EQ(RedOnCircle(CanvasPicture{empty}, 400, 300, size / 2 * PixelsPerRadian(view, 800)), 0);
}

// A roll turns the indicator from north through east: at 45 degrees the long axis of a
// wide ellipse runs from lower left (east-south) to upper right, east being on the left.
TEST(SkyRenderer, IndicatorRollTurnsFromNorthThroughEast) {
  const ViewState view = IndicatorView();
  const double size = 10 * kDegree;
  SkyScene scene = IndicatorScene(size);
  scene.indicator.fHorizontal = 2 * size;
  scene.indicator.fRollAngle = 45 * kDegree;
  DibCanvas canvas(800, 600);
  RenderSky(view, scene, canvas);
  const double reach = size * PixelsPerRadian(view, 800) / std::sqrt(2.0);  // the long half-axis, per screen axis
  auto redNear = [&](double x, double y) {
    int red = 0;
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) red += Reddish(canvas.Pixel(static_cast<int>(x) + dx, static_cast<int>(y) + dy));
    }
    return red > 0;
  };
  EXPECT_TRUE(redNear(400 - reach, 300 + reach)) << "the east end, turned south";
  EXPECT_TRUE(redNear(400 + reach, 300 - reach)) << "the west end, turned north";
  EXPECT_FALSE(redNear(400 - reach, 300 - reach)) << "the short axis lies north-east";
  EXPECT_FALSE(redNear(400 + reach, 300 + reach));
}

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The indicators' labels are placed first by the labels' own placement: an object whose
// label would have gone where the telescope's goes has its label elsewhere, and the
// second ring's label keeps clear of the first's.
TEST(SkyRenderer, IndicatorLabelsArePlacedFirstAndNoOtherLabelCoversThem) {
  ViewState view = IndicatorView();
  view.labels = true;
  const double size = 10 * kDegree;
  SkyScene scene = IndicatorScene(size);
  PIndicator finder = TelescopeIndicator(0.0, 0.0, 0.8 * size);
  const char label[] = "Finder";
  finder.fString[0] = sizeof label - 1;
  std::memcpy(finder.fString + 1, label, sizeof label - 1);
  scene.moreIndicators = {finder};
  // Just west of the ring (right of it on the screen), where its label goes first.
  SkyBody body;
  body.name = "M4";
  body.ra = -0.42 * size;
  body.magnitude = 5.6;  // its label to the right would run into the telescope's
  scene.bodies.push_back(body);
  DibCanvas canvas(800, 600);
  const RenderStats stats = RenderSky(view, scene, canvas);
  ASSERT_EQ(stats.indicatorLabels.size(), 2u);
  EXPECT_EQ(stats.indicatorLabels[0].text, "Our Telescope");
  EXPECT_EQ(stats.indicatorLabels[1].text, "Finder");
  EXPECT_FALSE(Overlap(stats.indicatorLabels[0].box, stats.indicatorLabels[1].box));
  // Beside the ring, to its right.
  EXPECT_GT(stats.indicatorLabels[0].box.left, 400 + size / 2 * PixelsPerRadian(view, 800));
  bool m4 = false;
  for (const PlacedLabel& placed : stats.labels) {
    m4 = m4 || placed.text == "M4";
    for (const PlacedLabel& reticle : stats.indicatorLabels) {
      EXPECT_FALSE(Overlap(placed.box, reticle.box)) << placed.text << " over " << reticle.text;
    }
  }
  EXPECT_TRUE(m4) << "M4's label was left out rather than moved";
}

// Style 2 is a cross-hair: two lines through the centre, fVertical long, no ring.
TEST(SkyRenderer, StyleTwoIsACrossHairThroughTheCentre) {
  const ViewState view = IndicatorView();
  const double size = 10 * kDegree;
  SkyScene scene = IndicatorScene(size);
  scene.indicator.fIndicatorStyle = 2;
  scene.indicator.fString[0] = 0;
  DibCanvas canvas(800, 600);
  RenderSky(view, scene, canvas);
  const double half = size / 2 * PixelsPerRadian(view, 800);
  auto red = [&](double x, double y) { return Reddish(canvas.Pixel(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)))); };
  for (const double f : {-0.9, -0.5, 0.5, 0.9}) {
    EXPECT_TRUE(red(400 + f * half, 300)) << f;
    EXPECT_TRUE(red(400, 300 + f * half)) << f;
  }
  EXPECT_FALSE(red(400 + 1.2 * half, 300)) << "past the arm's end";
  const int crossings = RedOnCircle(CanvasPicture{canvas}, 400, 300, half * 0.7);
  EXPECT_GE(crossings, 4);
  EXPECT_LE(crossings, 8) << "a ring, not only the four arms";
}

// A deep-sky object is its outline at its size, its light added to what is there: the
// Pleiades' circle of 110', their stars inside still drawn; none with the View menu's
// switch off.
TEST(SkyRenderer, ADeepSkyObjectIsItsOutlineAtItsSizeOverTheStarsInside) {
  const sky::CatalogueObject* pleiades = sky::FindCatalogueObject("M45");
  ASSERT_NE(pleiades, nullptr);
  ASSERT_NEAR(pleiades->angularSize / kDegree * 60, 110, 1e-6);
  ViewState view;
  view.centreRA = pleiades->ra + 0.3 * kDegree;  // off the middle of the canvas
  view.centreDec = pleiades->dec;
  view.fieldOfView = 4 * kDegree;
  view.grid = view.constellations = view.labels = false;
  double x, y;
  ASSERT_TRUE(ProjectToCanvas(view, 800, 600, pleiades->ra, pleiades->dec, &x, &y));
  const double radius = pleiades->angularSize / 2 * PixelsPerRadian(view, 800);
  ASSERT_GT(radius, 150);
  auto tintedOn = [&](const DibCanvas& canvas, double r) {
    return OnCircle(CanvasPicture{canvas}, x, y, r, DeepSkyTinted);
  };
  DibCanvas canvas(800, 600);
  RenderSky(view, SkyScene(), canvas);
  EXPECT_GE(tintedOn(canvas, radius), 70) << "of 72 points on the edge";
  EXPECT_LE(tintedOn(canvas, radius - 5), 1) << "inside the edge";
  EXPECT_LE(tintedOn(canvas, radius + 5), 1) << "outside it";
  for (const char* name : {"Alcyone", "Maia", "Merope"}) {
    SCOPED_TRACE(name);
    int star = -1;
    for (int i = 0; i < stars::kStarCount && star < 0; ++i) {
      if (std::strcmp(stars::kStars[i].label, name) == 0) star = i;
    }
    ASSERT_GE(star, 0);
    double sx, sy;
    ASSERT_TRUE(ProjectToCanvas(view, 800, 600, stars::kStars[star].ra, stars::kStars[star].dec, &sx, &sy));
    EXPECT_GT(Green(canvas.Pixel(static_cast<int>(sx), static_cast<int>(sy))), 150) << "the star inside is drawn";
  }
  view.deepSky = false;
  DibCanvas without(800, 600);
  RenderSky(view, SkyScene(), without);
  EXPECT_EQ(tintedOn(without, radius), 0);
}

// Horizon up, a star sits where its altitude and azimuth put it: the stereographic
// projection about the centre's altitude and azimuth, the zenith straight up.
TEST(SkyRenderer, TheHorizonUpViewPlacesAStarAtItsAltitudeAndAzimuth) {
  sky::Instant when;
  ASSERT_TRUE(sky::MakeInstant(2026, 6, 1, 22, 0, 0.0, &when));
  const sky::Sky sky(when);
  const sky::Viewer viewer = sky::ViewerAt(sky::Site());
  const sky::Place arcturus = sky.Look(*sky::FindCatalogueObject("Arcturus"), viewer);
  ASSERT_GT(arcturus.altitude, 20 * kDegree);
  const double azimuth = arcturus.azimuth + 12 * kDegree, altitude = arcturus.altitude - 8 * kDegree;
  ViewState view;
  ASSERT_TRUE(sky.HorizonToAstrometric(azimuth, altitude, viewer, &view.centreRA, &view.centreDec));
  ASSERT_TRUE(sky.HorizonToAstrometric(0.0, sky::kPi / 2, viewer, &view.zenithRA, &view.zenithDec));
  view.hasZenith = view.horizonUp = true;
  view.fieldOfView = 40 * kDegree;
  view.grid = view.constellations = view.labels = false;
  // In the horizon's own axes (north, west, up), the projection's centre, up and left.
  auto toward = [](double az, double alt) {
    return sky::Vec3{std::cos(alt) * std::cos(az), -std::cos(alt) * std::sin(az), std::sin(alt)};
  };
  auto dot = [](const sky::Vec3& a, const sky::Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const sky::Vec3 c = toward(azimuth, altitude), s = toward(arcturus.azimuth, arcturus.altitude);
  const double cz = c.z, length = std::sqrt(1 - cz * cz);
  const sky::Vec3 up = {-cz * c.x / length, -cz * c.y / length, (1 - cz * cz) / length};
  const sky::Vec3 left = {up.y * c.z - up.z * c.y, up.z * c.x - up.x * c.z, up.x * c.y - up.y * c.x};
  const double k = 2 / (1 + dot(s, c)) * PixelsPerRadian(view, 800);
  const double expectedX = 400 - k * dot(s, left), expectedY = 300 - k * dot(s, up);
  double x, y;
  ASSERT_TRUE(ProjectToCanvas(view, 800, 600, arcturus.ra, arcturus.dec, &x, &y));
  EXPECT_NEAR(x, expectedX, 0.5);
  EXPECT_NEAR(y, expectedY, 0.5);
  DibCanvas canvas(800, 600);
  RenderSky(view, SkyScene(), canvas);
  EXPECT_GT(Green(canvas.Pixel(static_cast<int>(expectedX), static_cast<int>(expectedY))), 150) << "drawn there";
  // A click there reads the same direction back.
  double ra, dec;
  CanvasToSky(view, 800, 600, x, y, &ra, &dec);
  EXPECT_NEAR(ra, arcturus.ra, 1e-9);
  EXPECT_NEAR(dec, arcturus.dec, 1e-9);
}

// ---- the engine in windows ----

std::string TempPath(const std::string& name) {
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  return std::string(folder) + "ombrel-gui-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

SessionCommand Command(CommandKind kind, const std::string& text, std::vector<double> numbers = {}) {
  SessionCommand command;
  command.kind = kind;
  command.text = text;
  command.numbers = std::move(numbers);
  return command;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.plugin = BesideExecutable("..\\..\\plugin\\Telescope.plug");
    options_.traceFile = TempPath("trace.jsonl");
    options_.dateGiven = true;  // the planets where they were, whenever the test runs
    sky::MakeInstant(2026, 12, 22, 21, 0, 0.0, &options_.date);
    transcriptPath_ = TempPath("transcript.txt");
    transcript_ = std::fopen(transcriptPath_.c_str(), "wb");
    ASSERT_TRUE(transcript_);
    session_ = std::make_unique<HostSession>(options_, transcript_);
    ASSERT_EQ(session_->Start(), kExitOk);
    view_ = std::make_unique<WindowView>(session_->engine(), *session_, WindowView::Settings());
    ASSERT_TRUE(view_->Open());
    ASSERT_TRUE(Pump([&] { return IsWindowVisible(view_->Handle(SkyModel::kHostWindow)) != 0; }));
  }
  void TearDown() override {
    view_.reset();
    if (session_) session_->Finish();
    session_.reset();
    if (transcript_) std::fclose(transcript_);
    DeleteFileA(transcriptPath_.c_str());
    DeleteFileA(options_.traceFile.c_str());
  }
  bool Pump(const std::function<bool()>& done, DWORD ms = 10000) { return view_->PumpUntil(done, ms); }
  void Play(CommandKind kind, const std::string& text, std::vector<double> numbers = {}) {
    ASSERT_EQ(view_->Play(Command(kind, text, std::move(numbers))), kExitOk);
  }
  std::string Transcript() {
    std::fflush(transcript_);
    return ReadText(transcriptPath_);
  }
  Image Screenshot(unsigned long window, const std::string& name) {
    const std::string path = TempPath(name);
    std::string error;
    EXPECT_TRUE(view_->WriteScreenshot(window, path, &error)) << error;
    Image image = ReadPng(path);
    DeleteFileA(path.c_str());
    return image;
  }
  // A click as real input, once the window is what is at that point of the screen,
  // again if it goes unanswered.
  void Click(POINT at, HWND hwnd, DWORD down, DWORD up, const std::function<bool()>& answered) {
    ASSERT_TRUE(ClickUntil([&](const std::function<bool()>& done, DWORD ms) { return Pump(done, ms); }, hwnd, at, down,
                           up, answered));
  }
  // Betelgeuse near the middle of the host's window, and where it is on the screen.
  // (No ASSERT_NO_FATAL_FAILURE around it: its helper makes a thread, whose attach
  // notice from the plug-in's DllMain would cancel a menu.)
  bool BetelgeuseNearTheMiddle(POINT* at) {
    const sky::CatalogueObject* star = sky::FindCatalogueObject("Betelgeuse");
    if (!star) return false;
    session_->engine().sky().Centre(SkyModel::kHostWindow, star->ra + 0.05, star->dec, "Orion");
    HWND hwnd = view_->Handle(SkyModel::kHostWindow);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const SkyWindow& home = session_->engine().sky().windows[SkyModel::kHostWindow];
    double x, y;
    if (!ProjectToCanvas(view_->ViewOf(home), home.contentRect.right - home.contentRect.left,
                         home.contentRect.bottom - home.contentRect.top, star->ra, star->dec, &x, &y)) {
      return false;
    }
    *at = {static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))};
    return ClientToScreen(hwnd, at) != 0;
  }
  HMENU TelescopeMenu() { return GetSubMenu(GetMenu(view_->Handle(SkyModel::kHostWindow)), 1); }

  Options options_;
  std::string transcriptPath_;
  FILE* transcript_ = nullptr;
  std::unique_ptr<HostSession> session_;
  std::unique_ptr<WindowView> view_;
};


TEST_F(WindowTest, ReticleAppearsAfterOpenTrackIdleAndNotBefore) {
  SkyWindow& home = session_->engine().sky().windows[SkyModel::kHostWindow];
  const ViewState view = view_->ViewOf(home);
  const int width = home.contentRect.right - home.contentRect.left;
  const double ring = 0.0524 / 2 * PixelsPerRadian(view, width);
  double x, y;
  ASSERT_TRUE(ProjectToCanvas(view, width, home.contentRect.bottom - home.contentRect.top, 0.0, 0.0, &x, &y));

  const Image before = Screenshot(SkyModel::kHostWindow, "before.png");
  ASSERT_EQ(before.width, width);
  EXPECT_EQ(RedOnCircle(before, x, y, ring), 0);

  Play(CommandKind::kOpen, "open");
  Play(CommandKind::kTrack, "track");
  Play(CommandKind::kIdle, "idle", {1});
  // The demonstration left window 2 in front; the centring request put the telescope in its middle.
  const unsigned long front = session_->engine().sky().FrontWindow();
  const SkyWindow& shown = session_->engine().sky().windows[front];
  const ViewState frontView = view_->ViewOf(shown);
  const int frontWidth = shown.contentRect.right - shown.contentRect.left;
  double fx, fy;
  ASSERT_TRUE(ProjectToCanvas(frontView, frontWidth, shown.contentRect.bottom - shown.contentRect.top, 0.0, 0.0, &fx, &fy));
  for (const auto& [window, px, py, radius] :
       {std::make_tuple(SkyModel::kHostWindow, x, y, ring),
        std::make_tuple(front, fx, fy, 0.0524 / 2 * PixelsPerRadian(frontView, frontWidth))}) {
    const Image after = Screenshot(window, "after.png");
    EXPECT_GT(RedOnCircle(after, px, py, radius), 60) << "window " << window;
    EXPECT_EQ(RedOnCircle(after, px, py, radius / 3), 0) << "window " << window;
    // The label "Our Telescope" to the right of the ring.
    int labelRed = 0;
    for (int lx = static_cast<int>(px + radius + 4); lx < px + radius + 90; ++lx) {
      for (int ly = static_cast<int>(py - 8); ly < py + 8; ++ly) labelRed += Reddish(after.At(lx, ly));
    }
    EXPECT_GT(labelRed, 40) << "window " << window;
  }
}

// The real menu is opened as a person opens it (Alt+T); its items are read while it
// is down, after the system has sent WM_INITMENUPOPUP.
// N (and View > Night Mode) puts the window in dim red on black: the sky, the status
// bar and the menus, whose items the view then draws itself; the choice is kept in the
// view's settings, so that the next run starts at night, and N again ends it.
TEST_F(WindowTest, NightModeFromNIsRedOnBlackAndKeptForTheNextRun) {
  const std::string state = TempPath("window.ini");
  DeleteFileA(state.c_str());
  auto open = [&] {
    view_.reset();
    view_ = std::make_unique<WindowView>(session_->engine(), *session_, WindowView::Settings{0.0, "", false, state});
    ASSERT_TRUE(view_->Open());
  };
  auto night = [&] {  // as the view shows it now
    HWND home = view_->Handle(SkyModel::kHostWindow);
    HMENU bar = GetMenu(home);
    HMENU viewMenu = GetSubMenu(bar, 2);
    SendMessageA(home, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(viewMenu), 2);
    const bool ticked = (GetMenuState(viewMenu, WindowView::kNightCommand, MF_BYCOMMAND) & MF_CHECKED) != 0;
    MENUITEMINFOW item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(viewMenu, WindowView::kNightCommand, FALSE, &item);
    const bool drawn = (item.fType & MFT_OWNERDRAW) != 0;
    HDC dc = GetDC(home);
    SendMessageA(home, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), 0);
    const bool redText = GetTextColor(dc) == kNightText;
    ReleaseDC(home, dc);
    const Image shot = Screenshot(SkyModel::kHostWindow, "night.png");
    bool redOnly = !shot.pixels.empty();
    for (const uint32_t pixel : shot.pixels) redOnly = redOnly && (pixel & 0xFFFF) == 0;
    EXPECT_EQ(ticked, drawn);
    EXPECT_EQ(ticked, redText);
    EXPECT_EQ(ticked, redOnly);
    return ticked;
  };
  open();
  EXPECT_FALSE(night());
  PostMessageA(view_->Handle(SkyModel::kHostWindow), WM_CHAR, 'n', 0);
  ASSERT_TRUE(Pump([&] { return night(); }, 3000));
  open();
  EXPECT_TRUE(night()) << "not kept for the next run";
  SendMessageA(view_->Handle(SkyModel::kHostWindow), WM_COMMAND, WindowView::kNightCommand, 0);
  EXPECT_FALSE(night());
  open();
  EXPECT_FALSE(night());
  DeleteFileA(state.c_str());
}

TEST_F(WindowTest, TelescopeMenuShowsThePluginsStatesInEachState) {
  // Without the beat: the demonstration is not this case's matter.
  view_.reset();
  view_ = std::make_unique<WindowView>(session_->engine(), *session_, WindowView::Settings{0.0, "", false, ""});
  ASSERT_TRUE(view_->Open());
  struct Step {
    CommandKind kind;
    const char* text;
  } steps[] = {{CommandKind::kMenu, "as loaded"},
               {CommandKind::kOpen, "open"},
               {CommandKind::kTrack, "track"},
               {CommandKind::kClose, "close"}};
  std::set<std::vector<UINT>> distinct;
  for (const Step& step : steps) {
    if (step.kind != CommandKind::kMenu) Play(step.kind, step.text);
    std::vector<UINT> shown;
    HMENU menu = TelescopeMenu();
    {
      DuringModalLoop during([&] {
        // Read while the popup is down, then Escape as a person would; the menu bar's
        // tracking that is left is ended once the popup has gone.
        // The click's button-up must have reached the menu first (this thread's key
        // state says so): a menu ended before it leaves the next click unanswered.
        HWND popup = VisiblePopupMenu();
        if (!popup) return !shown.empty();
        if (!shown.empty() || GetKeyState(VK_LBUTTON) < 0) return false;
        for (int i = 0; i < GetMenuItemCount(menu); ++i) {
          shown.push_back(GetMenuState(menu, GetMenuItemID(menu, i), MF_BYCOMMAND) & (MF_GRAYED | MF_CHECKED));
        }
        PostMessageA(popup, WM_KEYDOWN, VK_ESCAPE, 0);
        return false;
      });
      // As a person would: a click on "Telescope" in the menu bar.
      HWND hwnd = view_->Handle(SkyModel::kHostWindow);
      RECT item;
      ASSERT_TRUE(GetMenuItemRect(hwnd, GetMenu(hwnd), 1, &item));
      // Each click a few pixels from the last: two at one spot would be a double click.
      const LONG x = item.left + 4 + 3 * GetSystemMetrics(SM_CXDOUBLECLK) * static_cast<LONG>(&step - steps);
      ASSERT_LT(x, item.right);
      Click({x, (item.top + item.bottom) / 2}, hwnd, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP,
            [&] { return !shown.empty(); });
    }
    // The plug-in's eight, a separator, the host's Stop and Telescope Panel.
    ASSERT_EQ(shown.size(), 11u) << step.text;
    for (int i = 0; i < 8; ++i) {
      const PMenuStatus status = session_->engine().MenuStatus(8200 + i, "");
      const UINT expected = (status.fIsEnabled ? 0 : MF_GRAYED) | (status.fHasCheck ? MF_CHECKED : 0);
      EXPECT_EQ(shown[i], expected) << step.text << ", command " << 8200 + i;
    }
    // Offered while connected, as the answer for Close says.
    for (int i = 9; i < 11; ++i) EXPECT_EQ(shown[i], shown[4] & MF_GRAYED) << step.text << ", item " << i;
    distinct.insert(shown);
  }
  EXPECT_EQ(distinct.size(), 4u);  // the four states look different
}

TEST_F(WindowTest, RightClickOnAStarOpensTheContextMenuAndSlewGivesTheNotice) {
  Play(CommandKind::kOpen, "open");
  POINT at;
  ASSERT_TRUE(BetelgeuseNearTheMiddle(&at));
  HWND hwnd = view_->Handle(SkyModel::kHostWindow);

  std::vector<std::pair<std::string, UINT>> items;
  DuringModalLoop during([&] {
    HWND popup = VisiblePopupMenu();
    if (!items.empty() || !popup) return false;
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(popup, MN_GETHMENU, 0, 0));
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      char text[64] = {};
      GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
      items.emplace_back(text, GetMenuItemID(menu, i));
    }
    // Down to "Slew Telescope" (the separator is skipped) and Enter, as keys.
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}) PostMessageA(popup, WM_KEYDOWN, key, 0);
    return false;
  });
  Click(at, hwnd, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, [&] { return !items.empty(); });
  ASSERT_TRUE(Pump([&] { return Transcript().find("Slew the telescope here.") != std::string::npos; }))
      << items.size() << " items read; transcript:\n" << Transcript();
  const std::vector<std::pair<std::string, UINT>> expected = {
      {"Centre", 1}, {"Select", 2}, {"", 0}, {"Slew Telescope", 20000}, {"Synch Telescope", 20001}};
  EXPECT_EQ(items, expected);
  EXPECT_NE(Transcript().find("right-click on Betelgeuse in window 1"), std::string::npos);
}

// The status bar as the system holds it: the host's UTF-8 made UTF-16 where it meets
// the window, so the degree sign is the one character U+00B0, not "\u00C2\u00B0".
TEST_F(WindowTest, AClickedStarsPlaceReadsBackFromTheStatusBar) {
  HWND hwnd = view_->Handle(SkyModel::kHostWindow);
  POINT at;
  ASSERT_TRUE(BetelgeuseNearTheMiddle(&at));
  HWND bar = FindWindowExW(hwnd, nullptr, L"STATIC", nullptr);
  ASSERT_TRUE(bar);
  auto shown = [&] {
    wchar_t text[256] = {};
    return std::wstring(text, GetWindowTextW(bar, text, 256));
  };
  EXPECT_EQ(shown(), L"Click an object to select it");
  Click(at, hwnd, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, [&] { return shown().find(L"Betelgeuse") == 0; });
  const std::wstring text = shown();
  EXPECT_TRUE(std::regex_search(text, std::wregex(L"  Dec 7\\.4[0-9]*\u00B0  Alt -?[0-9.]+\u00B0  Az [0-9.]+\u00B0  mag "
                                                  L"0\\.[0-9]+  in Orion  rises [0-9:]{5} transits [0-9:]{5} sets [0-9:]{5} UTC$")))
      << Utf8(text);
  EXPECT_EQ(text.find(L'\u00C2'), std::wstring::npos) << Utf8(text);
  EXPECT_EQ(view_->StatusText(SkyModel::kHostWindow), Utf8(text));
}

// Ctrl+F opens Find; what is typed lists the objects whose names begin so, and Enter
// turns the view to the first and selects it. Escape closes the box unused.
TEST_F(WindowTest, FindListsWhileTypingAndEnterGoesToTheObjectAndSelectsIt) {
  HWND hwnd = view_->Handle(SkyModel::kHostWindow);
  PostMessageW(hwnd, WM_CHAR, 6, 0);  // Ctrl+F
  HWND edit = nullptr;
  ASSERT_TRUE(Pump([&] { return (edit = FindWindowExW(hwnd, nullptr, L"EDIT", nullptr)) != nullptr; }));
  for (const wchar_t* c = L"\u03B1 boo"; *c; ++c) SendMessageW(edit, WM_CHAR, *c, 0);  // a Greek letter, as typed
  ASSERT_TRUE(Pump([&] { return !view_->FindListed(SkyModel::kHostWindow).empty(); })) << [&] {
    wchar_t text[64] = {};
    return Utf8(text, GetWindowTextW(edit, text, 64));
  }();
  const std::vector<std::string> listed = view_->FindListed(SkyModel::kHostWindow);
  EXPECT_EQ(listed.front(), "Arcturus (Alp Boo)");
  PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(Pump([&] { return view_->StatusText(SkyModel::kHostWindow).find("Arcturus") == 0; }))
      << view_->StatusText(SkyModel::kHostWindow);
  EXPECT_EQ(view_->StatusText(SkyModel::kHostWindow).rfind("Arcturus (\xCE\xB1 Boo), Star  RA ", 0), 0u)
      << "named as the chart names it";
  EXPECT_EQ(FindWindowExW(hwnd, nullptr, L"EDIT", nullptr), nullptr) << "the box closes";
  const SkyWindow& home = session_->engine().sky().windows[SkyModel::kHostWindow];
  const sky::Place arcturus =
      sky::Sky(session_->engine().sky().Now()).Look(*sky::FindCatalogueObject("Arcturus"), home.viewer);
  EXPECT_NEAR(home.centreRA, arcturus.ra, 1e-9);
  EXPECT_NEAR(home.centreDec, arcturus.dec, 1e-9);
  EXPECT_EQ(home.selected, "Arcturus");

  // A deep-sky object, named in the status bar as the catalogue formats it.
  PostMessageW(hwnd, WM_CHAR, 6, 0);
  ASSERT_TRUE(Pump([&] { return (edit = FindWindowExW(hwnd, nullptr, L"EDIT", nullptr)) != nullptr; }));
  for (const wchar_t* c = L"ngc 224"; *c; ++c) SendMessageW(edit, WM_CHAR, *c, 0);
  ASSERT_TRUE(Pump([&] { return !view_->FindListed(SkyModel::kHostWindow).empty(); }));
  PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  ASSERT_TRUE(Pump([&] { return view_->StatusText(SkyModel::kHostWindow).find("M31") == 0; }))
      << view_->StatusText(SkyModel::kHostWindow);
  EXPECT_EQ(view_->StatusText(SkyModel::kHostWindow).rfind("M31 (Andromeda Galaxy, NGC 224), Galaxy  RA ", 0), 0u)
      << view_->StatusText(SkyModel::kHostWindow);
  EXPECT_NE(view_->StatusText(SkyModel::kHostWindow).find("mag 3.50  size 178'  in Andromeda"), std::string::npos)
      << view_->StatusText(SkyModel::kHostWindow);
  EXPECT_EQ(home.selected, "M31");

  PostMessageW(hwnd, WM_CHAR, 6, 0);
  ASSERT_TRUE(Pump([&] { return (edit = FindWindowExW(hwnd, nullptr, L"EDIT", nullptr)) != nullptr; }));
  for (const wchar_t* c = L"zzz"; *c; ++c) SendMessageW(edit, WM_CHAR, *c, 0);
  PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);  // nothing listed: nothing to go to
  PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(Pump([&] { return FindWindowExW(hwnd, nullptr, L"EDIT", nullptr) == nullptr; }));
  EXPECT_EQ(home.selected, "M31");
}

// The View menu turns each part of the picture over and back again, and checks what is shown.
TEST_F(WindowTest, TheViewMenuTogglesTheGridLinesLabelsAndTheStarsBelowTheHorizon) {
  const std::pair<UINT, bool ViewState::*> toggles[] = {{WindowView::kGridCommand, &ViewState::grid},
                                                        {WindowView::kLinesCommand, &ViewState::constellations},
                                                        {WindowView::kLabelsCommand, &ViewState::labels},
                                                        {WindowView::kGroundCommand, &ViewState::groundStars},
                                                        {WindowView::kDeepSkyCommand, &ViewState::deepSky},
                                                        {WindowView::kHorizonUpCommand, &ViewState::horizonUp}};
  HWND hwnd = view_->Handle(SkyModel::kHostWindow);
  HMENU menu = GetSubMenu(GetMenu(hwnd), 2);
  const SkyWindow& home = session_->engine().sky().windows[SkyModel::kHostWindow];
  for (const auto& [command, shows] : toggles) {
    SCOPED_TRACE(command);
    const bool was = view_->ViewOf(home).*shows;
    for (const bool on : {!was, was}) {
      PostMessageW(hwnd, WM_COMMAND, command, 0);
      ASSERT_TRUE(Pump([&, shows = shows, on = on] { return view_->ViewOf(home).*shows == on; }));
      SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 2);
      EXPECT_EQ((GetMenuState(menu, command, MF_BYCOMMAND) & MF_CHECKED) != 0, on);
    }
  }
}

// With the sky advancing, the window is drawn again as its clock moves on: its overlay
// line shows the sky's instant of the repaint, not one left from a click long ago.
TEST_F(WindowTest, TheSkyAndItsClockMoveOnWithoutInput) {
  session_->engine().sky().advancing = true;
  const long before = view_->Repaints(SkyModel::kHostWindow);
  ASSERT_TRUE(Pump([&] { return view_->Repaints(SkyModel::kHostWindow) >= before + 2; }));
  const SkyWindow& home = session_->engine().sky().windows[SkyModel::kHostWindow];
  const std::string overlay = view_->ViewOf(home).overlay;
  EXPECT_EQ(overlay.rfind(sky::FormatInstant(session_->engine().sky().Now()).substr(0, 16), 0), 0u) << overlay;
}

// A mouse event at a point of the screen, as real input.
bool SendMouse(POINT at, DWORD flags) {
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dx = (at.x * 65535 + screenWidth / 2) / (screenWidth - 1);
  input.mi.dy = (at.y * 65535 + screenHeight / 2) / (screenHeight - 1);
  input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  return SendInput(1, &input, sizeof input) == 1;
}

// A left-button drag: the sky under the pointer when the button went down is under
// it where the button comes up; the view's centre moved east and north for a drag
// right and down.
TEST_F(WindowTest, DraggingCarriesTheSkyUnderThePointer) {
  SkyWindow& home = session_->engine().sky().windows[SkyModel::kHostWindow];
  const int width = home.contentRect.right - home.contentRect.left;
  const int height = home.contentRect.bottom - home.contentRect.top;
  const ViewState before = view_->ViewOf(home);
  const POINT from = {width / 2 - 60, height / 2 - 40}, to = {from.x + 120, from.y + 80};
  double grabbedRA, grabbedDec;
  CanvasToSky(before, width, height, from.x, from.y, &grabbedRA, &grabbedDec);
  HWND hwnd = view_->Handle(SkyModel::kHostWindow);
  POINT start = from, end = to;
  ClientToScreen(hwnd, &start);
  ClientToScreen(hwnd, &end);
  ASSERT_TRUE(Pump([&] { return GetAncestor(WindowFromPoint(start), GA_ROOT) == hwnd; }));
  ASSERT_TRUE(SendMouse(start, 0));
  ASSERT_TRUE(SendMouse(start, MOUSEEVENTF_LEFTDOWN));
  Pump([] { return false; }, 100);
  for (int step = 1; step <= 10; ++step) {
    ASSERT_TRUE(SendMouse({start.x + (end.x - start.x) * step / 10, start.y + (end.y - start.y) * step / 10}, 0));
    Pump([] { return false; }, 30);
  }
  ASSERT_TRUE(SendMouse(end, MOUSEEVENTF_LEFTUP));
  Pump([] { return false; }, 200);
  const ViewState after = view_->ViewOf(home);
  double underRA, underDec;
  CanvasToSky(after, width, height, to.x, to.y, &underRA, &underDec);
  EXPECT_LT(std::acos(std::min(1.0, std::cos(underDec) * std::cos(grabbedDec) * std::cos(underRA - grabbedRA) +
                                        std::sin(underDec) * std::sin(grabbedDec))),
            1.0 * kDegree)
      << "grabbed RA " << grabbedRA << " Dec " << grabbedDec << ", under the pointer now RA " << underRA << " Dec "
      << underDec;
  EXPECT_GT(std::remainder(after.centreRA - before.centreRA, 2 * sky::kPi), 5 * kDegree);
  EXPECT_GT(after.centreDec - before.centreDec, 5 * kDegree);
}

// Telescope > Slew, picked with the mouse, goes to the object selected with a click
// (not the middle of the view, which lies 0.05 rad away).
TEST_F(WindowTest, TelescopeSlewGoesToTheSelectedObject) {
  Play(CommandKind::kOpen, "open");
  const sky::CatalogueObject* star = sky::FindCatalogueObject("Betelgeuse");
  ASSERT_TRUE(star);
  POINT at;
  ASSERT_TRUE(BetelgeuseNearTheMiddle(&at));
  HWND hwnd = view_->Handle(SkyModel::kHostWindow);
  Click(at, hwnd, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP,
        [&] { return view_->StatusText(SkyModel::kHostWindow).find("Betelgeuse") != std::string::npos; });

  HMENU menu = TelescopeMenu();
  int slew = -1;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) slew = GetMenuItemID(menu, i) == 8206 ? i : slew;
  ASSERT_GE(slew, 0);
  bool picked = false;
  {
    DuringModalLoop during([&] {
      // Once the popup is down and the button that opened it is up: a click on Slew.
      RECT item;
      if (picked || !VisiblePopupMenu() || GetKeyState(VK_LBUTTON) < 0 || !GetMenuItemRect(hwnd, menu, slew, &item)) {
        return false;
      }
      picked = SendClick({(item.left + item.right) / 2, (item.top + item.bottom) / 2}, MOUSEEVENTF_LEFTDOWN,
                         MOUSEEVENTF_LEFTUP);
      return false;
    });
    RECT bar;
    ASSERT_TRUE(GetMenuItemRect(hwnd, GetMenu(hwnd), 1, &bar));
    Click({bar.left + 6, (bar.top + bar.bottom) / 2}, hwnd, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP,
          [&] { return Transcript().find("> Telescope > Slew") != std::string::npos; });
  }
  const std::string transcript = Transcript();
  EXPECT_NE(transcript.find("> Telescope > Slew on Betelgeuse, RA " + sky::FormatRA(star->ra).substr(0, 5)),
            std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("Slew the telescope here."), std::string::npos);
}

TEST_F(WindowTest, DemonstrationAnimatesInWindowTwo) {
  // The first and the last frame of the tour, as the window showed them.
  const std::string first = TempPath("frame-first.png"), last = TempPath("frame-last.png");
  long frames = 0;
  std::string error;
  auto follow = session_->engine().recorder().onCall;
  session_->engine().recorder().onCall = [&](const CallRecord& call) {
    follow(call);
    if (std::strcmp(call.name, "om_ImmediateUpdateWindow") != 0 || call.numbers[0] != 2) return;
    ++frames;
    // The first call is before the tour, on the Moon; the tour's frames follow.
    const std::string* path = frames == 2 ? &first : frames == 400 ? &last : nullptr;
    if (path) {
      EXPECT_TRUE(view_->WriteScreenshot(2, *path, &error)) << error;
    }
  };
  Play(CommandKind::kOpen, "open");
  Play(CommandKind::kIdle, "idle", {1});
  EXPECT_EQ(frames, 400);
  EXPECT_TRUE(IsWindowVisible(view_->Handle(2)));
  EXPECT_TRUE(IsWindowVisible(view_->Handle(4)));
  EXPECT_EQ(view_->Handle(3), nullptr);
  EXPECT_GE(view_->Repaints(2), 400);
  ASSERT_EQ(session_->engine().sky().screenshots.size(), 1u);
  EXPECT_TRUE(SkyModel::Freed(session_->engine().sky().screenshots[0]));

  const Image a = ReadPng(first), b = ReadPng(last);
  DeleteFileA(first.c_str());
  DeleteFileA(last.c_str());
  ASSERT_EQ(a.width, 600);
  ASSERT_EQ(a.height, 400);
  ASSERT_EQ(b.pixels.size(), a.pixels.size());
  size_t differing = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
  EXPECT_GT(differing, a.pixels.size() / 100);
}

// The beat: op_Idle about idle-hz times a second, the thread asleep in between.
TEST_F(WindowTest, IdleBeatsSteadilyWithoutSpinning) {
  FILETIME created, ended, kernelBefore, userBefore, kernelAfter, userAfter;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernelBefore, &userBefore);
  const ULONGLONG start = GetTickCount64();
  Pump([] { return false; }, 1000);
  const ULONGLONG elapsed = GetTickCount64() - start;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernelAfter, &userAfter);
  auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  const double cpu = (ticks(kernelAfter) - ticks(kernelBefore) + ticks(userAfter) - ticks(userBefore)) / 1e7;
  session_->Finish();
  size_t idles = 0;
  std::istringstream trace(ReadText(options_.traceFile));
  for (std::string line; std::getline(trace, line);) idles += line.find("\"name\": \"op_Idle\"") != std::string::npos;
  EXPECT_GE(elapsed, 1000u);
  EXPECT_GE(idles, 10u);
  // No bursts: at most one a beat, and the few made while the fixture waited for the window.
  EXPECT_LE(idles, elapsed / 50 + 3);
  EXPECT_LT(cpu, 0.5);
}

// With a trace, each beat's indicator call is traced with what the plug-in wrote
// (without one, that is never put into words).
TEST_F(WindowTest, TheTraceHoldsWhatEachBeatsIndicatorAnswered) {
  Play(CommandKind::kOpen, "open");
  Play(CommandKind::kTrack, "track");
  Pump([] { return false; }, 1000);
  session_->Finish();
  size_t asked = 0, described = 0;
  bool opened = false;
  std::istringstream trace(ReadText(options_.traceFile));
  for (std::string line; std::getline(trace, line);) {
    opened = opened || line.find("\"name\": \"op_TelescopeOpen\"") != std::string::npos;
    if (!opened || line.find("\"name\": \"op_DrawIndicator\"") == std::string::npos) continue;
    ++asked;
    described += line.find("fDrawIndicator: 0 -> 1") != std::string::npos;
  }
  EXPECT_GE(asked, 3u);
  EXPECT_EQ(described, asked);
}

// A plug-in that crashes on the window's beat: the window closes at once with the
// crash's exit code, and nothing in the plug-in is asked again (its items grey).
TEST(WindowFault, ACrashOnTheBeatEndsTheWindowWithTheCrashCode) {
  const std::string plugin = TempPath("Hostile.crash-idle.plug");
  ASSERT_TRUE(CopyFileA(BesideExecutable("..\\host\\Hostile.plug").c_str(), plugin.c_str(), FALSE));
  Options options;
  options.plugin = plugin;
  FILE* transcript = std::tmpfile();
  ASSERT_TRUE(transcript);
  HostSession session(options, transcript);
  ASSERT_EQ(session.Start(), kExitOk);
  const ULONGLONG start = GetTickCount64();
  {
    WindowView view(session.engine(), session, WindowView::Settings{20.0, "", true, ""});
    ASSERT_TRUE(view.Open());
    view.Run({Command(CommandKind::kOpen, "open"), Command(CommandKind::kWait, "wait 20", {20})});
    EXPECT_TRUE(session.faulted());
    EXPECT_LT(GetTickCount64() - start, 10000u) << "the window waited out the session after the fault";
    EXPECT_EQ(session.engine().MenuStatus(8204, "Close").fIsEnabled, 0);
  }
  EXPECT_EQ(session.Finish(), kExitCrashed);
  std::fclose(transcript);
}

}  // namespace
