// The msgid check file: the last eight characters of the MSGID kludge of
// the last message scanned, kept in the file "msgid" of the current
// directory between runs ("00000000" when new, no line end).
#pragma once

#include <string>

constexpr std::size_t MsgIdCheckLength = 8;

std::string ReadLastMsgId();
void WriteLastMsgId(const std::string& value);
