// The one-time demonstration of the host's callbacks: every call it makes, compared
// with a table built here from the documented order, and the whirlwind tour's flight
// path computed independently of the plug-in.
#include <cmath>
#include <functional>
#include <set>

#include "PluginFixture.h"
#include "PreferredBase.h"

namespace {

const double kAzimuth = 0.8726646259971648;    // 50 degrees, real-world
const double kAltitude = 0.3490658503988659;   // 20 degrees
const double kTourLatitude = 0.08726646259971647;
const double kTourLongitudeStep = 0.026179938779914945;
const double kPi = 3.14159265358979323846;
const int kFrames = 399;
const size_t kCallCount = 826;
const size_t kFirstFrameCall = 27;  // frame 1's om_SetViewerLocation
const double kRelativeTolerance = 1e-12;

// The tour's easing step, worked out here without the plug-in.
double NextElevation(double distanceAU) {
  const double unitless = distanceAU * 1.5812843011272363e-09;
  const double factor = 0.2 * (1.0 - std::pow(unitless / (unitless + 1.0), 0.05));
  return distanceAU + distanceAU * factor;
}

// A call as the recorder writes it down: the whole argument text, or, for the
// tour's frames, the numbers to a relative tolerance.
struct ExpectedCall {
  std::string name;
  std::string arguments;
  std::vector<double> numbers;
};

std::string Number(double value) { return FormatDouble(value); }
std::string Quoted(const char* text) { return "\"" + std::string(text) + "\""; }
std::string Join(std::initializer_list<std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
  return joined;
}

// What the host handed back: the three windows, the mathematical azimuth and the
// point it made of (mathAz, alt, 1).
struct HostAnswers {
  unsigned long window1, window2, window3;
  double mathAz;
  PXYZCoordinates point;
};

std::vector<ExpectedCall> ExpectedDemonstration(const HostAnswers& host) {
  const std::string w1 = std::to_string(host.window1);
  const std::string w2 = std::to_string(host.window2);
  const std::string w3 = std::to_string(host.window3);
  const std::string point =
      "{" + Join({Number(host.point.x), Number(host.point.y), Number(host.point.z)}) + "}";
  std::vector<ExpectedCall> calls = {
      {"om_NewWindow", "out", {}},
      {"om_NewWindow", "out", {}},
      {"om_NewWindow", "out", {}},
      {"om_ScrollbarsOnOff", Join({w3, "0"}), {}},
      {"om_FindObject", Join({w3, Quoted("Moon"), Quoted("Planets"), "out", "1", "1", "1", "1"}), {}},
      {"om_FindObject", Join({w3, Quoted("M42"), Quoted("Messier"), "out", "0", "0", "0", "0"}), {}},
      {"om_GrabScreenshot", Join({w3, "out"}), {}},
      {"om_BringDocumentWindowToFront", w2, {}},
      {"om_ImmediateUpdateWindow", w2, {}},
      {"om_RealWorldAzimuth2Mathematical", Join({Number(kAzimuth), "out"}), {}},
      {"om_SphericalToXYZ", Join({"{" + Join({Number(host.mathAz), Number(kAltitude), "1"}) + "}", "out"}), {}},
      {"om_CentreWindowAtCoords", Join({w2, "2", point, "0", "1", Number(0.5235987755982988), "0"}), {}},
      {"om_ImmediateUpdateWindow", w2, {}},
      {"om_BringDocumentWindowToFront", w1, {}},
      {"om_GotoPlanet", Join({w1, Quoted("Moon")}), {}},
      {"om_SetViewerLocation", Join({w1, "0", "0", Number(2.005376137216738e-11), "0"}), {}},
      {"om_TurnHorizonOnOff", Join({w1, "0", "300"}), {}},
      {"om_ImmediateUpdateWindow", w1, {}},
      {"om_FindObject", Join({w1, Quoted("Earth"), Quoted("Planets"), "out", "1", "1", "1", "1"}), {}},
      // The whirlwind tour in window 1.
      {"om_GotoFixedLocation", w1, {}},
      {"om_SetWindowContentRect", Join({w1, "{" + Join({Number(50), Number(50), Number(450), Number(650)}) + "}"}), {}},
      {"om_ScrollbarsOnOff", Join({w1, "0"}), {}},
      {"om_SetViewerLocation", Join({w1, Number(kTourLatitude), "0", "0.05", "0"}), {}},
      {"om_SetFieldOfView", Join({w1, Number(1.5707963267948966)}), {}},
      {"om_FindObject", Join({w1, Quoted("Sun"), Quoted("Planets"), "out", "1", "0", "1", "1"}), {}},
      {"om_TurnGuidesOnOff", Join({w1, "503", "604", "1"}), {}},
      {"om_TurnFeetOnOff", Join({w1, "0"}), {}},
  };
  double longitude = 0.0;
  double distance = 0.05;
  for (int frame = 1; frame <= kFrames; ++frame) {
    longitude += kTourLongitudeStep;
    distance = NextElevation(distance);
    calls.push_back({"om_SetViewerLocation", "", {double(host.window1), kTourLatitude, longitude, distance, 0.0}});
    calls.push_back({"om_ImmediateUpdateWindow", w1, {}});
  }
  calls.push_back({"om_CloseWindow", w2, {}});
  return calls;
}

bool WithinTolerance(double expected, double actual) {
  return std::fabs(expected - actual) <= kRelativeTolerance * std::fmax(std::fabs(expected), std::fabs(actual));
}

// Names the first call that differs, so that one fault gives one message.
::testing::AssertionResult SameCalls(const std::vector<ExpectedCall>& expected, const std::vector<CallRecord>& calls) {
  for (size_t i = 0; i < expected.size() && i < calls.size(); ++i) {
    const ExpectedCall& want = expected[i];
    const CallRecord& got = calls[i];
    bool same = want.name == got.name;
    if (same && want.numbers.empty()) same = want.arguments == got.arguments;
    if (same && !want.numbers.empty()) {
      same = want.numbers.size() == got.numbers.size();
      for (size_t n = 0; same && n < want.numbers.size(); ++n) same = WithinTolerance(want.numbers[n], got.numbers[n]);
    }
    if (same) continue;
    std::string wantText = want.arguments;
    for (double number : want.numbers) wantText += (wantText.empty() ? "" : ", ") + FormatDouble(number);
    return ::testing::AssertionFailure() << "call " << i << ": expected " << want.name << "(" << wantText
                                         << "), got " << got.name << "(" << got.arguments << ")";
  }
  if (expected.size() != calls.size()) {
    return ::testing::AssertionFailure() << expected.size() << " calls expected, " << calls.size() << " made";
  }
  return ::testing::AssertionSuccess();
}

// The answers of the fake host when every call succeeds.
HostAnswers WorkingHost() {
  const double mathAz = FakeHost::MathematicalAzimuth(kAzimuth);
  PXYZCoordinates point = {};
  FakeHost().om_SphericalToXYZ({mathAz, kAltitude, 1.0}, &point);
  return {1, 2, 3, mathAz, point};
}

class DemonstrationTest : public PluginTest {
 protected:
  // The first idle call while the connection is open, which runs the demonstration.
  void RunDemonstration() {
    Open();
    PEvent event = HostIdleEvent();
    EXPECT_EQ(Op(op_Idle, &event), 0);
  }
};

// Loaded away from its preferred base (that address held by the host), the plug-in
// runs its main path as well: the routing table, the string table and the tour's
// data are reached through relocated addresses.
TEST_F(DemonstrationTest, RunsItsMainPathLoadedAwayFromItsPreferredBase) {
  Unload();
  PreferredBase reserved(ProductPluginPath());
  ASSERT_TRUE(reserved.held());
  Load();
  ASSERT_NE(plugin.handle(), reserved.base());
  RunDemonstration();
  EXPECT_TRUE(SameCalls(ExpectedDemonstration(WorkingHost()), recorder.calls));
  Track();
  PIndicator indicator = {};
  EXPECT_EQ(Op(op_DrawIndicator, &indicator), 0);
  EXPECT_EQ(indicator.fDrawIndicator, 1);
  PMenuStatus status = {};
  status.fMenuCommand = 8204;
  Op(op_MenuStatus, &status);
  EXPECT_EQ(status.fIsEnabled, 1);
  Close();
}

TEST_F(DemonstrationTest, CallsTheHostInTheDocumentedOrder) {
  RunDemonstration();
  EXPECT_TRUE(SameCalls(ExpectedDemonstration(WorkingHost()), recorder.calls));
  for (const CallRecord& call : recorder.calls) {
    SCOPED_TRACE(call.name);
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.depth, 1);  // all inside the one idle call
  }
  EXPECT_TRUE(NoticeTexts().empty());
}

