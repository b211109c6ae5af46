// Number and word primitives on counted strings (at most 255 characters).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t MaxStringLength = 255;

// Cuts a counted string to at most `max` characters (255 by default).
std::string CutString(std::string_view s, std::size_t max = MaxStringLength);

// Decimal text, "-" before a negative value, no leading zeros or blanks.
std::string IntToStr(int32_t value);

// Reads leading blanks, an optional sign, then decimal digits or "$" and hex
// digits. False for an empty remainder, any other character (trailing blanks
// included) or a value beyond 32 bits (a magnitude above 4294967295, the
// sign applied after it). The 16-bit limits of StrToInt and
// StrToWord are applied by them, not here.
bool ParseNumber(std::string_view text, int64_t& value);

int16_t StrToInt(std::string_view text);    // 0 when no number or out of range
uint16_t StrToWord(std::string_view text);  // 0 when no number or out of range

// The n-th (1-based) maximal run of characters not in `delimiters`; empty for
// n = 0 or when there are fewer words.
std::string ExtractWord(int n, std::string_view text, std::string_view delimiters);
