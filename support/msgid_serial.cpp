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

// How far serials may run ahead of the clock: about two hours of seconds.
constexpr uint32_t AheadWindow = 1u << 20;

}  // namespace

std::string NewMsgIdSerial() {
  static const char HexDigits[] = "0123456789abcdef";
  DateTimeRec now;
  GetCurrentDateTime(now);
  uint32_t serial = SerialOf(now);
  // The clock moves in hundredths, and a sorting run stores many messages
  // in one hundredth. Waiting for the clock would cost up to 10 ms per
  // message; instead a serial that the clock has not yet passed follows the
  // last one, so serials never repeat within a run. A clock far behind the
  // last serial (set back, or the 32-bit value wrapped) is taken as it is.
  if (serial - g_lastSerial - 1u > 0xFFFFFFFFu - AheadWindow) serial = g_lastSerial + 1u;
  g_lastSerial = serial;

  std::string text(8, '0');
  for (int i = 7; i >= 0; --i) {
    text[i] = HexDigits[serial & 0x0F];
    serial >>= 4;
  }
  return text;
}
