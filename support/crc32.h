// One step of the standard reflected CRC-32 (polynomial 0xEDB88320). Initial
// value, final XOR and case folding belong to the caller.
#pragma once

#include <cstdint>

uint32_t UpdateCrc32(uint8_t byte, uint32_t crc);
