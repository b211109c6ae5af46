#include "support/numbers.h"

#include <cstdint>

std::string CutString(std::string_view s, std::size_t max) {
  return std::string(s.substr(0, max));
}

std::string IntToStr(int32_t value) { return std::to_string(value); }

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr uint64_t MaxMagnitude = 0xFFFFFFFFu;

}  // namespace

// The magnitude may use all 32 bits (up to 4294967295 or $FFFFFFFF); the
// sign is applied afterwards, so the value lies in -4294967295..4294967295
// and each caller applies the range of its own result type.
bool ParseNumber(std::string_view text, int64_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int digit = HexDigitValue(text[i]);
    if (digit < 0 || digit >= base) return false;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
    if (magnitude > MaxMagnitude) return false;
  }
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int16_t StrToInt(std::string_view text) {
  int64_t value = 0;
  if (!ParseNumber(text, value) || value < INT16_MIN || value > INT16_MAX) return 0;
  return static_cast<int16_t>(value);
}

uint16_t StrToWord(std::string_view text) {
  int64_t value = 0;
  if (!ParseNumber(text, value) || value < 0 || value > UINT16_MAX) return 0;
  return static_cast<uint16_t>(value);
}

std::string ExtractWord(int n, std::string_view text, std::string_view delimiters) {
  if (n <= 0) return std::string();
  // One bit per byte value: set up in four words, not 256 bytes (addresses
  // of every message's kludge lines come through here). The word is found
  // first and copied once.
  uint64_t isDelimiter[4] = {0, 0, 0, 0};
  for (char c : delimiters) {
    const auto u = static_cast<unsigned char>(c);
    isDelimiter[u >> 6] |= uint64_t{1} << (u & 63);
  }
  auto delimiterAt = [&](std::size_t i) {
    const auto u = static_cast<unsigned char>(text[i]);
    return ((isDelimiter[u >> 6] >> (u & 63)) & 1) != 0;
  };
  int count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && delimiterAt(i)) ++i;
    if (i >= text.size()) break;
    ++count;
    const std::size_t start = i;
    while (i < text.size() && !delimiterAt(i)) ++i;
    if (count == n) return CutString(text.substr(start, i - start));
  }
  return std::string();
}
