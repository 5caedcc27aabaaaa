// The window view as a planetarium's user meets it: sizing the window, the reticle
// following the mount, a drag against tracking, picking a large disc, names and
// labels, the ground, the Moon's phase, the keyboard and the wheel. Real windows and
// real input (SendInput), the renderer alone where the picture is the matter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <tuple>

#include "GuiDriver.h"
#include "HostSession.h"
#include "Sky.h"
#include "SkyRenderer.h"
#include "StarTable.h"
#include "WindowView.h"

namespace {

using sky::kDegree;

int Red(uint32_t pixel) { return (pixel >> 16) & 0xFF; }
int Green(uint32_t pixel) { return (pixel >> 8) & 0xFF; }
int Blue(uint32_t pixel) { return pixel & 0xFF; }
int Light(uint32_t pixel) { return Red(pixel) + Green(pixel) + Blue(pixel); }

// ---- the renderer, without a window ----

ViewState Plain(double ra, double dec, double fieldDegrees) {
  ViewState view;
  view.centreRA = ra;
  view.centreDec = dec;
  view.fieldOfView = fieldDegrees * kDegree;
  view.grid = view.constellations = false;
  return view;
}

const stars::Star* StarNamed(const char* label) {
  for (int i = 0; i < stars::kStarCount; ++i) {
    if (std::strcmp(stars::kStars[i].label, label) == 0) return &stars::kStars[i];
  }
  return nullptr;
}

// Proper names from the star list, Greek letters for the others with a Bayer letter,
// nothing for the unnamed; no label on a star brighter than the one it names.
TEST(PlanetariumRenderer, StarsAreNamedAndLabelsCoverNoBrighterStar) {
  const stars::Star* aldebaran = StarNamed("Aldebaran");
  ASSERT_TRUE(aldebaran);
  EXPECT_STREQ(aldebaran->name, "Aldebaran (Alp Tau)");
  ASSERT_TRUE(StarNamed("Pollux"));
  ASSERT_TRUE(StarNamed("Altair"));
  ASSERT_TRUE(StarNamed("\xCF\x80\xC2\xB3 Ori"));  // pi3 Ori: a Bayer letter and its index
  for (int i = 0; i < stars::kStarCount; ++i) {
    EXPECT_EQ(std::strstr(stars::kStars[i].label, "Alp "), nullptr) << stars::kStars[i].label;
  }
  for (const double field : {90.0, 30.0}) {
    const ViewState view = Plain(aldebaran->ra + 0.05, aldebaran->dec - 0.03, field);
    DibCanvas canvas(1000, 700);
    const RenderStats stats = RenderSky(view, SkyScene(), canvas);
    bool named = false, greek = false;
    for (const PlacedLabel& label : stats.labels) {
      named = named || label.text == "Aldebaran";
      greek = greek || static_cast<unsigned char>(label.text[0]) == 0xCE || static_cast<unsigned char>(label.text[0]) == 0xCF;
      ASSERT_FALSE(label.text.empty());
      for (int i = 0; i < stars::kStarCount && stars::kStars[i].magnitude < label.magnitude; ++i) {
        double x, y;
        if (!ProjectToCanvas(view, 1000, 700, stars::kStars[i].ra, stars::kStars[i].dec, &x, &y)) continue;
        EXPECT_FALSE(x >= label.box.left && x < label.box.right && y >= label.box.top && y < label.box.bottom)
            << "\"" << label.text << "\" covers " << stars::kStars[i].name << " at field " << field;
      }
    }
    EXPECT_TRUE(named) << field;
    if (field < 60) {
      EXPECT_TRUE(greek) << "no Bayer letter among the labels at " << field;
    }
  }
}

// Orion's name in the middle of its figure, RA hours along the equator and Dec
// along the hour line nearest the centre, and the overlay's line along the top.
TEST(PlanetariumRenderer, ConstellationNamesGridLabelsAndTheOverlayAreDrawn) {
  const stars::Star* betelgeuse = StarNamed("Betelgeuse");
  const stars::Star* rigel = StarNamed("Rigel");
  ASSERT_TRUE(betelgeuse && rigel);
  ViewState view = Plain(5.6 * 15 * kDegree, 0.05, 60);
  view.grid = view.constellations = true;
  view.overlay = "2026-12-22 21:00:00 UTC   Greenwich   field 60\xC2\xB0";
  DibCanvas canvas(960, 600), plain(960, 600);
  const RenderStats stats = RenderSky(view, SkyScene(), canvas);
  view.overlay.clear();
  RenderSky(view, SkyScene(), plain);
  double bx, by, rx, ry;
  ASSERT_TRUE(ProjectToCanvas(view, 960, 600, betelgeuse->ra, betelgeuse->dec, &bx, &by));
  ASSERT_TRUE(ProjectToCanvas(view, 960, 600, rigel->ra, rigel->dec, &rx, &ry));
  std::set<std::string> marks;
  for (const PlacedLabel& mark : stats.marks) {
    marks.insert(mark.text);
    if (mark.text != "Orion") continue;
    const double x = (mark.box.left + mark.box.right) / 2.0, y = (mark.box.top + mark.box.bottom) / 2.0;
    // The figure's middle, not a star's: within a third of Betelgeuse to Rigel of theirs.
    EXPECT_LT(std::hypot(x - (bx + rx) / 2, y - (by + ry) / 2), std::hypot(bx - rx, by - ry) / 3)
        << "Orion's name is away from its figure";
  }
  for (const char* expected : {"Orion", "5h", "6h", "+10\xC2\xB0", "-10\xC2\xB0"}) {
    EXPECT_TRUE(marks.count(expected)) << expected;
  }
  int lit = 0;
  for (int y = 0; y < 18; ++y) {
    for (int x = 0; x < 300; ++x) lit += Light(canvas.Pixel(x, y)) > 300 && Light(plain.Pixel(x, y)) < 300;
  }
  EXPECT_GT(lit, 100) << "no overlay line";
}

// The zenith at the celestial pole, the view on the equator: the lower half is the
// ground, a star there is dimmed, or left out when the stars below are hidden.
TEST(PlanetariumRenderer, GroundIsShadedAndStarsBelowItDimmedOrHidden) {
  const stars::Star* rigel = StarNamed("Rigel");  // Dec -8 degrees
  ASSERT_TRUE(rigel);
  ViewState view = Plain(rigel->ra, 0.0, 40);
  view.labels = false;
  DibCanvas open(600, 400), ground(600, 400), hidden(600, 400);
  RenderSky(view, SkyScene(), open);
  view.hasZenith = true;
  view.zenithDec = sky::kPi / 2;
  RenderSky(view, SkyScene(), ground);
  view.groundStars = false;
  RenderSky(view, SkyScene(), hidden);
  double x, y;
  ASSERT_TRUE(ProjectToCanvas(view, 600, 400, rigel->ra, rigel->dec, &x, &y));
  const int px = static_cast<int>(x), py = static_cast<int>(y);
  EXPECT_NE(ground.Pixel(5, 395), open.Pixel(5, 395)) << "the ground is not shaded";
  EXPECT_LT(Blue(ground.Pixel(5, 395)), Blue(open.Pixel(5, 395)));  // darker than the night sky
  EXPECT_EQ(ground.Pixel(5, 5), open.Pixel(5, 5)) << "the sky above is shaded";
  EXPECT_LT(Light(ground.Pixel(px, py)), Light(open.Pixel(px, py)) * 2 / 3);
  EXPECT_GT(Light(ground.Pixel(px, py)), Light(hidden.Pixel(px, py)) + 30);
  EXPECT_EQ(hidden.Pixel(px, py), hidden.Pixel(5, 395));
}

// At the narrowest field the full Moon fills the canvas, corners and all: its disc
// grows with the zoom to its true size (0.52 degrees across, 2.6 fields of 0.2).
TEST(PlanetariumRenderer, TheMoonsDiscAtTheNarrowestFieldIsItsTrueSize) {
  const ViewState view = Plain(1.0, 0.2, 0.2);
  SkyScene scene;
  SkyBody moon;
  moon.ra = 1.0, moon.dec = 0.2, moon.angularSize = 0.52 * kDegree, moon.label = false;
  scene.bodies.push_back(moon);
  DibCanvas canvas(800, 600);
  ASSERT_TRUE(canvas.ok());
  RenderSky(view, scene, canvas);
  for (const auto& [x, y] : {std::pair<int, int>{0, 0}, {799, 0}, {0, 599}, {799, 599}, {400, 300}}) {
    EXPECT_GT(Light(canvas.Pixel(x, y)), 600) << x << ", " << y;
  }
  // A field a little wider than the Moon: its edge falls where its size says.
  const ViewState wider = Plain(1.0, 0.2, 1.0);
  RenderSky(wider, scene, canvas);
  double x, y;
  ASSERT_TRUE(ProjectToCanvas(wider, 800, 600, 1.0 + 0.25 * kDegree / std::cos(0.2), 0.2, &x, &y));
  EXPECT_GT(Light(canvas.Pixel(static_cast<int>(x) + 4, 300)), 600) << "inside the limb";
  ASSERT_TRUE(ProjectToCanvas(wider, 800, 600, 1.0 + 0.27 * kDegree / std::cos(0.2), 0.2, &x, &y));
  EXPECT_LT(Light(canvas.Pixel(static_cast<int>(x) - 4, 300)), 100) << "outside it";
}

// A figure whose middle is off the canvas is still named, among its stars that are on
// it: Orion's shoulders and head at the bottom of a view north of them.
TEST(PlanetariumRenderer, AConstellationWhoseMiddleIsOffTheCanvasIsNamedAmongItsStarsOnIt) {
  const stars::Figure* figure = nullptr;
  for (int i = 0; i < stars::kFigureCount; ++i) {
    if (std::string(stars::kFigures[i].name) == "Orion") figure = &stars::kFigures[i];
  }
  ASSERT_TRUE(figure);
  ViewState view = Plain(figure->ra, figure->dec + 8 * kDegree, 20);
  view.constellations = true;
  DibCanvas canvas(960, 600);
  double x, y;
  ASSERT_TRUE(ProjectToCanvas(view, 960, 600, figure->ra, figure->dec, &x, &y));
  ASSERT_GT(y, 600) << "the figure's middle is on the canvas: no case";
  const RenderStats stats = RenderSky(view, SkyScene(), canvas);
  int orion = 0;
  for (const PlacedLabel& mark : stats.marks) orion += mark.text == "Orion";
  EXPECT_EQ(orion, 1);
}

// The grid's spacing follows the field: hours and 10 degrees down to 30 minutes and
// 5 arcminutes; each line labelled once in its own units, the parallel that carries
// the RA labels too, never "-0", none under the overlay's band.
TEST(PlanetariumRenderer, TheGridAndItsLabelsFollowTheField) {
  struct Case {
    double fieldDegrees, raHours, decDegrees;
    std::vector<std::string> expected;
  };
  const std::string deg = "\xC2\xB0";
  const Case cases[] = {
      {60, 5.6, 2.9, {"5h", "6h", "0" + deg, "+10" + deg, "-10" + deg}},
      {8, 3.0, -0.3, {"3h00m", "3h10m", "0" + deg, "-2" + deg}},  // +2 would be under the overlay
      {1, 3.0, -30.1, {"3h00m", "3h01m", "-30" + deg, "-30" + deg + "15'"}},
      {0.5, 3.0 + 10 / 3600.0, -30.05, {"3h00m20s", "-30" + deg + "05'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fieldDegrees);
    ViewState view = Plain(c.raHours * 15 * kDegree, c.decDegrees * kDegree, c.fieldDegrees);
    view.grid = true;
    view.labels = false;  // the stars' names: a grid label gives way to them
    view.overlay = "overlay";
    DibCanvas canvas(960, 600);
    const RenderStats stats = RenderSky(view, SkyScene(), canvas);
    std::multiset<std::string> marks;
    for (const PlacedLabel& mark : stats.marks) {
      marks.insert(mark.text);
      EXPECT_GE(mark.box.top, 18) << mark.text << " under the overlay";
    }
    std::string all;
    for (const std::string& mark : marks) all += mark + " / ";
    for (const std::string& expected : c.expected) EXPECT_EQ(marks.count(expected), 1u) << expected << " in " << all;
    EXPECT_EQ(marks.count("-0" + deg), 0u);
  }
}

// A body's disc hides what is behind it (stars, and so the figures' lines): Sirius
// behind the dark side of a new Moon is not drawn through.
TEST(PlanetariumRenderer, TheMoonHidesTheStarsBehindIt) {
  ViewState view = Plain(stars::kStars[0].ra, stars::kStars[0].dec, 2);
  DibCanvas open(400, 300), hidden(400, 300);
  RenderSky(view, SkyScene(), open);
  SkyScene scene;
  SkyBody moon;
  moon.ra = stars::kStars[0].ra, moon.dec = stars::kStars[0].dec, moon.angularSize = 0.52 * kDegree;
  moon.phased = true, moon.phaseAngle = 175 * kDegree, moon.label = false;
  moon.sunRA = moon.ra + 1.0, moon.sunDec = moon.dec;
  scene.bodies.push_back(moon);
  RenderSky(view, scene, hidden);
  EXPECT_GT(Light(open.Pixel(200, 150)), 600) << "Sirius";
  EXPECT_LT(Light(hidden.Pixel(200, 150)), 100) << "behind the Moon";
}

// A crescent (phase angle 150 degrees) is lit on the Sun's side, wherever the Sun is.
TEST(PlanetariumRenderer, CrescentMoonIsLitOnTheSunsSide) {
  const ViewState view = Plain(1.0, 0.2, 4);
  struct Case {
    double sunRA, sunDec;
    int towardX, towardY;  // the Sun's side on the canvas
  } cases[] = {{1.0 + 30 * kDegree, 0.2, -1, 0}, {1.0 - 30 * kDegree, 0.2, 1, 0}, {1.0, 0.2 + 30 * kDegree, 0, -1}};
  for (const Case& c : cases) {
    SkyScene scene;
    SkyBody moon;
    moon.name = "Moon";
    moon.ra = 1.0;
    moon.dec = 0.2;
    moon.angularSize = 0.5 * kDegree;
    moon.phased = true;
    moon.phaseAngle = 150 * kDegree;
    moon.sunRA = c.sunRA;
    moon.sunDec = c.sunDec;
    moon.label = false;
    scene.bodies.push_back(moon);
    DibCanvas canvas(600, 400);
    RenderSky(view, scene, canvas);
    double sx = 0, sy = 0, lit = 0, dark = 0;
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 600; ++x) {
        if (std::hypot(x - 300, y - 200) > 40) continue;
        if (Light(canvas.Pixel(x, y)) > 300) {
          sx += x - 300;
          sy += y - 200;
          ++lit;
        } else {
          ++dark;
        }
      }
    }
    ASSERT_GT(lit, 20) << c.sunRA;
    EXPECT_GT(dark, lit * 3) << "a crescent is mostly dark";
    EXPECT_GT((sx * c.towardX + sy * c.towardY) / lit, 15) << "lit away from the Sun: " << sx / lit << ", " << sy / lit;
  }
  EXPECT_NEAR(BrightLimbAngle(1.0, 0.2, 1.0 + 30 * kDegree, 0.2), 90 * kDegree, 5 * kDegree);  // east
  EXPECT_NEAR(BrightLimbAngle(1.0, 0.2, 1.0, 0.5), 0.0, 1e-9);                                   // north
}

// ---- the engine in windows ----

// Real input: a button, a move, a key, a wheel notch, at screen points.
void Mouse(POINT at, DWORD flags, DWORD data = 0) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dx = (at.x * 65535 + w / 2) / (w - 1);
  input.mi.dy = (at.y * 65535 + h / 2) / (h - 1);
  input.mi.mouseData = data;
  input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &input, sizeof input);
}

