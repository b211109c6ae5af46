/*
 * Pins down the date conversions at their edges: leap days, the ends of the 32-bit second count,
 * fields too large for a DOS stamp, and the years where the two-digit century changes. Expected
 * values are literal numbers, so a pair of inverse conversions that were wrong in the same way
 * would still be caught. Records are built and compared by two shared helpers. The clock source is
 * state shared by the whole process, so the one test that replaces it must also put it back.
 */
#include "support/date_time.h"

#include <gtest/gtest.h>

namespace {

DateTimeRec Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                 int hundredths = 0) {
  DateTimeRec dt;
  dt.year = static_cast<uint16_t>(year);
  dt.month = static_cast<uint16_t>(month);
  dt.day = static_cast<uint16_t>(day);
  dt.hour = static_cast<uint16_t>(hour);
  dt.minute = static_cast<uint16_t>(minute);
  dt.second = static_cast<uint16_t>(second);
  dt.hundredths = static_cast<uint16_t>(hundredths);
  return dt;
}

// Fields are compared as int after promotion from uint16_t, so a field that wrapped below zero is
// expected as 65535, not -1.
void ExpectDateTime(const DateTimeRec& dt, int year, int month, int day, int hour, int minute,
                    int second, int hundredths) {
  EXPECT_EQ(dt.year, year);
  EXPECT_EQ(dt.month, month);
  EXPECT_EQ(dt.day, day);
  EXPECT_EQ(dt.hour, hour);
  EXPECT_EQ(dt.minute, minute);
  EXPECT_EQ(dt.second, second);
  EXPECT_EQ(dt.hundredths, hundredths);
}

// Seven different non-zero values, so that a swapped or skipped field shows.
void FixedClock(DateTimeRec& dt) { dt = Date(2001, 2, 3, 4, 5, 6, 78); }

}  // namespace

TEST(DateTime, JulianDayNumbersBothWays) {
  struct Case {
    int year, month, day;
    int32_t jd;
  };
  // 1970-01-01 counts as month 10 of the March-based year 1969: 1 + 306 + 25202 + 693960 + 1721119
  // = 2440588. The neighbours 2000-02-29 and 2000-03-01 straddle the point where that year begins.
  const Case cases[] = {
      {1970, 1, 1, 2440588}, {2000, 1, 1, 2451545}, {2000, 2, 29, 2451604},
      {2000, 3, 1, 2451605}, {1900, 3, 1, 2415080}, {1999, 12, 31, 2451544},
      {2107, 12, 31, 2490990}, {1600, 2, 29, 2305507},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateToJulian(Date(c.year, c.month, c.day)), c.jd) << c.year << "-" << c.month;
    int16_t year = 0, month = 0, day = 0;
    JulianToDate(c.jd, year, month, day);
    EXPECT_EQ(year, c.year) << c.jd;
    EXPECT_EQ(month, c.month) << c.jd;
    EXPECT_EQ(day, c.day) << c.jd;
  }
}

// The results are not compared; the calls only have to return. Four times the distance from the
// base day is about 8.6e9 for INT32_MAX, which needs the 64-bit intermediates.
TEST(DateTime, JulianToDateTakesAnyDayNumber) {
  int16_t year = 0, month = 0, day = 0;
  JulianToDate(INT32_MIN, year, month, day);
  JulianToDate(INT32_MAX, year, month, day);
  JulianToDate(0, year, month, day);
  SUCCEED();
}

TEST(DateTime, SecondsSince1970) {
  EXPECT_EQ(DateTimeToUnix(Date(1970, 1, 1)), 0);
  // Day 2451545 - 2440588 = 10957, times 86400.
  EXPECT_EQ(DateTimeToUnix(Date(2000, 1, 1)), 946684800);
  // 24855 days and 11647 seconds; the 99 hundredths do not enter the count.
  EXPECT_EQ(DateTimeToUnix(Date(2038, 1, 19, 3, 14, 7, 99)), INT32_MAX);
  // The count wraps in 32 bits: one second later is the most negative value,
  // and 2^32 seconds after 1970 is 0 again.
  EXPECT_EQ(DateTimeToUnix(Date(2038, 1, 19, 3, 14, 8)), INT32_MIN);
  EXPECT_EQ(DateTimeToUnix(Date(2106, 2, 7, 6, 28, 16)), 0);
  EXPECT_EQ(DateTimeToUnix(Date(1969, 12, 31, 23, 59, 59)), -1);

  // The 42 must survive all three calls, because the conversion leaves hundredths alone.
  DateTimeRec dt = Date(1, 1, 1, 1, 1, 1, 42);
  UnixToDateTime(951782400, dt);
  ExpectDateTime(dt, 2000, 2, 29, 0, 0, 0, 42);
  UnixToDateTime(2147483647, dt);
  ExpectDateTime(dt, 2038, 1, 19, 3, 14, 7, 42);
  UnixToDateTime(0, dt);
  ExpectDateTime(dt, 1970, 1, 1, 0, 0, 0, 42);
}

TEST(DateTime, NegativeSecondsKeepTruncatingDivision) {
  // Whole days before 1970 land on their date; a partial day truncates toward
  // 1970-01-01 and the negative remainder wraps in the unsigned time fields.
  DateTimeRec dt = Date(1, 1, 1, 1, 1, 1, 7);
  UnixToDateTime(-86400, dt);
  ExpectDateTime(dt, 1969, 12, 31, 0, 0, 0, 7);
  // Not the inverse of the -1 case above: -1 / 86400 is day 0, and the remainder -1 ends up in the
  // seconds.
  UnixToDateTime(-1, dt);
  ExpectDateTime(dt, 1970, 1, 1, 0, 0, 65535, 7);
  // -2147483648 = -24855 days - 11648 s; -11648 s = -3 h -14 min -8 s.
  UnixToDateTime(INT32_MIN, dt);
  ExpectDateTime(dt, 1901, 12, 14, 65533, 65522, 65528, 7);
}

