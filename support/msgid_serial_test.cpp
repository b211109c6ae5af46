#include "support/msgid_serial.h"

#include <gtest/gtest.h>

#include "support/date_time.h"

namespace {

int g_reads = 0;

DateTimeRec At(int hundredths) {
  DateTimeRec dt;
  dt.year = 2000;
  dt.month = 3;
  dt.day = 15;
  dt.hour = 10;
  dt.minute = 20;
  dt.second = 30;
  dt.hundredths = static_cast<uint16_t>(hundredths);
  return dt;
}

// Two clocks far from each other and from every time the tests use: one
// serial from each leaves the run's last serial at a value that no test
// time is close to, whatever an earlier test left behind.
void ResetClockA(DateTimeRec& dt) {
  dt = DateTimeRec();
  dt.year = 2030;
  dt.month = 1;
  dt.day = 1;
}
void ResetClockB(DateTimeRec& dt) {
  dt = DateTimeRec();
  dt.year = 2040;
  dt.month = 6;
  dt.day = 1;
}
void FixedClock(DateTimeRec& dt) {
  ++g_reads;
  dt = At(45);
}
// 10:20:30.45 for the first three reads, then 10:20:30.46.
void SlowClock(DateTimeRec& dt) { dt = At(++g_reads <= 3 ? 45 : 46); }
void LowClock(DateTimeRec& dt) {
  ++g_reads;
  dt.year = 2003;
  dt.month = 11;
  dt.day = 28;
  dt.hour = 12;
  dt.minute = 0;
  dt.second = 0;
  dt.hundredths = 5;
}

class MsgIdSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reads = 0;
    SetClockSource(ResetClockA);
    NewMsgIdSerial();
    SetClockSource(ResetClockB);
    NewMsgIdSerial();
    g_reads = 0;
  }
  void TearDown() override { SetClockSource(nullptr); }
};

}  // namespace

TEST_F(MsgIdSerialTest, SerialOfAKnownTime) {
  SetClockSource(FixedClock);
  EXPECT_EQ(NewMsgIdSerial(), "9b29f72d");
  EXPECT_EQ(g_reads, 1);
}

TEST_F(MsgIdSerialTest, LeadingZerosAreKept) {
  SetClockSource(LowClock);
  EXPECT_EQ(NewMsgIdSerial(), "00022005");
}

TEST_F(MsgIdSerialTest, SerialsWithinOneHundredthFollowEachOtherAndNeverRepeat) {
  SetClockSource(SlowClock);
  EXPECT_EQ(NewMsgIdSerial(), "9b29f72d");
  EXPECT_EQ(NewMsgIdSerial(), "9b29f72e");  // same hundredth: no waiting
  EXPECT_EQ(NewMsgIdSerial(), "9b29f72f");
  EXPECT_EQ(NewMsgIdSerial(), "9b29f730");  // the clock at .46 is behind
  EXPECT_EQ(g_reads, 4);
}

TEST_F(MsgIdSerialTest, ClockFarBehindIsTakenAsItIs) {
  SetClockSource(FixedClock);
  EXPECT_EQ(NewMsgIdSerial(), "9b29f72d");
  SetClockSource(LowClock);
  EXPECT_EQ(NewMsgIdSerial(), "00022005");
}
