// Zero-terminated text: the fixed-width name and subject fields of stored
// headers, and the buffers of the *Z message-base operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Copies the characters and one zero byte; the caller provides the room.
void StrToZ(const std::string& s, char* dest);
// Bytes before the zero, at most 255.
std::string ZToStr(const char* z);
void ZCat(char* dest, const char* src);
int32_t ZLen(const char* z);  // 0..32767

// A stored field of `width` bytes: its text ends at the first NUL or at the
// end of the field.
std::string ZFieldToStr(const uint8_t* field, std::size_t width);
// Stores at most width - 1 characters and a NUL; bytes after the NUL are left.
void StrToZField(const std::string& s, uint8_t* field, std::size_t width);

char LowerChar(char c);  // ASCII A..Z only
