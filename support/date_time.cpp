#include "support/date_time.h"

#include "support/platform/platform.h"

namespace {

ClockSource g_clock = nullptr;

constexpr int32_t JulianOf1970 = 2440588;
constexpr int32_t JulianBase = 1721119;
constexpr int32_t SecondsPerDay = 86400;

const char* const MonthNamesUpper[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const MonthNamesMixed[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void GetCurrentDateTime(DateTimeRec& dt) {
  if (g_clock != nullptr) {
    g_clock(dt);
  } else {
    PlatformLocalTime(dt);
  }
}

void SetClockSource(ClockSource source) { g_clock = source; }

// Each word is the plain sum of its shifted fields, cut to 16 bits: a field
// out of range spills into its neighbour within the word, and a year before
// 1980 wraps around instead of failing.
uint32_t DateTimeToDos(const DateTimeRec& dt) {
  uint32_t time = dt.hour * 2048u + dt.minute * 32u + dt.second / 2u;
  uint32_t date = (static_cast<uint32_t>(dt.year) - 1980u) * 512u + dt.month * 32u + dt.day;
  return ((date & 0xFFFFu) << 16) | (time & 0xFFFFu);
}

void DosToDateTime(uint32_t stamp, DateTimeRec& dt) {
  uint32_t time = stamp & 0xFFFFu;
  uint32_t date = stamp >> 16;
  dt.year = static_cast<uint16_t>((date >> 9) + 1980);
  dt.month = static_cast<uint16_t>((date >> 5) & 0x0F);
  dt.day = static_cast<uint16_t>(date & 0x1F);
  dt.hour = static_cast<uint16_t>(time >> 11);
  dt.minute = static_cast<uint16_t>((time >> 5) & 0x3F);
  dt.second = static_cast<uint16_t>((time & 0x1F) * 2);
}

// Julian day numbers, with the year counted from
// March so that the leap day falls last.
int32_t DateToJulian(const DateTimeRec& dt) {
  int32_t m = dt.month;
  int32_t y = dt.year;
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  int32_t c = y / 100;
  int32_t a = y % 100;
  return dt.day + (153 * m + 2) / 5 + (1461 * a) / 4 + (146097 * c) / 4 + JulianBase;
}

// The inverse. Intermediates are 64 bits wide so that any 32-bit day number
// gives a result (truncated to 16 bits) instead of an overflow; day numbers
// before the base keep the truncating division of the conversion.
void JulianToDate(int32_t jd, int16_t& year, int16_t& month, int16_t& day) {
  int64_t j = 4 * (static_cast<int64_t>(jd) - JulianBase) - 1;
  int64_t y = j / 146097;
  int64_t d = (j % 146097) / 4;
  j = (4 * d + 3) / 1461;
  d = ((4 * d + 3) % 1461 + 4) / 4;
  int64_t m = (5 * d - 3) / 153;
  d = ((5 * d - 3) % 153 + 5) / 5;
  int64_t fullYear = 100 * y + j;
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    fullYear += 1;
  }
  year = static_cast<int16_t>(fullYear);
  month = static_cast<int16_t>(m);
  day = static_cast<int16_t>(d);
}

int32_t DateTimeToUnix(const DateTimeRec& dt) {
  uint32_t days = static_cast<uint32_t>(DateToJulian(dt)) - static_cast<uint32_t>(JulianOf1970);
  uint32_t seconds = days * static_cast<uint32_t>(SecondsPerDay) + dt.hour * 3600u +
                     dt.minute * 60u + dt.second;
  return static_cast<int32_t>(seconds);
}

// A negative count (a stored unsigned value of 2^31 or more) keeps the
// truncating division of the conversion: the date lands before 1970 and
// the negative remainder wraps in the unsigned time fields. Nothing fails.
void UnixToDateTime(int32_t seconds, DateTimeRec& dt) {
  int32_t days = seconds / SecondsPerDay;
  int16_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
  JulianToDate(days + JulianOf1970, year, month, day);
  dt.year = static_cast<uint16_t>(year);
  dt.month = static_cast<uint16_t>(month);
  dt.day = static_cast<uint16_t>(day);
  int32_t r = seconds % SecondsPerDay;
  dt.hour = static_cast<uint16_t>(r / 3600);
  dt.minute = static_cast<uint16_t>((r % 3600) / 60);
  dt.second = static_cast<uint16_t>(r % 60);
}

int MonthNumber(const std::string& text) {
  if (text.size() != 3) return 0;
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (int i = 0; i < 12; ++i) {
    if (upper == MonthNamesUpper[i]) return i + 1;
  }
  return 0;
}

std::string MonthName(int month) {
  if (month < 1 || month > 12) return "???";
  return MonthNamesMixed[month - 1];
}

// Both year conversions wrap in 32 bits at the ends of the range.
int32_t YearToTwoDigits(int32_t year) {
  uint32_t base = year >= 2000 ? 2000u : 1900u;
  return static_cast<int32_t>(static_cast<uint32_t>(year) - base);
}

int32_t TwoDigitsToYear(int32_t twoDigits) {
  uint32_t base = twoDigits <= 70 ? 2000u : 1900u;
  return static_cast<int32_t>(static_cast<uint32_t>(twoDigits) + base);
}

namespace {
std::string TwoDigits(int32_t value) {
  std::string s = std::to_string(value);
  if (s.size() == 1) return "0" + s;
  return s.substr(0, 2);
}
}  // namespace

std::string FormatStoredDateText(const DateTimeRec& dt) {
  int32_t year = YearToTwoDigits(dt.year);
  if (year < 0) year = (year % 100 + 100) % 100;
  return TwoDigits(dt.day) + " " + MonthName(dt.month) + " " + TwoDigits(year) + "  " + TwoDigits(dt.hour) + ":" +
         TwoDigits(dt.minute) + ":" + TwoDigits(dt.second);
}
