// Tracking on idle: the centring request, its pacing by the seconds clock, and the
// idle calls that must leave the host's event record alone.
//
// The exact pacing boundary is checked with the plug-in build whose clock the test
// sets; real time is checked with the product build.
#include <functional>

#include "PluginFixture.h"

namespace {

const size_t kDemonstrationCalls = 826;

// True when the address lies in a writable section of the module's image, where the
// plug-in's globals live.
bool InWritableSectionOf(HMODULE module, const void* address) {
  const unsigned char* base = reinterpret_cast<const unsigned char*>(module);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  const unsigned char* at = static_cast<const unsigned char*>(address);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const unsigned char* start = base + section->VirtualAddress;
    if (at < start || at + sizeof(PCentreAction) > start + section->Misc.VirtualSize) continue;
    return (section->Characteristics & IMAGE_SCN_MEM_WRITE) && !(section->Characteristics & IMAGE_SCN_MEM_EXECUTE);
  }
  return false;
}

class IdleTest : public PluginTest {
 protected:
  void LoadTestClock(double reading) {
    Load(TestClockPluginPath());
    SetTestClock(reading);
  }
  void OpenAndTrack() {
    Open();
    Track();
  }
  // One idle call on a record as the host prepares it; the record after the call.
  PEvent Idle() {
    PEvent event = HostIdleEvent();
    EXPECT_EQ(Op(op_Idle, &event), 0);
    return event;
  }
  ::testing::AssertionResult Untouched(const PEvent& event) {
    const PEvent preset = HostIdleEvent();
    return SameBytes(kPEventLayout, &preset, &event);
  }
  // A request for out_CentrePoint on the telescope's position through the plug-in's
  // own record; bytes 0-3, 5-7 and 12-15 stay the host's.
  ::testing::AssertionResult CentringRequest(const PEvent& event) {
    PEvent expected = HostIdleEvent();
    expected.fOutOperation = out_CentrePoint;
    expected.fOutParams = event.fOutParams;
    ::testing::AssertionResult same = SameBytes(kPEventLayout, &expected, &event);
    if (!same) return same;
    if (!InWritableSectionOf(plugin.handle(), event.fOutParams)) {
      return ::testing::AssertionFailure() << "fOutParams " << event.fOutParams << " is not the plug-in's global";
    }
    PCentreAction action = {};
    action.fUseCustomPan = 1;
    return SameBytes(kPCentreActionLayout, &action, event.fOutParams);
  }
};

TEST_F(IdleTest, TrackingRequestsCentringAtOnceThenOncePerSecond) {
  Open();
  // The first idle call runs the demonstration; tracking off, it asks for nothing.
  EXPECT_TRUE(Untouched(Idle()));
  ASSERT_EQ(recorder.calls.size(), kDemonstrationCalls);
  Track();

  // lastIdle is still 0.0 and the clock counts from before loading.
  const PEvent first = Idle();
  EXPECT_TRUE(CentringRequest(first));
  EXPECT_TRUE(Untouched(Idle()));
  Sleep(1100);
  const PEvent later = Idle();
  EXPECT_TRUE(CentringRequest(later));
  EXPECT_EQ(later.fOutParams, first.fOutParams);
  EXPECT_EQ(recorder.calls.size(), kDemonstrationCalls);
}

// The product's clock against the system's performance counter: idle calls for 0.6 s
// of real time after a request ask for nothing (a clock that runs fast would have
// passed its second), and one after 1.1 s asks again.
TEST_F(IdleTest, TheProductsClockCountsRealSeconds) {
  OpenAndTrack();
  ASSERT_TRUE(CentringRequest(Idle()));
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const auto elapsed = [&] {
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  };
  int calls = 0;
  while (elapsed() < 0.6) {
    const PEvent event = Idle();
    ++calls;
    ASSERT_TRUE(Untouched(event)) << "a request " << elapsed() << " s of real time after the last one, at call "
                                  << calls;
    Sleep(20);
  }
  const double left = 1.1 - elapsed();
  if (left > 0) Sleep(static_cast<DWORD>(left * 1000.0));
  EXPECT_TRUE(CentringRequest(Idle()));
}

TEST_F(IdleTest, RequestIsInTheEventWhenTheDemonstrationStarts) {
  OpenAndTrack();
  PEvent event = HostIdleEvent();
  PEvent atFirstCallback = HostIdleEvent();
  recorder.onCall = [&](const CallRecord&) {
    if (recorder.calls.size() == 1) atFirstCallback = event;
  };
  EXPECT_EQ(Op(op_Idle, &event), 0);
  recorder.onCall = nullptr;
  EXPECT_EQ(recorder.calls.size(), kDemonstrationCalls);
  EXPECT_TRUE(CentringRequest(atFirstCallback));
  EXPECT_TRUE(CentringRequest(event));
}

