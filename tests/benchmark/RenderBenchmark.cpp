// Benchmark of the window view: one 1280x800 frame of the whole star catalogue and the
// deep sky in a 90-degree field against a plain fill of its bitmap (the median ratio of
// 61 interleaved pairs; and the same frame without the deep sky), the demonstration's 400 repaints in real windows. (What the
// idle beat costs the whole process scripts/bench reads from outside, with
// tests/benchmark/idle_cost.py.)
//
// Usage: ombrel.exe (a module of that name: the plug-in imports from it).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "HostSession.h"
#include "PerformanceClock.h"
#include "SkyRenderer.h"
#include "StarTable.h"
#include "WindowView.h"

namespace {

double WallSeconds() { return Seconds(Now()); }

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

struct FrameFigures {
  double frameMs, fillMs, ratio, lowRatio, highRatio;
  int starsDrawn, deepSkyDrawn;
};

// A frame against a plain fill of its bitmap: pairs of one each, interleaved so that
// both see the same machine, the ratio of each pair, their median and spread.
FrameFigures MeasureFrame(bool deepSky) {
  ViewState view;
  view.deepSky = deepSky;
  view.centreRA = 5.5 * 15 * sky::kDegree;  // Orion, the Milky Way beside it
  view.centreDec = 0.0;
  view.fieldOfView = 90 * sky::kDegree;
  SkyScene scene;
  scene.hasIndicator = true;
  scene.indicator.fCentreRA = view.centreRA;
  scene.indicator.fVertical = 0.0524;
  scene.indicator.fRed = 65535;
  scene.indicator.fString[0] = 13;
  std::memcpy(scene.indicator.fString + 1, "Our Telescope", 13);
  DibCanvas canvas(1280, 800);
  FrameFigures figures = {};
  const RenderStats stats = RenderSky(view, scene, canvas);  // the star vectors are made once, before timing
  figures.starsDrawn = stats.starsDrawn;
  figures.deepSkyDrawn = stats.deepSkyDrawn;
  std::vector<double> frames, fills, ratios;
  const int kPairs = 61, kRepeats = 10;
  for (int pair = 0; pair < kPairs; ++pair) {
    long long start = Now();
    for (int i = 0; i < kRepeats; ++i) RenderSky(view, scene, canvas);
    const double frame = Seconds(Now() - start) / kRepeats;
    start = Now();
    for (int i = 0; i < kRepeats; ++i) {
      std::fill(canvas.bits(), canvas.bits() + 1280 * 800, 0x060A1C + static_cast<uint32_t>(i));
    }
    const double fill = Seconds(Now() - start) / kRepeats;
    frames.push_back(frame);
    fills.push_back(fill);
    ratios.push_back(frame / fill);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  figures.frameMs = median(frames) * 1000;
  figures.fillMs = median(fills) * 1000;
  std::sort(ratios.begin(), ratios.end());
  figures.ratio = ratios[ratios.size() / 2];
  figures.lowRatio = ratios[ratios.size() / 4];
  figures.highRatio = ratios[ratios.size() * 3 / 4];
  return figures;
}

}  // namespace

int main() {
  const FrameFigures frame = MeasureFrame(true), plain = MeasureFrame(false);
  std::printf("window view (Wine, i686 release build)\n");
  std::printf("  frame 1280x800, 90 deg field: %d stars drawn of the catalogue's %d, %d deep-sky objects of %d\n",
              frame.starsDrawn, stars::kStarCount, frame.deepSkyDrawn, sky::kDeepSkyObjectCount);
  std::printf("  frame against a plain fill of its bitmap: %.2f ms / %.3f ms = %.1fx (quartiles %.1fx to %.1fx of %s)"
              " (target <= 10x: %s)\n",
              frame.frameMs, frame.fillMs, frame.ratio, frame.lowRatio, frame.highRatio, "61 interleaved pairs",
              Verdict(frame.ratio <= 10.0));
  std::printf("  the same frame without the deep sky: %.2f ms / %.3f ms = %.1fx (quartiles %.1fx to %.1fx)\n",
              plain.frameMs, plain.fillMs, plain.ratio, plain.lowRatio, plain.highRatio);

  Options options;
  options.plugin = BesideExecutable("..\\..\\plugin\\Telescope.plug");
  FILE* transcript = std::fopen("NUL", "wb");
  HostSession session(options, transcript);
  if (session.Start() != kExitOk) return 1;
  int code = 0;
  {
    WindowView view(session.engine(), session, WindowView::Settings());
    if (!view.Open()) return 1;
    for (CommandKind kind : {CommandKind::kOpen, CommandKind::kTrack}) {
      SessionCommand command;
      command.kind = kind;
      command.text = kind == CommandKind::kOpen ? "open" : "track";
      view.Play(command);
    }
    // The first beat runs the demonstration: its tour repaints window 2 400 times.
    const double start = WallSeconds();
    view.PumpUntil([&] { return session.engine().sky().windows.size() >= 4 && view.Repaints(2) >= 400; }, 30000);
    const double tour = WallSeconds() - start;
    std::printf("  demonstration with its 400 repaints of window 2: %.2f s (target < 2 s: %s)\n", tour,
                Verdict(tour < 2.0));

    if (view.Repaints(2) < 400) code = 1;
  }
  session.Finish();
  std::fclose(transcript);
  return code;
}
