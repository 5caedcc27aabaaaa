// Benchmark of the window view: one 1280x800 frame of the whole star catalogue in a
// 90-degree field (median of 31 repetitions), the demonstration's 400 repaints in
// real windows. (What the idle beat costs the whole process scripts/bench reads from
// outside, with tests/benchmark/idle_cost.py.)
//
// Usage: ombrel.exe (a module of that name: the plug-in imports from it).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "HostSession.h"
#include "SkyRenderer.h"
#include "StarTable.h"
#include "WindowView.h"

namespace {

double Seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

double MedianFrameMs() {
  ViewState view;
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
  RenderSky(view, scene, canvas);  // the star vectors are made once, before timing
  std::vector<double> samples;
  for (int repetition = 0; repetition < 31; ++repetition) {
    const int frames = 10;
    const double start = Seconds();
    for (int i = 0; i < frames; ++i) RenderSky(view, scene, canvas);
    samples.push_back((Seconds() - start) / frames * 1000.0);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  const double frameMs = MedianFrameMs();
  std::printf("window view (Wine, i686 release build)\n");
  std::printf("  frame 1280x800, %d stars, 90 deg field: %.2f ms (target <= 4 ms: %s)\n", stars::kStarCount, frameMs,
              Verdict(frameMs <= 4.0));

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
    const double start = Seconds();
    view.PumpUntil([&] { return session.engine().sky().windows.size() >= 4 && view.Repaints(2) >= 400; }, 30000);
    const double tour = Seconds() - start;
    std::printf("  demonstration with its 400 repaints of window 2: %.2f s (target < 2 s: %s)\n", tour,
                Verdict(tour < 2.0));

    if (view.Repaints(2) < 400) code = 1;
  }
  session.Finish();
  std::fclose(transcript);
  return code;
}
