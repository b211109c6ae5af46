/*
 * Converts between std::string and zero-terminated or fixed-width byte text. Scans test the limit
 * before the byte, so a buffer filled to its limit needs no zero. StrToZ and ZCat have no limit
 * and rely on the caller's room.
 */
#include "support/text_z.h"

#include <cstring>

#include "support/numbers.h"

namespace {

constexpr int32_t MaxZLength = 32767;

// Bytes before the zero, looking at no more than `limit` of them.
std::size_t BoundedLength(const char* z, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && z[n] != '\0') ++n;
  return n;
}

}  // namespace

void StrToZ(const std::string& s, char* dest) {
  std::memcpy(dest, s.data(), s.size());
  dest[s.size()] = '\0';
}

std::string ZToStr(const char* z) { return std::string(z, BoundedLength(z, MaxStringLength)); }

void ZCat(char* dest, const char* src) { std::strcat(dest, src); }

int32_t ZLen(const char* z) { return static_cast<int32_t>(BoundedLength(z, MaxZLength)); }

std::string ZFieldToStr(const uint8_t* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  return CutString(std::string_view(reinterpret_cast<const char*>(field), n));
}

void StrToZField(const std::string& s, uint8_t* field, std::size_t width) {
  if (width == 0) return;
  // Width 0 has already returned, so width - 1 cannot wrap. For "abcdef" and width 4, n is 3 and
  // the NUL goes into field[3].
  std::size_t n = s.size() < width - 1 ? s.size() : width - 1;
  std::memcpy(field, s.data(), n);
  field[n] = 0;
}

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