void Key(WORD key) {
  INPUT input[2] = {};
  for (int i = 0; i < 2; ++i) {
    input[i].type = INPUT_KEYBOARD;
    input[i].ki.wVk = key;
    input[i].ki.dwFlags = i ? KEYEVENTF_KEYUP : 0;
  }
  SendInput(2, input, sizeof(INPUT));
}

class PlanetariumTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(20.0); }
  void Start(double idleHz) {
    options_.plugin = BesideExecutable("..\\..\\plugin\\Telescope.plug");
    options_.dateGiven = true;
    sky::MakeInstant(2026, 12, 22, 21, 0, 0.0, &options_.date);
    transcript_ = std::tmpfile();
    ASSERT_TRUE(transcript_);
    session_ = std::make_unique<HostSession>(options_, transcript_);
    ASSERT_EQ(session_->Start(), kExitOk);
    view_ = std::make_unique<WindowView>(session_->engine(), *session_, WindowView::Settings{idleHz, "", false, ""});
    ASSERT_TRUE(view_->Open());
    hwnd_ = view_->Handle(SkyModel::kHostWindow);
    ASSERT_TRUE(Pump([&] { return IsWindowVisible(hwnd_) != 0; }));
  }
  void TearDown() override {
    view_.reset();
    if (session_) session_->Finish();
    session_.reset();
    if (transcript_) std::fclose(transcript_);
  }
  bool Pump(const std::function<bool()>& done, DWORD ms = 10000) { return view_->PumpUntil(done, ms); }
  void Play(CommandKind kind, const std::string& text, std::vector<double> numbers = {}) {
    ASSERT_EQ(view_->Play(SessionStep(kind, text, std::move(numbers))), kExitOk);
  }
  SkyWindow& Home() { return session_->engine().sky().windows[SkyModel::kHostWindow]; }
  int Width() { return Home().contentRect.right - Home().contentRect.left; }
  int Height() { return Home().contentRect.bottom - Home().contentRect.top; }
  // Where a direction is on the screen, in the host's window as it is drawn now.
  POINT OnScreen(double ra, double dec) {
    double x, y;
    EXPECT_TRUE(ProjectToCanvas(view_->ViewOf(Home()), Width(), Height(), ra, dec, &x, &y));
    POINT at = {static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))};
    ClientToScreen(hwnd_, &at);
    return at;
  }
  // What the window shows on the screen now, its client area.
  std::unique_ptr<DibCanvas> Shown() {
    RECT client;
    GetClientRect(hwnd_, &client);
    auto canvas = std::make_unique<DibCanvas>(client.right, client.bottom);
    HDC dc = GetDC(hwnd_);
    BitBlt(canvas->dc(), 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    ReleaseDC(hwnd_, dc);
    canvas->Sync();
    return canvas;
  }
  void Repainted() {
    const long before = view_->Repaints(SkyModel::kHostWindow);
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ASSERT_TRUE(Pump([&] { return view_->Repaints(SkyModel::kHostWindow) > before; }));
  }
  // In front with the keyboard's focus, for real keys.
  void Focus() {
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    ASSERT_TRUE(Pump([&] { return GetFocus() == hwnd_; }));
  }

  Options options_;
  FILE* transcript_ = nullptr;
  std::unique_ptr<HostSession> session_;
  std::unique_ptr<WindowView> view_;
  HWND hwnd_ = nullptr;
};

