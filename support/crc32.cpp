/*
 * Advances a CRC-32 by one byte, using a lookup table built at compile time.
 */
#include "support/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> Crc32Table = MakeCrc32Table();

}  // namespace

// No inversion is applied before or after, so that is left to the caller.
uint32_t UpdateCrc32(uint8_t byte, uint32_t crc) {
  return Crc32Table[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}
