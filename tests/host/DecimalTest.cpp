// Numbers as text and back, whatever the C runtime's locale: a plug-in that sets one
// with a decimal comma shares it with the host.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "Decimal.h"

namespace {

// Sets a locale for the test's duration, and "C" back.
class InLocale {
 public:
  explicit InLocale(const char* name) : set_(std::setlocale(LC_ALL, name) != nullptr) {}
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
  EXPECT_EQ(DecimalTrimmed(-0.0000001, 6), "0");
  EXPECT_EQ(DecimalTrimmed(51.4769, 6), "51.4769");
  EXPECT_EQ(DecimalShortest(50.0), "50");
  EXPECT_EQ(DecimalShortest(0.1), "0.1");
  EXPECT_EQ(DecimalShortest(1.7677197846992052), "1.7677197846992052");
}

TEST(Decimal, ReadsFiniteDecimalsWholeWhateverTheLocale) {
  struct Case {
    const char* text;
    bool reads;
    double value;
  };
  const Case cases[] = {
      {"1.25", true, 1.25},   {"-0.5", true, -0.5},  {"+15e-1", true, 1.5}, {"2461409.5", true, 2461409.5},
      {"48.85", true, 48.85}, {".5", true, 0.5},     {"1,25", false, 0},    {"", false, 0},
      {"+", false, 0},        {"+-1", false, 0},     {" 1", false, 0},      {"1 ", false, 0},
      {"inf", false, 0},      {"nan", false, 0},     {"1e400", false, 0},   {"0x10", false, 0},
  };
  InLocale french("French");
  ASSERT_TRUE(french.set());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -7.0;
    EXPECT_EQ(ReadDecimal(c.text, &value), c.reads);
    EXPECT_EQ(value, c.reads ? c.value : -7.0);
  }
}

}  // namespace
