#include "support/msgid_serial.h"

#include <cstdint>

#include "support/date_time.h"

namespace {

// The last serial handed out in this run; 0 before the first.
uint32_t g_lastSerial = 0;

// Seconds on a calendar of 355-day years and 30-day months, shifted left by
// seven bits with the hundredths in the low bits. Exact calendar lengths do
// not matter: the value only has to change while the clock runs.
uint32_t SerialOf(const DateTimeRec& dt) {
  constexpr uint32_t Day = 86400;
  uint32_t t = (dt.year + 10u) * 355u * Day + dt.month * 30u * Day + dt.day * Day +
               dt.hour * 3600u + dt.minute * 60u + dt.second;
  return (t * 128u) | (dt.hundredths & 0x7Fu);
}

}  // namespace

std::string NewMsgIdSerial() {
  static const char HexDigits[] = "0123456789abcdef";
  uint32_t serial = 0;
  do {
    DateTimeRec now;
    GetCurrentDateTime(now);
    serial = SerialOf(now);
  } while (serial == g_lastSerial);
  g_lastSerial = serial;

  std::string text(8, '0');
  for (int i = 7; i >= 0; --i) {
    text[i] = HexDigits[serial & 0x0F];
    serial >>= 4;
  }
  return text;
}
