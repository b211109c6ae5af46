// Serials of new MSGID kludges: eight lower-case hex digits, unique within
// one run (the clock is read again until the value changes).
#pragma once

#include <string>

std::string NewMsgIdSerial();
