#include <time.h>

#include "support/date_time.h"
#include "support/platform/platform.h"

void PlatformLocalTime(DateTimeRec& dt) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  dt.year = static_cast<uint16_t>(local.tm_year + 1900);
  dt.month = static_cast<uint16_t>(local.tm_mon + 1);
  dt.day = static_cast<uint16_t>(local.tm_mday);
  dt.hour = static_cast<uint16_t>(local.tm_hour);
  dt.minute = static_cast<uint16_t>(local.tm_min);
  dt.second = static_cast<uint16_t>(local.tm_sec);
  dt.hundredths = static_cast<uint16_t>(now.tv_nsec / 10000000);
}

void PlatformUniversalTime(DateTimeRec& dt) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  dt.year = static_cast<uint16_t>(utc.tm_year + 1900);
  dt.month = static_cast<uint16_t>(utc.tm_mon + 1);
  dt.day = static_cast<uint16_t>(utc.tm_mday);
  dt.hour = static_cast<uint16_t>(utc.tm_hour);
  dt.minute = static_cast<uint16_t>(utc.tm_min);
  dt.second = static_cast<uint16_t>(utc.tm_sec);
  dt.hundredths = static_cast<uint16_t>(now.tv_nsec / 10000000);
}
