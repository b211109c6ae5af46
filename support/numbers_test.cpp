/*
 * Checks the number and word helpers against literal inputs, with rows chosen around the limits
 * where a result changes. The larger tests walk a table in one loop that prints the input on a
 * mismatch, so a new case needs only a new row. They use EXPECT, not ASSERT, so a failing row does
 * not hide the rows after it.
 */
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <string>

TEST(Numbers, CutString) {
  EXPECT_EQ(CutString("abc", 2), "ab");
  EXPECT_EQ(CutString("abc", 3), "abc");
  EXPECT_EQ(CutString("", 0), "");
  // Without a second argument the limit is MaxStringLength, so 300 characters lose 45 and 255 lose
  // none.
  EXPECT_EQ(CutString(std::string(300, 'x')).size(), 255u);
  EXPECT_EQ(CutString(std::string(255, 'x')).size(), 255u);
}

TEST(Numbers, IntToStr) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-5), "-5");
  EXPECT_EQ(IntToStr(1000), "1000");
  EXPECT_EQ(IntToStr(INT32_MAX), "2147483647");
  EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
}

TEST(Numbers, ParseNumber) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // The sign stands before the dollar sign: "-$10" is -(1 * 16 + 0) = -16. The limit is tested
  // after every digit, so leading zeros cost nothing, and the long row of nines is refused long
  // before 64 bits could overflow.
  const Case cases[] = {
      {"42", true, 42},
      {"   42", true, 42},
      {"+42", true, 42},
      {"-7", true, -7},
      {"$1F", true, 31},
      {"$1f", true, 31},
      {"-$10", true, -16},
      {"000000000000000000012", true, 12},
      {"4294967295", true, 4294967295},
      {"-4294967295", true, -4294967295},
      {"$FFFFFFFF", true, 0xFFFFFFFF},
      {"4294967296", false, 0},
      {"$100000000", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"+-1", false, 0},
      {"42 ", false, 0},
      {"4 2", false, 0},
      {"\t42", false, 0},
      {"12a", false, 0},
      {"1F", false, 0},
      {"$1G", false, 0},
      {"- 1", false, 0},
  };
  for (const Case& c : cases) {
    int64_t value = -999;
    EXPECT_EQ(ParseNumber(c.text, value), c.ok) << '"' << c.text << '"';
    // A refused text promises nothing about the value, so it is compared only on success.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(Numbers, StrToIntAndStrToWordApplyTheirRanges) {
  struct Case {
    const char* text;
    int16_t asInt;
    uint16_t asWord;
  };
  // A result of 0 may mean zero or a refusal. "$FFFF" is 65535 and not -1, so it fits a word but
  // gives 0 as an int16_t.
  const Case cases[] = {
      {" 42", 42, 42},
      {"42 ", 0, 0},
      {"", 0, 0},
      {"$1F", 31, 31},
      {"-7", -7, 0},
      {"32767", 32767, 32767},
      {"32768", 0, 32768},
      {"-32768", -32768, 0},
      {"-32769", 0, 0},
      {"65535", 0, 65535},
      {"65536", 0, 0},
      {"$FFFF", 0, 65535},
      {"-0", 0, 0},
      {"4294967296", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.asInt) << '"' << c.text << '"';
    EXPECT_EQ(StrToWord(c.text), c.asWord) << '"' << c.text << '"';
  }
}

TEST(Numbers, ExtractWord) {
  struct Case {
    int n;
    const char* text;
    const char* delimiters;
    const char* word;
  };
  // Runs of delimiters count as one, so "a..b.c" has three words and no empty one. The literal
  // with \xC4 is split before "b" because b is a hex digit and would join the escape.
  const Case cases[] = {
      {2, "a..b.c", ".", "b"},
      {1, "a..b.c", ".", "a"},
      {3, "a..b.c", ".", "c"},
      {4, "a..b.c", ".", ""},
      {3, ".a.b.", ".", ""},
      {1, ".a.b.", ".", "a"},
      {0, "abc", ".", ""},
      {-1, "abc", ".", ""},
      {1, "abc", "", "abc"},
      {1, "", ".", ""},
      {1, "...", ".", ""},
      {2, "2:123/456.7", ":/.", "123"},
      {2, "x \t y\tz", " \t", "y"},
      {3, "x \t y\tz", " \t", "z"},
      // Bytes above 0x7F are delimiters or word characters like any other.
      {2, "a\xC4\xC4" "b\xC4", "\xC4", "b"},
      {1, "\xE9t\xE9", "t", "\xE9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractWord(c.n, c.text, c.delimiters), c.word)
        << c.n << " of \"" << c.text << "\" by \"" << c.delimiters << '"';
  }
}
