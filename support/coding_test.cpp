/*
 * Checks that the integer helpers store and load the low byte first, and that the signed readers
 * alone give negative numbers. Writers and readers are each compared with literal bytes or values,
 * because a round trip would hide the same mistake made in both.
 */
#include "support/coding.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Coding, PutWritesLowByteFirst) {
  uint8_t buf[8] = {};
  PutU16(buf, 0x1234);
  PutU32(buf + 2, 0x89ABCDEF);
  PutI16(buf + 6, -2);
  const uint8_t expected[8] = {0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xFE, 0xFF};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], expected[i]) << "byte " << i;

  uint8_t neg[4] = {};
  PutI32(neg, -2);
  EXPECT_EQ(neg[0], 0xFE);
  EXPECT_EQ(neg[1], 0xFF);
  EXPECT_EQ(neg[2], 0xFF);
  EXPECT_EQ(neg[3], 0xFF);
}

TEST(Coding, GetReadsLowByteFirstAndSignOnlyInSignedForms) {
  const uint8_t bytes[4] = {0x78, 0x56, 0x34, 0x92};
  EXPECT_EQ(GetU16(bytes), 0x5678);
  EXPECT_EQ(GetU32(bytes), 0x92345678u);
  EXPECT_EQ(GetI32(bytes), static_cast<int32_t>(0x92345678u));

  // The bytes 00 80 form 0x8000, which is 32768 unsigned but -32768 as a signed 16-bit number.
  const uint8_t high[4] = {0x00, 0x80, 0xFF, 0xFF};
  EXPECT_EQ(GetU16(high), 0x8000);
  EXPECT_EQ(GetI16(high), -32768);
  EXPECT_EQ(GetU16(high + 2), 0xFFFF);
  EXPECT_EQ(GetI16(high + 2), -1);
  EXPECT_EQ(GetU32(high), 0xFFFF8000u);

  const uint8_t minimum[4] = {0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(GetI32(minimum), INT32_MIN);
  // A single high byte must not be sign-extended into the upper bits.
  const uint8_t lowOnly[4] = {0xFF, 0x00, 0x00, 0x00};
  EXPECT_EQ(GetU32(lowOnly), 0xFFu);
  EXPECT_EQ(GetI32(lowOnly), 255);
}
