#include "app/shown_text.h"

#include <gtest/gtest.h>

#include "support/platform/display_charset.h"

namespace {

TEST(ShownText, ControlsAreEscapedSoThatNoFieldStartsALine) {
  struct Case {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"Hello, Sysop", "Hello, Sysop"},
      {"x\n! 2027-01-01 00:00:00 [1] fake failure", "x\\n! 2027-01-01 00:00:00 [1] fake failure"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {"a\rb\tc\x7f", "a\\rb\\tc\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ShownText(c.bytes, "CP866"), c.shown);
  }
}

TEST(ShownText, TheMessagesCharsetIsConvertedIntoTheDisplaysOne) {
  if (DisplayCharset() != "UTF-8") GTEST_SKIP() << "display charset " << DisplayCharset();
  // "Привет" in CP866 and in KOI8-R.
  EXPECT_EQ(ShownText("\x8f\xe0\xa8\xa2\xa5\xe2", "CP866"), "Привет");
  EXPECT_EQ(ShownText("\xf0\xd2\xc9\xd7\xc5\xd4", "KOI8-R"), "Привет");
  EXPECT_EQ(ShownText("caf\xe9", "ISO-8859-1"), "café");
  // UTF-8 as it is, but its C1 controls (the 8-bit CSI) escaped, and a byte
  // that is no UTF-8 becomes '?'.
  EXPECT_EQ(ShownText("Привет \xc2\x9b" "2J \xff", "UTF-8"), "Привет \\x9b2J ?");
  // A charset nobody knows: the bytes beyond ASCII as codes.
  EXPECT_EQ(ShownText("a\x8f" "b", "NO-SUCH-CHARSET"), "a\\x8fb");
}

TEST(ShownText, CharsetOfChrsLines) {
  EXPECT_EQ(CharsetOfChrsLine("\x01" "CHRS: CP866 2"), "CP866");
  EXPECT_EQ(CharsetOfChrsLine("\x01" "CHRS: LATIN-1 2"), "ISO-8859-1");
  EXPECT_EQ(CharsetOfChrsLine("\x01" "CHRS: IBMPC 2"), "CP437");
  EXPECT_EQ(CharsetOfChrsLine("\x01" "CHRS: +7_FIDO 2"), "CP866");
  EXPECT_EQ(CharsetOfChrsLine("\x01" "CHRS:\tutf-8 4"), "UTF-8");
  EXPECT_EQ(CharsetOfChrsLine("\x01" "CHRS:"), "");
}

}  // namespace
