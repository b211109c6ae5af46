// What a message base's `status` code means, in words, for the messages of
// the application ("no data file (.SQD)"). Every format's codes are known
// here; a code of no format gives "status" and the number.
#pragma once

#include <cstdint>
#include <string>

std::string BaseStatusText(int32_t status);
