// The telescope's field-of-view indicator: which bytes of the host's record the
// plug-in writes, and that it writes none while the connection is closed.
#include "PluginFixture.h"

namespace {

using IndicatorTest = PluginTest;

// What the host puts into the fields that are its own.
struct HostPreset {
  const char* name;
  unsigned char fill;
  double pixelsPerRadian;
  unsigned short red, green, blue;
  unsigned long window;
};

PIndicator HostIndicator(const HostPreset& preset) {
  PIndicator record = Filled<PIndicator>(preset.fill);
  record.fPixelsPerRadian = preset.pixelsPerRadian;
  record.fRed = preset.red;
  record.fGreen = preset.green;
  record.fBlue = preset.blue;
  record.fWindowThatIsDrawing = preset.window;
  return record;
}

TEST_F(IndicatorTest, DrawingWritesTheTelescopeFieldsAndLeavesTheHostsBytes) {
  const HostPreset presets[] = {
      {"red indicator in window 7", kSentinel, 100.0, 65535, 0, 0, 7},
      {"another window, other fill", 0x5A, 2500.5, 0, 65535, 1234, 1},
  };
  Open();
  for (const HostPreset& preset : presets) {
    SCOPED_TRACE(preset.name);
    PIndicator expected = HostIndicator(preset);
    WriteDrawnIndicator(expected);

    PIndicator indicator = HostIndicator(preset);
    EXPECT_EQ(Op(op_DrawIndicator, &indicator), 0);
    EXPECT_TRUE(SameBytes(kPIndicatorLayout, &expected, &indicator));
  }
  EXPECT_TRUE(NoticeTexts().empty());
}

TEST_F(IndicatorTest, NothingIsWrittenWhileTheConnectionIsClosed) {
  const HostPreset preset = {"host values", kSentinel, 100.0, 65535, 0, 0, 7};
  ForEachClosedState([&] {
    const PIndicator before = HostIndicator(preset);
    PIndicator indicator = before;
    EXPECT_EQ(Op(op_DrawIndicator, &indicator), 0);
    EXPECT_TRUE(SameBytes(kPIndicatorLayout, &before, &indicator));
    EXPECT_TRUE(NoticeTexts().empty());
  });
}

}  // namespace
