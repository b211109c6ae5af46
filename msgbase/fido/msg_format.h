// The stored-message layout of a *.MSG area: the 190-byte FTS-0001 header
// that opens every numbered message file, the date text of its dateTime
// field, the mapping between its attribute word and the generic attribute
// bits, and the 16-bit words of the area's lastread file.
//
// A message file is the header, the message text unchanged, and one NUL.
// Reading drops the last byte of the file whatever it is; writing always
// appends the NUL.
#pragma once

#include <cstdint>
#include <string>

#include "support/date_time.h"

// MsgHeader: 190 bytes at the start of every message file, little-endian u16
//    0 char[36] fromUserName   166 u16 destNode    176 u8[8] fill
//   36 char[36] toUserName     168 u16 origNode    184 u16 replyTo
//   72 char[72] subject        170 u16 cost        186 u16 attribute
//  144 char[20] dateTime       172 u16 origNet     188 u16 nextReply
//  164 u16      timesRead      174 u16 destNet
// Text fields are zero-terminated; a field without a NUL ends with the field.
// timesRead, cost, fill, replyTo and nextReply are carried, not interpreted.
constexpr int MsgHeaderSize = 190;
constexpr int MsgNameFieldSize = 36;
constexpr int MsgSubjectFieldSize = 72;
constexpr int MsgDateFieldSize = 20;
constexpr int MsgFillSize = 8;

struct MsgHeader {
  uint8_t fromUserName[MsgNameFieldSize] = {};
  uint8_t toUserName[MsgNameFieldSize] = {};
  uint8_t subject[MsgSubjectFieldSize] = {};
  uint8_t dateTime[MsgDateFieldSize] = {};
  uint16_t timesRead = 0;
  uint16_t destNode = 0;
  uint16_t origNode = 0;
  uint16_t cost = 0;
  uint16_t origNet = 0;
  uint16_t destNet = 0;
  uint8_t fill[MsgFillSize] = {};
  uint16_t replyTo = 0;
  uint16_t attribute = 0;
  uint16_t nextReply = 0;

  void DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
  // All 190 bytes zero, as in a message the program creates.
  void Clear() { *this = MsgHeader(); }
};

// The FTS-0001 date text, "DD Mon YY  HH:MM:SS" (19 characters), e.g.
// "05 Mar 00  07:08:09". Two-digit items get a leading "0"; a value of 100
// or more keeps the first two digits of its decimal text.
std::string FormatMsgDate(const DateTimeRec& dt);

// Reads the date text of a header in any of the four forms met in the wild:
//   "DD Mon YY  HH:MM:SS", "DD Mon YY HH:MM:SS", "Www DD Mon YY HH:MM",
//   "DD-MM-YY HH:MM:SS".
// A text in none of them leaves every field 0 except the year, which always
// goes through TwoDigitsToYear (so it reads as 2000). hundredths is 0.
void ParseMsgDate(const std::string& text, DateTimeRec& dt);

// The attribute bit that stands for one generic MsgAttr* value (its row of
// MsgAttrTable); 0 for a value with no *.MSG bit (MsgAttrScanned,
// MsgAttrImmediate, MsgAttrLocked, combinations, 0).
uint16_t MsgAttributeBit(int32_t genericAttr);

// The lastread file: one u16 per user number u at byte offset 2 * u, no
// header. A user beyond the end of the file has no entry (reads as 0).
constexpr const char* MsgLastReadName = "lastread";
constexpr int MsgLastReadEntrySize = 2;