// Larger, smaller, maximised: the picture and the status bar fill the window, and a
// telescope command afterwards keeps the user's size.
TEST_F(PlanetariumTest, ResizingAndMaximisingFillTheWindowAndTheSizeStays) {
  const uint32_t face = GetSysColor(COLOR_BTNFACE);
  const uint32_t faceRgb = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
  struct Step {
    int width, height;  // outer size; 0: maximise
  } steps[] = {{1150, 800}, {520, 380}, {0, 0}};
  for (const Step& step : steps) {
    if (step.width) {
      ShowWindow(hwnd_, SW_RESTORE);
      SetWindowPos(hwnd_, nullptr, 0, 0, step.width, step.height, SWP_NOMOVE | SWP_NOZORDER);
    } else {
      ShowWindow(hwnd_, SW_MAXIMIZE);
    }
    RECT client;
    ASSERT_TRUE(Pump([&] {
      GetClientRect(hwnd_, &client);
      return Width() == client.right && Height() == client.bottom - WindowView::kStatusHeight;
    })) << step.width << ": the sky is " << Width() << "x" << Height() << ", the window " << client.right << "x"
        << client.bottom;
    Repainted();
    const auto shown = Shown();
    // The far corner of the sky: night, not black; the status bar along the bottom.
    const uint32_t corner = shown->Pixel(Width() - 3, Height() - 3) & 0xFFFFFF;
    EXPECT_GT(Light(corner), 12) << step.width << ": black";
    EXPECT_EQ(shown->Pixel(client.right - 3, client.bottom - 3) & 0xFFFFFF, faceRgb) << step.width;
    EXPECT_NE(shown->Pixel(client.right - 3, Height() - 3) & 0xFFFFFF, faceRgb) << step.width;
  }
  Play(CommandKind::kOpen, "open");
  RECT client;
  GetClientRect(hwnd_, &client);
  EXPECT_TRUE(IsZoomed(hwnd_));
  EXPECT_EQ(Width(), client.right);
  ShowWindow(hwnd_, SW_RESTORE);
  ASSERT_TRUE(Pump([&] {
    GetClientRect(hwnd_, &client);
    return client.right < 600 && Width() == client.right;
  })) << "restored to " << client.right;
  Play(CommandKind::kClose, "close");
  GetClientRect(hwnd_, &client);
  EXPECT_LT(client.right, 600) << "a command put the old size back";
}