TEST_F(DemonstrationTest, TourFliesTheWideningSpiral) {
  EXPECT_NEAR(NextElevation(0.05), 0.05687464757, 5e-12);
  EXPECT_EQ(NextElevation(0.0), 0.0);

  RunDemonstration();
  ASSERT_EQ(recorder.calls.size(), kCallCount);
  std::vector<double> longitudes, distances;
  for (int frame = 0; frame < kFrames; ++frame) {
    const CallRecord& call = recorder.calls[kFirstFrameCall + 2 * frame];
    ASSERT_STREQ(call.name, "om_SetViewerLocation");
    ASSERT_EQ(call.numbers.size(), 5u);
    longitudes.push_back(call.numbers[2]);
    distances.push_back(call.numbers[3]);
  }
  EXPECT_NEAR(distances.front(), 0.05687464757, 5e-12);
  int firstBeyondOneAU = 0;
  while (firstBeyondOneAU < kFrames && distances[firstBeyondOneAU] <= 1.0) ++firstBeyondOneAU;
  EXPECT_EQ(firstBeyondOneAU + 1, 25);
  for (int frame = 1; frame < kFrames; ++frame) {
    ASSERT_GT(distances[frame], distances[frame - 1]) << "frame " << frame + 1;
    ASSERT_LT(distances[frame], 1.2 * distances[frame - 1]) << "frame " << frame + 1;
  }
  EXPECT_NEAR(distances.back(), 3.1031e8, 0.00005e8);
  // Never reduced to one turn.
  EXPECT_TRUE(WithinTolerance(598.5 * kPi / 180.0, longitudes.back())) << longitudes.back();
}

