/*
 * Checks how FitTextToWidth shortens a text in place until it fits a cell, with widths simple
 * enough to add up by hand. Fit puts a text into a zero-filled buffer, runs the fit and returns
 * what the buffer then holds up to its first NUL; the tests of failures, capacity and call counts
 * drive the buffer and the measurer themselves. Two rules run through the expected values: 4
 * pixels of the cell are a margin, and the dots take their width from what remains.
 */
#include "listview/text_fit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace porvane {
namespace {

// Every character 6 pixels wide, a dot 2 pixels.
class FixedWidthMeasurer : public TextMeasurer {
 public:
  bool Measure(const char* text, int length, int* width) override {
    ++calls;
    // Calls count from 1, so the default of 0 never fails; a failing call leaves the width
    // unwritten.
    if (calls == failOnCall) return false;
    int w = 0;
    for (int i = 0; i < length; ++i) w += text[i] == '.' ? 2 : 6;
    *width = w;
    return true;
  }
  int calls = 0;
  int failOnCall = 0;
};

std::string Fit(const std::string& text, int width, size_t capacity = 4096, bool* result = nullptr) {
  std::string buffer(capacity, '\0');
  // The terminator is copied too, so the text must be shorter than the capacity.
  std::memcpy(&buffer[0], text.c_str(), text.size() + 1);
  FixedWidthMeasurer m;
  const bool ok = FitTextToWidth(m, &buffer[0], capacity, width);
  if (result) *result = ok;
  return std::string(buffer.c_str());
}

TEST(FitTextToWidth, ShortensToTheLongestPrefixWithDots) {
  struct Case {
    const char* text;
    int width;
    const char* expected;
  };
  // In 33 pixels 29 are usable and "..." takes 6, so 23 remain: three characters of 6 fit, a
  // fourth does not. "ab" in 15 is different: "a..." is 12 pixels against 11 usable, but the first
  // character always stays.
  const Case cases[] = {
      {"abcde", 34, "abcde"},                  // 30 px fits exactly in width - 4
      {"abcde", 33, "abc..."},                 // one pixel less and it is cut
      {"", 4, ""},
      {"a.b", 18, "a.b"},                      // dots measure as dots
      {"abcdefghijklmnopqrstuvwxy", 100, "abcdefghijklmno..."},  // 150 px in 100: 90 + 6 <= 96
      {"abcdefghijklmnopqrstuvwxy", 101, "abcdefghijklmno..."},
      {"abcdefghijklmnopqrstuvwxy", 106, "abcdefghijklmnop..."},  // 96 + 6 = 102 fits exactly
      {"ab", 15, "a..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    bool ok = false;
    EXPECT_EQ(Fit(c.text, c.width, 4096, &ok), c.expected);
    EXPECT_TRUE(ok);
  }
}

TEST(FitTextToWidth, KeepsTheFirstCharacterAndPicksTheEndingAsIfItHadNoWidth) {
  struct Case {
    int width;
    const char* expected;
  };
  // "a" + "..." needs 12 px, more than any of these cells offers.
  const Case cases[] = {
      {15, "a..."},  // available 11: "..." (6) fits
      {10, "a..."},  // available 6
      {9, "a.."},    // available 5: ".." (4)
      {8, "a.."},
      {7, "a."},     // available 3: "." (2)
      {6, "a."},
      {5, "a"},      // available 1: no ending
      {4, "a"},      // available 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    bool ok = false;
    EXPECT_EQ(Fit("abcdef", c.width, 4096, &ok), c.expected);
    EXPECT_TRUE(ok);
  }
}

TEST(FitTextToWidth, CellNarrowerThanTheMarginLeavesTheText) {
  // INT_MIN is included because subtracting the margin from it would overflow an int.
  for (int width : {3, 1, 0, -1, -1000, INT_MIN}) {
    SCOPED_TRACE(width);
    bool ok = false;
    EXPECT_EQ(Fit("a rather long text that fits nowhere", width, 4096, &ok),
              "a rather long text that fits nowhere");
    EXPECT_TRUE(ok);
  }
}

TEST(FitTextToWidth, FailedMeasurementLeavesTheText) {
  // Call 1 measures the whole text, 2..4 the endings, 5 on the shrinking prefixes.
  for (int failOn : {1, 2, 4, 5, 9}) {
    SCOPED_TRACE(failOn);
    char buffer[64] = "abcdefghijklmnopqrstuvwxy";
    FixedWidthMeasurer m;
    // At width 40 five characters remain, (40 - 4 - 6) / 6, so the prefixes of 24 down to 5
    // characters take calls 5 to 24 and call 9 fails midway.
    m.failOnCall = failOn;
    EXPECT_FALSE(FitTextToWidth(m, buffer, sizeof buffer, 40));
    EXPECT_STREQ(buffer, "abcdefghijklmnopqrstuvwxy");
  }
}

TEST(FitTextToWidth, NeverWritesPastTheCapacity) {
  struct Case {
    const char* text;
    size_t capacity;
    int width;
    const char* expected;
  };
  // 57 pixels leave 53, and "abcdefg..." is 48 wide, so at capacity 10 only the missing eleventh
  // byte costs the "g". When just the first letter is left, dots are given up instead: "a." and
  // its terminator fill 3 bytes.
  const Case cases[] = {
      // One character too many; "abcdefg..." would need 11 bytes.
      {"abcdefghi", 10, 57, "abcdef..."},
      {"abcdefghi", 12, 57, "abcdefg..."},
      {"ab", 3, 10, "a."},
      {"abc", 4, 16, "a.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " capacity " + std::to_string(c.capacity));
    char buffer[32];
    std::memset(buffer, '~', sizeof buffer);
    std::memcpy(buffer, c.text, std::strlen(c.text) + 1);
    FixedWidthMeasurer m;
    EXPECT_TRUE(FitTextToWidth(m, buffer, c.capacity, c.width));
    EXPECT_STREQ(buffer, c.expected);
    for (size_t i = c.capacity; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '~') << i;
  }
}

TEST(FitTextToWidth, MeasuresOncePerRemovedCharacter) {
  char buffer[64] = "abcdefghijklmnopqrstuvwxy";
  FixedWidthMeasurer m;
  EXPECT_TRUE(FitTextToWidth(m, buffer, sizeof buffer, 100));
  // Whole text, three endings, then 25 - 15 prefixes.
  EXPECT_EQ(m.calls, 1 + 3 + 10);
}

}  // namespace
}  // namespace porvane
