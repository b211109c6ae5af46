// Small text utilities of the application: upper-casing (ASCII and the code
// page 866 Cyrillic letters), trimming, splitting at a character, hex text,
// numbers of the configuration and the existence test of a name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

char UpCaseChar(char c);
std::string UpperCase(std::string_view s);
std::string Trim(std::string_view s);  // only 0x20 counts as a blank
// The text after the n-th occurrence of c, up to the end; empty when s holds
// fewer than n occurrences.
std::string TextAfterChar(std::string_view s, int n, char c);
std::string HexLong(int32_t value);  // eight lower-case hex digits
int32_t StrToLong(std::string_view s);  // 0 for empty text or no number
// True when the system reports attributes for the name (file or directory).
bool FileExists(const std::string& name);
