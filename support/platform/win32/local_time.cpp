#include "support/date_time.h"
#include "support/platform/platform.h"
#include "support/platform/win32/win32_api.h"

void PlatformLocalTime(DateTimeRec& dt) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  dt.year = now.wYear;
  dt.month = now.wMonth;
  dt.day = now.wDay;
  dt.hour = now.wHour;
  dt.minute = now.wMinute;
  dt.second = now.wSecond;
  dt.hundredths = static_cast<uint16_t>(now.wMilliseconds / 10);
}

void PlatformUniversalTime(DateTimeRec& dt) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  dt.year = now.wYear;
  dt.month = now.wMonth;
  dt.day = now.wDay;
  dt.hour = now.wHour;
  dt.minute = now.wMinute;
  dt.second = now.wSecond;
  dt.hundredths = static_cast<uint16_t>(now.wMilliseconds / 10);
}