// The plug-in's indicator changes behind the window's back (the connection opened and
// closed with nothing repainting): the beat's question to the plug-in brings the
// ring within a beat or two, and takes it away again; none before the plug-in draws one.
TEST_F(PlanetariumTest, ReticleFollowsThePluginsAnswerWithinABeat) {
  Home().fieldOfView = 90 * kDegree;
  Repainted();
  double x, y;
  ASSERT_TRUE(ProjectToCanvas(view_->ViewOf(Home()), Width(), Height(), 0.0, 0.0, &x, &y));
  const double r = 0.0524 / 2 * PixelsPerRadian(view_->ViewOf(Home()), Width());
  auto ring = [&] {
    const auto shown = Shown();
    int red = 0;
    for (int i = 0; i < 36; ++i) {
      const int px = static_cast<int>(std::lround(x + r * std::cos(i * 10 * kDegree)));
      const int py = static_cast<int>(std::lround(y + r * std::sin(i * 10 * kDegree)));
      bool hit = false;
      for (int d = -1; d <= 1; ++d) {
        for (int e = -1; e <= 1; ++e) {
          const uint32_t p = shown->Pixel(px + d, py + e);
          hit = hit || (Red(p) > 150 && Green(p) < 80);
        }
      }
      red += hit;
    }
    return red;
  };
  ASSERT_EQ(ring(), 0) << "a ring before the plug-in drew one";
  // The first beat after the first open runs the demonstration, which repaints
  // everything: it is let run, and its windows closed, first.
  Play(CommandKind::kOpen, "open");
  ASSERT_TRUE(Pump([&] { return session_->engine().sky().windows.size() >= 4 && view_->Repaints(2) >= 400; }, 20000));
  for (unsigned long window : {2ul, 4ul}) session_->engine().sky().om_CloseWindow(window);
  Play(CommandKind::kMenu, "menu");
  Repainted();
  ASSERT_GT(ring(), 20);
  for (const auto& [kind, text, drawn] : {std::make_tuple(CommandKind::kClose, "close", false),
                                          std::make_tuple(CommandKind::kOpen, "open", true)}) {
    ASSERT_EQ(session_->Run(SessionStep(kind, text)), kExitOk);
    ValidateRect(hwnd_, nullptr);  // nothing left to repaint but for the beat
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(Pump([&] { return drawn ? ring() > 20 : ring() == 0; }, 3000)) << text << ": the window stayed as it was";
    // A beat is 50 ms: a second is a few beats, even on a loaded machine, and far
    // short of waiting for something else to repaint.
    EXPECT_LT(GetTickCount64() - start, 1000u) << text << ": more than a few beats";
  }
}

