// Dates and times as the stored formats need them: the exchange record, DOS
// time stamps, seconds since 1970 (local time, no zone), Julian day numbers,
// month names and two-digit years of stored date texts.
#pragma once

#include <cstdint>
#include <string>

struct DateTimeRec {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t hundredths = 0;
  uint16_t day = 0;
  uint16_t month = 0;
  uint16_t year = 0;
};

// All seven fields from the local clock (the platform's, or the test clock).
void GetCurrentDateTime(DateTimeRec& dt);

// Replaces the clock for tests; nullptr restores the platform clock.
using ClockSource = void (*)(DateTimeRec& dt);
void SetClockSource(ClockSource source);

// Low word time, high word date. Fields are added, not masked.
uint32_t DateTimeToDos(const DateTimeRec& dt);
void DosToDateTime(uint32_t stamp, DateTimeRec& dt);  // hundredths untouched

int32_t DateToJulian(const DateTimeRec& dt);
void JulianToDate(int32_t jd, int16_t& year, int16_t& month, int16_t& day);

int32_t DateTimeToUnix(const DateTimeRec& dt);            // wraps in 32 bits
void UnixToDateTime(int32_t seconds, DateTimeRec& dt);    // hundredths untouched

// The date text of stored-message headers, "DD Mon YY  HH:MM:SS" (19
// characters): two-digit items with a leading "0" for one digit, the first
// two digits of a value of 100 or more; a year before 1900 keeps its last
// two digits.
std::string FormatStoredDateText(const DateTimeRec& dt);

int MonthNumber(const std::string& text);  // "JAN".."DEC" in any case, else 0
std::string MonthName(int month);          // "Jan".."Dec", else "???"
int32_t YearToTwoDigits(int32_t year);
int32_t TwoDigitsToYear(int32_t twoDigits);
