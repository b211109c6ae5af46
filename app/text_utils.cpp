/*
 * Holds independent helpers without shared state; the text functions return new values and leave
 * their input unchanged.
 */
#include "app/text_utils.h"

#include <sys/stat.h>

#include "support/numbers.h"
#include "support/platform/platform.h"

char UpCaseChar(char c) {
  // char may be signed, which would make the bytes from 0x80 up negative and the range tests below
  // fail.
  const auto b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 'a' + 'A');
  if (b >= 0xA0 && b <= 0xAF) return static_cast<char>(b - 0x20);  // а..п
  if (b >= 0xE0 && b <= 0xEF) return static_cast<char>(b - 0x50);  // р..я
  if (b == 0xF1) return static_cast<char>(0xF0);                   // ё
  return c;
}

std::string UpperCase(std::string_view s) {
  std::string result(s);
  for (char& c : result) c = UpCaseChar(c);
  return result;
}

std::string Trim(std::string_view s) {
  std::size_t first = 0;
  std::size_t last = s.size();
  while (first < last && s[first] == ' ') ++first;
  while (last > first && s[last - 1] == ' ') --last;
  return std::string(s.substr(first, last - first));
}

std::string TextAfterChar(std::string_view s, int n, char c) {
  std::size_t pos = 0;
  // Each round moves past one occurrence: "a/b/c" with n = 2 and '/' gives "c", and n = 0 gives
  // the whole text.
  for (int seen = 0; seen < n; ++seen) {
    const std::size_t found = s.find(c, pos);
    if (found == std::string_view::npos) return {};
    pos = found + 1;
  }
  return std::string(s.substr(pos));
}

std::string HexLong(int32_t value) {
  static const char digits[] = "0123456789abcdef";
  const auto v = static_cast<uint32_t>(value);
  std::string result(8, '0');
  // Fills from the right, lowest four bits first: 255 gives "000000ff", and -1 gives "ffffffff".
  for (int i = 0; i < 8; ++i) result[7 - i] = digits[(v >> (4 * i)) & 0xF];
  return result;
}

int32_t StrToLong(std::string_view s) {
  int64_t value = 0;
  if (s.empty() || !ParseNumber(s, value)) return 0;
  // Only the low 32 bits are kept, so a parsed value of 4294967297 becomes 1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

bool FileExists(const std::string& name) {
  struct stat st;
  return stat(HostPath(name).c_str(), &st) == 0;
}