// While tracking the plug-in asks for centring every second: a drag held for longer
// stays where the hand put it, and the following resumes on release.
TEST_F(PlanetariumTest, DragHeldWhileTrackingStaysUntilReleased) {
  Play(CommandKind::kOpen, "open");
  Play(CommandKind::kTrack, "track");
  // The first beat runs the demonstration; then the host's window is brought to front.
  ASSERT_TRUE(Pump([&] { return session_->engine().sky().windows.size() >= 4; }, 20000));
  session_->engine().sky().om_BringDocumentWindowToFront(SkyModel::kHostWindow);
  SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ASSERT_TRUE(Pump([&] { return std::fabs(Home().centreRA) < 1e-9 && std::fabs(Home().centreDec) < 1e-9; }, 3000));
  Repainted();
  POINT from = {Width() / 2, Height() / 2};
  ClientToScreen(hwnd_, &from);
  ASSERT_TRUE(Pump([&] { return GetAncestor(WindowFromPoint(from), GA_ROOT) == hwnd_; }));
  Mouse(from, MOUSEEVENTF_LEFTDOWN);
  for (int step = 1; step <= 10; ++step) {
    Mouse({from.x + 12 * step, from.y}, 0);
    Pump([] { return false; }, 20);
  }
  ASSERT_TRUE(Pump([&] { return Home().centreRA > 0.01; }, 2000)) << "the drag did not pan";
  const double draggedRA = Home().centreRA;
  const size_t centrings = session_->engine().centrings().size();
  Pump([] { return false; }, 2500);
  EXPECT_GE(session_->engine().centrings().size(), centrings + 2) << "the plug-in asked for no centring";
  EXPECT_DOUBLE_EQ(Home().centreRA, draggedRA) << "a centring request undid the drag";
  Mouse({from.x + 120, from.y}, MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(Pump([&] { return std::fabs(Home().centreRA) < 1e-9; }, 3000)) << "the following did not resume";
}

// The Moon zoomed to 300 px: a click near its edge selects it, and the status bar's
// altitude moves on with the sky while it stays selected.
TEST_F(PlanetariumTest, ClickOnTheEdgeOfALargeMoonSelectsItAndItsAltitudeMovesOn) {
  const sky::CatalogueObject* moon = sky::FindCatalogueObject("Moon");
  const sky::Place seen = sky::Sky(session_->engine().sky().Now()).Look(*moon, Home().viewer);
  Home().fieldOfView = seen.angularSize * Width() / 300.0;
  session_->engine().sky().Centre(SkyModel::kHostWindow, seen.ra, seen.dec, "the Moon");
  Repainted();
  const double radius = DiscRadius(seen.angularSize, PixelsPerRadian(view_->ViewOf(Home()), Width()));
  ASSERT_NEAR(radius, 150, 3);
  POINT at = {static_cast<LONG>(Width() / 2 + radius - 6), Height() / 2};
  ClientToScreen(hwnd_, &at);
  ASSERT_TRUE(ClickUntil([&](const std::function<bool()>& done, DWORD ms) { return Pump(done, ms); }, hwnd_, at,
                         MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP,
                         [&] { return view_->StatusText(SkyModel::kHostWindow).rfind("Moon", 0) == 0; }))
      << view_->StatusText(SkyModel::kHostWindow);
  const std::string first = view_->StatusText(SkyModel::kHostWindow);
  ASSERT_NE(first.find("Alt "), std::string::npos);
  // Its constellation, distance and lit part (the phase angle's), as the sky has them,
  // and its next rising, transit and setting.
  const long lit = std::lround(50.0 * (1.0 + std::cos(seen.phaseAngle)));
  EXPECT_TRUE(std::regex_search(first, std::regex(std::string("  in ") + seen.constellation + "  0\\.002[0-9]* AU  (" +
                                                  std::to_string(lit - 1) + "|" + std::to_string(lit) + "|" +
                                                  std::to_string(lit + 1) + ")% lit  rises [0-9:]{5} transits [0-9:]{5} sets [0-9:]{5} UTC$")))
      << first;
  EXPECT_TRUE(Pump([&] { return view_->StatusText(SkyModel::kHostWindow) != first; }, 4000))
      << "the altitude stood still: " << first;
}

// The label of Aldebaran, read off the window's last repaint and seen on the screen.
TEST_F(PlanetariumTest, AldebaranIsLabelledByItsName) {
  const stars::Star* star = StarNamed("Aldebaran");
  ASSERT_TRUE(star);
  session_->engine().sky().Centre(SkyModel::kHostWindow, star->ra, star->dec, "Aldebaran");
  Repainted();
  const POINT at = OnScreen(star->ra, star->dec);
  const auto shown = Shown();
  bool found = false;
  for (const PlacedLabel& label : view_->Labels(SkyModel::kHostWindow)) {
    if (label.text != "Aldebaran") continue;
    found = true;
    POINT corner = {label.box.left, label.box.top};
    ClientToScreen(hwnd_, &corner);
    EXPECT_LT(std::hypot(corner.x - at.x, corner.y - at.y), 80) << "the label is far from the star";
    int lit = 0;
    for (int y = label.box.top; y < label.box.bottom; ++y) {
      for (int x = label.box.left; x < label.box.right; ++x) lit += Light(shown->Pixel(x, y)) > 250;
    }
    EXPECT_GT(lit, 20) << "no text where the label is";
  }
  EXPECT_TRUE(found);
}

// Arrows pan (Left brings the east into view, Up the north), + and Page Down zoom in
// and out, Escape clears the selection; the wheel zooms about the cursor.
TEST_F(PlanetariumTest, KeysPanAndZoomAndTheWheelZoomsAboutTheCursor) {
  session_->engine().sky().Centre(SkyModel::kHostWindow, 1.0, 0.3, "start");
  Focus();
  struct Case {
    WORD key;
    int ra, dec, field;  // the sign of the change
  } cases[] = {{VK_LEFT, 1, 0, 0},  {VK_RIGHT, -1, 0, 0}, {VK_UP, 0, 1, 0},   {VK_DOWN, 0, -1, 0},
               {VK_OEM_PLUS, 0, 0, -1}, {VK_PRIOR, 0, 0, -1}, {VK_NEXT, 0, 0, 1}, {VK_SUBTRACT, 0, 0, 1}};
  for (const Case& c : cases) {
    const double ra = Home().centreRA, dec = Home().centreDec, field = Home().fieldOfView;
    Key(c.key);
    ASSERT_TRUE(Pump([&] { return Home().centreRA != ra || Home().centreDec != dec || Home().fieldOfView != field; },
                     3000))
        << "key " << c.key << " did nothing";
    auto sign = [](double d) { return std::fabs(d) < 1e-6 ? 0 : d > 0 ? 1 : -1; };
    // An arrow moves along a great circle: the other coordinate changes a little.
    if (c.ra) {
      EXPECT_EQ(sign(Home().centreRA - ra), c.ra) << "key " << c.key;
    }
    if (c.dec) {
      EXPECT_EQ(sign(Home().centreDec - dec), c.dec) << "key " << c.key;
    }
    if (c.field) {
      EXPECT_NEAR(Home().centreRA, ra, 1e-9) << "zoomed about another point, key " << c.key;
      EXPECT_NEAR(Home().centreDec, dec, 1e-9) << "zoomed about another point, key " << c.key;
    }
    EXPECT_EQ(sign(Home().fieldOfView - field), c.field) << "key " << c.key;
  }
  Key(VK_ESCAPE);
  Pump([] { return false; }, 100);
  EXPECT_EQ(view_->StatusText(SkyModel::kHostWindow), "");

  // A notch of the wheel at a point off the centre: the sky there stays there.
  Repainted();
  const int x = Width() / 5, y = Height() / 4;
  double ra, dec;
  CanvasToSky(view_->ViewOf(Home()), Width(), Height(), x, y, &ra, &dec);
  POINT at = {x, y};
  ClientToScreen(hwnd_, &at);
  const double field = Home().fieldOfView;
  Mouse(at, MOUSEEVENTF_WHEEL, WHEEL_DELTA);
  ASSERT_TRUE(Pump([&] { return Home().fieldOfView < field; }, 3000));
  double nx, ny;
  ASSERT_TRUE(ProjectToCanvas(view_->ViewOf(Home()), Width(), Height(), ra, dec, &nx, &ny));
  EXPECT_NEAR(nx, x, 1.5);
  EXPECT_NEAR(ny, y, 1.5);
}

// A drag that carries the view 20 degrees north from Dec 80 goes over the pole: the
// centre comes down at Dec 80 on the far side, 12 hours round.
TEST_F(PlanetariumTest, DragAcrossThePoleGoesOverIt) {
  session_->engine().sky().Centre(SkyModel::kHostWindow, 1.0, 80 * kDegree, "near the pole");
  Repainted();
  const double perDegree = PixelsPerRadian(view_->ViewOf(Home()), Width()) * kDegree;
  POINT from = {Width() / 2, 40};
  ClientToScreen(hwnd_, &from);
  ASSERT_TRUE(Pump([&] { return GetAncestor(WindowFromPoint(from), GA_ROOT) == hwnd_; }));
  Mouse(from, MOUSEEVENTF_LEFTDOWN);
  const int steps = 20;
  for (int step = 1; step <= steps; ++step) {
    Mouse({from.x, from.y + static_cast<LONG>(std::lround(20 * perDegree * step / steps))}, 0);
    Pump([] { return false; }, 15);
  }
  Mouse({from.x, from.y + static_cast<LONG>(std::lround(20 * perDegree))}, MOUSEEVENTF_LEFTUP);
  Pump([] { return false; }, 100);
  EXPECT_NEAR(Home().centreDec / kDegree, 80, 1.0);
  EXPECT_NEAR(std::fabs(std::remainder(Home().centreRA - 1.0, 2 * sky::kPi)) / kDegree, 180, 2.0);
  EXPECT_TRUE(view_->ViewOf(Home()).southUp) << "the view did not turn over with the pole";
}

}  // namespace
