/*
 * Fills a DateTimeRec from the system's real-time clock, in local time or UTC; both entry points
 * share one routine and differ only in the breakdown function they pass.
 */
#include <time.h>

#include "support/date_time.h"
#include "support/platform/platform.h"

namespace {

// The clock now, broken down by `breakDown` (localtime_r or gmtime_r).
void TimeNow(DateTimeRec& dt, tm* (*breakDown)(const time_t*, tm*)) {
  timespec now{};
  // Read once, so that the hundredths belong to the same second as the other fields.
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  breakDown(&now.tv_sec, &parts);
  dt.year = static_cast<uint16_t>(parts.tm_year + 1900);
  dt.month = static_cast<uint16_t>(parts.tm_mon + 1);
  dt.day = static_cast<uint16_t>(parts.tm_mday);
  dt.hour = static_cast<uint16_t>(parts.tm_hour);
  dt.minute = static_cast<uint16_t>(parts.tm_min);
  dt.second = static_cast<uint16_t>(parts.tm_sec);
  // Truncated, so it stays within 0 to 99: 987654321 ns gives 98.
  dt.hundredths = static_cast<uint16_t>(now.tv_nsec / 10000000);
}

}  // namespace

void PlatformLocalTime(DateTimeRec& dt) { TimeNow(dt, localtime_r); }

void PlatformUniversalTime(DateTimeRec& dt) { TimeNow(dt, gmtime_r); }