TEST_F(DemonstrationTest, FreesTheScreenshotAtOnceAndClosesOnlyWindowTwo) {
  int bitmapType = -1;
  int bitmapTypeAtNextCall = -1;
  recorder.onCall = [&](const CallRecord& call) {
    if (fake.screenshots.empty()) return;
    if (std::string(call.name) == "om_GrabScreenshot") {
      bitmapType = GetObjectType(fake.screenshots.back());
    } else if (bitmapTypeAtNextCall == -1) {
      bitmapTypeAtNextCall = GetObjectType(fake.screenshots.back());
    }
  };
  RunDemonstration();
  recorder.onCall = nullptr;
  ASSERT_EQ(fake.screenshots.size(), 1u);
  EXPECT_EQ(bitmapType, OBJ_BITMAP);    // a real bitmap was handed over
  EXPECT_EQ(bitmapTypeAtNextCall, 0);   // and freed before the next host call
  EXPECT_EQ(GetObjectType(fake.screenshots.back()), 0u);
  EXPECT_EQ(fake.openWindows, (std::set<unsigned long>{1, 3}));
}

TEST_F(DemonstrationTest, FailingHostStillReceivesEveryCallInOrder) {
  fake.failEverything = true;
  RunDemonstration();
  // Nothing is written back: the windows stay 0, and so do mathAz and the point
  // that om_SphericalToXYZ should have made.
  EXPECT_TRUE(SameCalls(ExpectedDemonstration({0, 0, 0, 0.0, {0.0, 0.0, 0.0}}), recorder.calls));
  const long failure = FakeHost::kFailureStatus;
  for (const CallRecord& call : recorder.calls) EXPECT_EQ(call.status, failure) << call.name;
  EXPECT_TRUE(fake.screenshots.empty());
  EXPECT_TRUE(NoticeTexts().empty());
}

TEST_F(DemonstrationTest, RunsOncePerLoadAtTheFirstIdleWhileOpen) {
  const struct {
    const char* step;
    std::function<void()> before;
    size_t calls;
    bool eventUntouched;  // tracking is off, or the connection closed
  } steps[] = {
      {"idle before the first open", [] {}, 0, true},
      {"idle after opening and closing", [this] { Open(); Close(); }, 0, true},
      {"first idle while open", [this] { Open(); }, kCallCount, true},
      {"second idle", [] {}, 0, true},
      {"idle after closing and reopening", [this] { Close(); Open(); }, 0, true},
      {"idle with tracking on", [this] { Track(); }, 0, false},
      {"idle after reloading, still closed", [this] { Reload(); }, 0, true},
      {"first idle while open after reloading", [this] { Open(); }, kCallCount, true},
      {"second idle after reloading", [] {}, 0, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.before();
    const size_t before = recorder.calls.size();
    const PEvent preset = HostIdleEvent();
    PEvent event = preset;
    EXPECT_EQ(Op(op_Idle, &event), 0);
    EXPECT_EQ(recorder.calls.size() - before, step.calls);
    if (step.eventUntouched) {
      EXPECT_TRUE(SameBytes(kPEventLayout, &preset, &event));
    }
  }
}

}  // namespace
