#include <time.h>

#include <gtest/gtest.h>

#include "support/date_time.h"
#include "support/platform/platform.h"

namespace {

// The clock the program reads: time() may run up to a tick behind it, so a
// second that begins between the two reads would seem to lie in the future.
int32_t LocalSecondsNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  tm local{};
  localtime_r(&now, &local);
  DateTimeRec dt;
  dt.year = static_cast<uint16_t>(local.tm_year + 1900);
  dt.month = static_cast<uint16_t>(local.tm_mon + 1);
  dt.day = static_cast<uint16_t>(local.tm_mday);
  dt.hour = static_cast<uint16_t>(local.tm_hour);
  dt.minute = static_cast<uint16_t>(local.tm_min);
  dt.second = static_cast<uint16_t>(local.tm_sec);
  return DateTimeToUnix(dt);
}

}  // namespace

TEST(PlatformLocalTime, GivesTheLocalClockWithHundredths) {
  int32_t before = LocalSecondsNow();
  DateTimeRec dt;
  dt.hundredths = 999;
  SetClockSource(nullptr);
  GetCurrentDateTime(dt);
  int32_t after = LocalSecondsNow();

  EXPECT_LT(dt.hundredths, 100);
  EXPECT_GE(dt.month, 1);
  EXPECT_LE(dt.month, 12);
  EXPECT_GE(dt.day, 1);
  EXPECT_LE(dt.day, 31);
  EXPECT_LT(dt.hour, 24);
  EXPECT_LT(dt.minute, 60);
  EXPECT_LE(dt.second, 60);
  int32_t seconds = DateTimeToUnix(dt);
  EXPECT_LE(before, seconds);
  EXPECT_LE(seconds, after);
}
