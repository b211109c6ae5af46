#include "support/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text_z.h"

namespace {

uint32_t Crc(const std::string& text, uint32_t crc) {
  for (char c : text) crc = UpdateCrc32(static_cast<uint8_t>(c), crc);
  return crc;
}

}  // namespace

TEST(Crc32, CheckValueWithoutFinalXor) {
  EXPECT_EQ(Crc("123456789", 0xFFFFFFFFu), 0x340BC6D9u);
  EXPECT_EQ(Crc("123456789", 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(Crc("", 0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(Crc32, TableEntries) {
  // From a zero register one step yields the table entry of the byte.
  EXPECT_EQ(UpdateCrc32(0x00, 0), 0x00000000u);
  EXPECT_EQ(UpdateCrc32(0x01, 0), 0x77073096u);
  EXPECT_EQ(UpdateCrc32(0x80, 0), 0xEDB88320u);
  EXPECT_EQ(UpdateCrc32(0xFF, 0), 0x2D02EF8Du);
  // The register's high bits are shifted down, not folded into the index.
  EXPECT_EQ(UpdateCrc32(0x00, 0x12345600u), 0x00123456u);
}

TEST(Crc32, NameCrcFoldsCaseThroughLowerChar) {
  std::string folded;
  for (char c : std::string("SysOp")) folded.push_back(LowerChar(c));
  EXPECT_EQ(Crc(folded, 0xFFFFFFFFu), Crc("sysop", 0xFFFFFFFFu));
  EXPECT_NE(Crc("SysOp", 0xFFFFFFFFu), Crc("sysop", 0xFFFFFFFFu));
}
