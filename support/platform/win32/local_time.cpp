/*
 * Fills a DateTimeRec with the current local or universal time; both calls share one copy from
 * SYSTEMTIME.
 */
#include "support/date_time.h"
#include "support/platform/platform.h"
#include "support/platform/win32/win32_api.h"

namespace {

void FromSystemTime(const SYSTEMTIME& now, DateTimeRec& dt) {
  dt.year = now.wYear;
  dt.month = now.wMonth;
  dt.day = now.wDay;
  dt.hour = now.wHour;
  dt.minute = now.wMinute;
  dt.second = now.wSecond;
  // Cut, not rounded: 999 ms gives 99, never 100.
  dt.hundredths = static_cast<uint16_t>(now.wMilliseconds / 10);
}

}  // namespace

void PlatformLocalTime(DateTimeRec& dt) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  FromSystemTime(now, dt);
}

void PlatformUniversalTime(DateTimeRec& dt) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FromSystemTime(now, dt);
}
