// Numbers as text and back, whatever the C runtime's locale: a plug-in that sets one
// with a decimal comma shares it with the host.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Decimal.h"

namespace {

// Sets a locale for the test's duration, and "C" back.
class InLocale {
 public:
  // setlocale returns null for a name the runtime does not know and leaves the locale as it was,
  // so a test must check set() or it could run under "C" unnoticed.
  explicit InLocale(const char* name) : set_(std::setlocale(LC_ALL, name) != nullptr) {}
  // Runs on an early return from a failed ASSERT too; the locale is process-wide and would
  // otherwise leak into later tests.
  ~InLocale() { std::setlocale(LC_ALL, "C"); }
  bool set() const { return set_; }

 private:
  bool set_;
};

TEST(Decimal, WritesWhatPrintfWritesInTheCLocaleWhateverTheLocale) {
  struct Case {
    const char* format;
    double value;
  };
  const Case cases[] = {
      {"%.6f", 2461409.5},  {"%.9f", -0.5},   {"%.2f", 45.0},   {"%.0f", 2.5},  {"%.3f", 1e-4},
      {"%g", 0.025141},     {"%g", 1e21},     {"%g", -1e-5},    {"%.4g", 3.103e8}, {"%.17g", 0.1},
      {"%8.2f|", 3.14159},  {"%-8.2f|", 3.14159}, {"%.1f", -0.04},
  };
  // The C locale's answers first, then the same formats under a decimal comma.
  std::vector<std::string> expected;
  // Must run before the German locale is set: from then on snprintf itself writes a comma.
  for (const Case& c : cases) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, c.format, c.value);
    expected.push_back(buffer);
  }
  InLocale german("German");
  ASSERT_TRUE(german.set());
  char comma[16];
  std::snprintf(comma, sizeof comma, "%.1f", 0.5);
  ASSERT_STREQ(comma, "0,5") << "the locale in force has a decimal comma";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].format);
    EXPECT_EQ(DecimalFormat(cases[i].format, cases[i].value), expected[i]);
  }
  EXPECT_EQ(DecimalFormat("%s %5s|%-3d|%02ld|%zu %%", "a", "bc", 7, 5L, size_t{12}), "a    bc|7  |05|12 %");
  // Six places round this to -0.000000; both the sign and the trailing zeros must go.
  EXPECT_EQ(DecimalTrimmed(-0.0000001, 6), "0");
  EXPECT_EQ(DecimalTrimmed(51.4769, 6), "51.4769");
  EXPECT_EQ(DecimalShortest(50.0), "50");
  EXPECT_EQ(DecimalShortest(0.1), "0.1");
  // Needs all 17 significant digits, whereas 0.1 must not come out as 0.10000000000000001.
  EXPECT_EQ(DecimalShortest(1.7677197846992052), "1.7677197846992052");
}

TEST(Decimal, ReadsFiniteDecimalsWholeWhateverTheLocale) {
  const std::pair<const char*, double> numbers[] = {
      {"1.25", 1.25}, {"-0.5", -0.5}, {"+15e-1", 1.5}, {"2461409.5", 2461409.5}, {"48.85", 48.85}, {".5", 0.5},
  };
  // strtod alone would take several of these: it skips the leading space and reads "inf", "nan"
  // and "0x10", and under this locale "1,25" as well. 1e400 exceeds the range of a double.
  const char* const refused[] = {"1,25", "", "+", "+-1", " 1", "1 ", "inf", "nan", "1e400", "0x10"};
  InLocale french("French");
  ASSERT_TRUE(french.set());
  for (const auto& [text, expected] : numbers) {
    double value = -7.0;
    EXPECT_TRUE(ReadDecimal(text, &value)) << text;
    EXPECT_EQ(value, expected) << text;
  }
  for (const char* text : refused) {
    // A value no input spells, so the check below shows that a refusal leaves the output
    // untouched.
    double value = -7.0;
    EXPECT_FALSE(ReadDecimal(text, &value)) << text;
    EXPECT_EQ(value, -7.0) << text;
  }
}

}  // namespace