TEST_F(IdleTest, TrackingOffNeverWritesTheEvent) {
  LoadTestClock(10.0);
  Open();
  for (double reading : {10.0, 20.0, 30.5}) {
    SCOPED_TRACE(reading);
    SetTestClock(reading);
    EXPECT_TRUE(Untouched(Idle()));
  }
  // The demonstration ran at the first of them and only then.
  EXPECT_EQ(recorder.calls.size(), kDemonstrationCalls);
}

TEST_F(IdleTest, RequestsAreMoreThanOneSecondApartOnTheTestClock) {
  struct Tick {
    double reading;
    bool request;
  };
  const struct {
    const char* name;
    std::vector<Tick> ticks;
  } cases[] = {
      {"first idle at the load reading", {{0.0, false}}},
      {"first idle exactly one second after 0.0", {{1.0, false}, {1.5, true}}},
      {"exactly one second after a request", {{5.0, true}, {6.0, false}, {6.001, true}}},
      {"0.3 and 0.6 seconds after a request", {{5.0, true}, {5.3, false}, {5.6, false}}},
      {"idles every 0.4 s: every third asks",
       {{2.0, true}, {2.4, false}, {2.8, false}, {3.2, true}, {3.6, false}, {4.0, false}, {4.4, true}}},
      {"measured from the last request, not from the last idle", {{5.0, true}, {5.9, false}, {6.8, true}}},
  };
  for (const auto& sequence : cases) {
    SCOPED_TRACE(sequence.name);
    LoadTestClock(0.0);
    OpenAndTrack();
    for (const Tick& tick : sequence.ticks) {
      SCOPED_TRACE("reading " + std::to_string(tick.reading));
      SetTestClock(tick.reading);
      const PEvent event = Idle();
      EXPECT_TRUE(tick.request ? CentringRequest(event) : Untouched(event));
    }
  }
}

TEST_F(IdleTest, PacingSurvivesClosingAndSwitchingTracking) {
  const struct {
    const char* name;
    std::function<void()> between;
  } cases[] = {
      {"connection closed and reopened", [this] { Close(); Open(); }},
      {"tracking switched off and on", [this] { Track(); Track(); }},
  };
  for (const auto& interruption : cases) {
    SCOPED_TRACE(interruption.name);
    LoadTestClock(5.0);
    OpenAndTrack();
    EXPECT_TRUE(CentringRequest(Idle()));
    // Still within the second: nothing, whatever happened in between.
    SetTestClock(5.5);
    interruption.between();
    EXPECT_TRUE(Untouched(Idle()));
    // A minute later, with the connection closed for it: nothing until it opens again.
    Close();
    SetTestClock(65.0);
    EXPECT_TRUE(Untouched(Idle()));
    Open();
    EXPECT_TRUE(CentringRequest(Idle()));
  }
}

// A host callback made by the demonstration sends op_Idle back into the plug-in.
TEST_F(IdleTest, NestedIdleDuringTheDemonstrationOnlyTracks) {
  const struct {
    const char* name;
    double nestedReading;
    bool request;
  } cases[] = {
      {"within the second of the outer request", 5.0, false},
      {"more than a second after it", 6.5, true},
  };
  for (const auto& nested : cases) {
    SCOPED_TRACE(nested.name);
    LoadTestClock(5.0);
    OpenAndTrack();
    recorder.calls.clear();
    PEvent nestedEvent = HostIdleEvent();
    bool sent = false;
    recorder.onCall = [&](const CallRecord& call) {
      if (sent || std::string(call.name) != "om_NewWindow") return;
      sent = true;
      SetTestClock(nested.nestedReading);
      EXPECT_EQ(Op(op_Idle, &nestedEvent), 0);
    };
    const PEvent outer = Idle();
    recorder.onCall = nullptr;
    ASSERT_TRUE(sent);
    EXPECT_TRUE(CentringRequest(outer));
    EXPECT_TRUE(nested.request ? CentringRequest(nestedEvent) : Untouched(nestedEvent));
    // No second demonstration, neither nested nor later.
    EXPECT_EQ(recorder.calls.size(), kDemonstrationCalls);
    for (const CallRecord& call : recorder.calls) ASSERT_EQ(call.depth, 1) << call.name;
    EXPECT_TRUE(Untouched(Idle()));
    EXPECT_EQ(recorder.calls.size(), kDemonstrationCalls);
  }
}

}  // namespace
