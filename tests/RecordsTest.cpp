/*
 * Checks the record helpers on plain memory and constant tables, with no fixture. String storage
 * is compared byte by byte with a buffer image built by hand. The descriptor tables are walked for
 * gaps and overlaps, then probed at fixed offsets, so a table that is gapless but shifted or
 * misnamed still fails.
 */
#include <string>

#include "PluginFixture.h"

namespace {

struct AssignCase {
  const char* name;
  std::string source;
  // At most 254, since the length byte and the closing zero take the other two of the field's 256
  // bytes.
  unsigned storedLength;
};

TEST(StringAssign, WritesLengthCharactersAndOneZeroAndNothingElse) {
  const AssignCase cases[] = {
      {"indicator label", "Our Telescope", 13},
      {"empty", "", 0},
      {"longest that fits", std::string(254, 'x'), 254},
      {"one too long", std::string(255, 'y'), 254},
      {"far too long", std::string(600, 'z'), 254},
  };
  for (const AssignCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The field sits inside a larger sentinel buffer, so a write past its 256 bytes shows.
    unsigned char buffer[512];
    std::memset(buffer, kSentinel, sizeof buffer);
    unsigned char* field = buffer + 100;
    EXPECT_EQ(PStringAssign(field, c.source.c_str()), field);

    unsigned char expected[512];
    std::memset(expected, kSentinel, sizeof expected);
    expected[100] = static_cast<unsigned char>(c.storedLength);
    std::memcpy(expected + 101, c.source.data(), c.storedLength);
    // With 254 characters stored this is index 355, the last byte of the field.
    expected[101 + c.storedLength] = 0;
    for (unsigned i = 0; i < sizeof buffer; ++i) {
      // The cast comes before the subtraction so that bytes ahead of the field show as negative
      // numbers instead of wrapping.
      ASSERT_EQ(buffer[i], expected[i]) << "byte " << int(i) - 100 << " of the field";
    }
  }
}

// The descriptor tables name every byte of each record once, in order, so that a
// byte difference can always be put down to a field.
TEST(RecordDescriptors, CoverEveryByteOfEachRecordOnceInOrder) {
  const RecordLayout* layouts[] = {
      &kPInitializeLayout,   &kPMenuStatusLayout,   &kPTimeLayout,           &kPLocationLayout,
      &kPEventLayout,        &kPIndicatorLayout,    &kPBuildContextLayout,   &kPDoContextLayout,
      &kPCentreActionLayout, &kPTelescopeTargetLayout, &kPSelectionLayout,
  };
  for (const RecordLayout* layout : layouts) {
    SCOPED_TRACE(layout->name);
    unsigned next = 0;
    for (unsigned i = 0; i < layout->count; ++i) {
      EXPECT_EQ(layout->fields[i].offset, next) << layout->fields[i].name;
      // Going on from the actual offset, not the expected one, reports a single gap or overlap
      // once instead of again at the fields after it.
      next = layout->fields[i].offset + layout->fields[i].size;
    }
    // Catches bytes left uncovered after the last field, which the loop cannot see.
    EXPECT_EQ(next, layout->size);
  }
}

TEST(RecordDescriptors, NameTheFieldsTheHostReadsByOffset) {
  struct Probe {
    const RecordLayout* layout;
    unsigned offset;
    const char* name;
  };
  const Probe probes[] = {
      {&kPInitializeLayout, 18, "fWindowBounds"},     {&kPInitializeLayout, 28, "fLayer"},
      {&kPInitializeLayout, 545, "fOptionsMenuItem"}, {&kPMenuStatusLayout, 6, "fMenuText"},
      {&kPIndicatorLayout, 62, "fString"},            {&kPIndicatorLayout, 320, "fWindowThatIsDrawing"},
      {&kPBuildContextLayout, 1108, "fMenuHandle"},   {&kPDoContextLayout, 544, "fObject.fRightAscension"},
      {&kPDoContextLayout, 552, "fObject.fDeclination"}, {&kPDoContextLayout, 1116, "fMenuCommand"},
      {&kPCentreActionLayout, 24, "fNewFOV"},         {&kPEventLayout, 4, "fOutOperation"},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(std::string(probe.layout->name) + " byte " + std::to_string(probe.offset));
    const FieldDesc* field = FieldAt(*probe.layout, probe.offset);
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(field->name, probe.name);
    // The name alone would also match a byte in the middle of the field; the probe must be its
    // start.
    EXPECT_EQ(field->offset, probe.offset);
  }
}

}  // namespace