TEST(DateTime, DosStamp) {
  // Date word 20 * 512 + 1 * 32 + 1 = 0x2821, time word 12 * 2048 + 34 * 32 + 28 = 0x645C. Seconds
  // are stored halved, so 57 on the next line gives the same stamp.
  EXPECT_EQ(DateTimeToDos(Date(2000, 1, 1, 12, 34, 56)), 0x2821645Cu);
  EXPECT_EQ(DateTimeToDos(Date(2000, 1, 1, 12, 34, 57)), 0x2821645Cu);
  EXPECT_EQ(DateTimeToDos(Date(1980, 1, 1)), 0x00210000u);
  // 2107 is the last year that fits: 127 in the seven bits above month and day.
  EXPECT_EQ(DateTimeToDos(Date(2107, 12, 31, 23, 59, 58)), 0xFF9FBF7Du);

  DateTimeRec dt = Date(1, 1, 1, 1, 1, 1, 33);
  DosToDateTime(0x2821645C, dt);
  ExpectDateTime(dt, 2000, 1, 1, 12, 34, 56, 33);
  DosToDateTime(0xFF9FBF7D, dt);
  ExpectDateTime(dt, 2107, 12, 31, 23, 59, 58, 33);
}

TEST(DateTime, DosStampFieldsAreAddedNotMasked) {
  // Minute 64 spills into the hour: 01:64 packs as 02:00.
  EXPECT_EQ(DateTimeToDos(Date(2000, 1, 1, 1, 64, 0)), 0x28211000u);
  // Day 33 spills into the month: 2000-01-33 packs as 2000-02-01, and
  // month 16 into the year: 2000-16-01 packs as 2001-00-01.
  EXPECT_EQ(DateTimeToDos(Date(2000, 1, 33)), 0x28410000u);
  EXPECT_EQ(DateTimeToDos(Date(2000, 16, 1)), 0x2A010000u);
  // Each word wraps in 16 bits: hour 32 does not reach the date word, and a
  // year before 1980 wraps to the top of the date word.
  EXPECT_EQ(DateTimeToDos(Date(2000, 1, 1, 32, 0, 0)), 0x28210000u);
  // -512 + 12 * 32 + 31 = -97, which is 0xFF9F in 16 bits, the same date word as 2107-12-31.
  EXPECT_EQ(DateTimeToDos(Date(1979, 12, 31)), 0xFF9F0000u);
  EXPECT_EQ(DateTimeToDos(Date(0, 0, 0)), 0x88000000u);  // -1980 * 512 mod 2^16
}

TEST(DateTime, MonthNamesAndNumbers) {
  struct Case {
    const char* text;
    int month;
  };
  // Only a text of exactly three characters can match, so longer names and padded ones give 0.
  // Case folding touches a to z alone, which leaves the byte 0xC1 unmatched.
  const Case cases[] = {
      {"mar", 3}, {"Mar", 3}, {"MAR", 3}, {"jan", 1}, {"DeC", 12}, {"March", 0},
      {"Mar ", 0}, {" Mar", 0}, {"", 0},  {"ma", 0},  {"xyz", 0},  {"M\xC1R", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MonthNumber(c.text), c.month) << '"' << c.text << '"';

  EXPECT_EQ(MonthName(1), "Jan");
  EXPECT_EQ(MonthName(12), "Dec");
  EXPECT_EQ(MonthName(0), "???");
  EXPECT_EQ(MonthName(13), "???");
  EXPECT_EQ(MonthName(-1), "???");
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(MonthNumber(MonthName(m)), m);
}

// The two conversions are not inverses over all years: 1970 becomes 70, which reads back as 2070,
// and 2107 becomes 107, which reads back as 2007.
TEST(DateTime, TwoDigitYears) {
  EXPECT_EQ(YearToTwoDigits(1999), 99);
  EXPECT_EQ(YearToTwoDigits(2000), 0);
  EXPECT_EQ(YearToTwoDigits(2005), 5);
  EXPECT_EQ(YearToTwoDigits(1970), 70);
  EXPECT_EQ(YearToTwoDigits(2107), 107);
  EXPECT_EQ(TwoDigitsToYear(70), 2070);
  EXPECT_EQ(TwoDigitsToYear(71), 1971);
  EXPECT_EQ(TwoDigitsToYear(99), 1999);
  EXPECT_EQ(TwoDigitsToYear(0), 2000);
  // Anything up to 70 gets 2000 added, negatives included; 100 lies above 70 and gets 1900.
  EXPECT_EQ(TwoDigitsToYear(-5), 1995);
  EXPECT_EQ(TwoDigitsToYear(100), 2000);
  // The extremes wrap instead of overflowing.
  EXPECT_EQ(YearToTwoDigits(INT32_MIN), static_cast<int32_t>(0x80000000u - 1900u));
  EXPECT_EQ(TwoDigitsToYear(INT32_MAX), static_cast<int32_t>(0x7FFFFFFFu + 1900u));
}

TEST(DateTime, ClockSourceReplacesTheClock) {
  SetClockSource(FixedClock);
  DateTimeRec dt;
  GetCurrentDateTime(dt);
  // Restored before the checks, so later tests in the process read the platform clock again.
  SetClockSource(nullptr);
  ExpectDateTime(dt, 2001, 2, 3, 4, 5, 6, 78);
}
