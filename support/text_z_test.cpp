/*
 * Exercises the text helpers at their limits: empty text, embedded zeros, and lengths just at and
 * past each bound. Writers run on buffers filled with '#', so a byte written too far shows up.
 * Readers also get heap blocks of exactly the limit with no zero in them, where only the bound can
 * end the scan.
 */
#include "support/text_z.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

TEST(TextZ, StrToZWritesTheTextAndOneZero) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  StrToZ("abc", buf);
  // The explicit length 5 keeps the embedded zero in both strings; the '#' at index 4 shows that a
  // single zero was written.
  EXPECT_EQ(std::string(buf, 5), std::string("abc\0#", 5));
  StrToZ("", buf);
  EXPECT_EQ(buf[0], '\0');
  // Only byte 0 was overwritten, so the 'b' of the earlier "abc" is still there.
  EXPECT_EQ(buf[1], 'b');
}

TEST(TextZ, ZToStrStopsAtTheZeroOr255Bytes) {
  EXPECT_EQ(ZToStr("hello"), "hello");
  EXPECT_EQ(ZToStr(""), "");
  const char embedded[] = "ab\0cd";
  EXPECT_EQ(ZToStr(embedded), "ab");

  std::string long300(300, 'x');
  // Index 254 is the 255th byte and the last one kept; a limit one too high would return 'z' as
  // the last character.
  long300[254] = 'y';
  long300[255] = 'z';
  std::string s = ZToStr(long300.c_str());
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(s.back(), 'y');

  // Exactly 255 bytes and no zero: nothing past them is read.
  auto exact = std::make_unique<char[]>(255);
  std::memset(exact.get(), 'q', 255);
  EXPECT_EQ(ZToStr(exact.get()), std::string(255, 'q'));
}

TEST(TextZ, ZLenCountsUpTo32767) {
  EXPECT_EQ(ZLen(""), 0);
  EXPECT_EQ(ZLen("abc"), 3);
  std::string big(40000, 'a');
  EXPECT_EQ(ZLen(big.c_str()), 32767);
  // A zero at index 32766 ends the text one byte before the limit would.
  big[32766] = '\0';
  EXPECT_EQ(ZLen(big.c_str()), 32766);
  auto exact = std::make_unique<char[]>(32767);
  std::memset(exact.get(), 'a', 32767);
  EXPECT_EQ(ZLen(exact.get()), 32767);
}

TEST(TextZ, ZCatAppends) {
  char buf[16] = "2:5020";
  ZCat(buf, "/1");
  EXPECT_STREQ(buf, "2:5020/1");
  ZCat(buf, "");
  EXPECT_STREQ(buf, "2:5020/1");
}

TEST(TextZ, ZFieldToStr) {
  const uint8_t field[6] = {'a', 'b', 0, 'x', 'y', 0};
  EXPECT_EQ(ZFieldToStr(field, 6), "ab");
  EXPECT_EQ(ZFieldToStr(field, 1), "a");
  EXPECT_EQ(ZFieldToStr(field, 0), "");
  // A full field has no terminator: the text ends with the field.
  auto full = std::make_unique<uint8_t[]>(4);
  std::memcpy(full.get(), "abcd", 4);
  EXPECT_EQ(ZFieldToStr(full.get(), 4), "abcd");
  std::vector<uint8_t> wide(300, 'w');
  // The width admits all 300 bytes, so the 255 comes from CutString and not from the field.
  EXPECT_EQ(ZFieldToStr(wide.data(), wide.size()).size(), 255u);
}

TEST(TextZ, StrToZFieldCutsToWidthMinusOneAndKeepsTheRest) {
  uint8_t field[6];
  std::memset(field, '#', sizeof field);
  // The stated width of 4 is smaller than the array, which leaves the last two bytes as guards.
  StrToZField("abcdef", field, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 6), std::string("abc\0##", 6));

  std::memset(field, '#', sizeof field);
  StrToZField("ab", field, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 6), std::string("ab\0###", 6));

  std::memset(field, '#', sizeof field);
  StrToZField("ab", field, 1);
  EXPECT_EQ(field[0], 0);
  EXPECT_EQ(field[1], '#');
  StrToZField("ab", field, 0);
  EXPECT_EQ(field[0], 0);
}

TEST(TextZ, LowerCharFoldsAsciiOnly) {
  EXPECT_EQ(LowerChar('A'), 'a');
  EXPECT_EQ(LowerChar('Z'), 'z');
  EXPECT_EQ(LowerChar('a'), 'a');
  // '@' and '[' are the ASCII neighbours of 'A' and 'Z', so they catch a range that is one too
  // wide.
  EXPECT_EQ(LowerChar('@'), '@');
  EXPECT_EQ(LowerChar('['), '[');
  EXPECT_EQ(LowerChar('1'), '1');
  EXPECT_EQ(LowerChar('\xC0'), '\xC0');
  EXPECT_EQ(LowerChar('\x80'), '\x80');
}
