/*
 * Converts a stored message header between its raw bytes and MsgHeader, and its date text to and
 * from DateTimeRec. DecodeFrom and EncodeTo go through the same table of offsets, so a header
 * decoded and encoded again gives back the same 190 bytes. ParseMsgDate picks a form by testing a
 * few character positions, then cuts the text into words; a date is written by
 * FormatStoredDateText. No state is kept between calls, and no error is reported to the caller.
 */
#include "msgbase/fido/msg_format.h"

#include <cstring>

#include "msgbase/message_base.h"
#include "support/coding.h"
#include "support/numbers.h"

namespace {

// Field offsets of MsgHeader.
constexpr int OffFromUserName = 0;
constexpr int OffToUserName = 36;
constexpr int OffSubject = 72;
constexpr int OffDateTime = 144;
constexpr int OffTimesRead = 164;
constexpr int OffDestNode = 166;
constexpr int OffOrigNode = 168;
constexpr int OffCost = 170;
constexpr int OffOrigNet = 172;
constexpr int OffDestNet = 174;
constexpr int OffFill = 176;
constexpr int OffReplyTo = 184;
constexpr int OffAttribute = 186;
constexpr int OffNextReply = 188;
// Catches a last field that no longer ends at byte 190. A wrong offset further up still compiles.
static_assert(OffNextReply + 2 == MsgHeaderSize);


// Character tests on 1-based positions; a position past the end of the text
// passes neither test.
bool CharIs(const std::string& s, std::size_t pos, char c) {
  // pos must be at least 1: with 0, pos - 1 would wrap to a huge index. The length test has to
  // come first, as it guards the access.
  return pos <= s.size() && s[pos - 1] == c;
}
bool CharIsNot(const std::string& s, std::size_t pos, char c) {
  return pos <= s.size() && s[pos - 1] != c;
}

std::string DropFront(const std::string& s, std::size_t n) {
  // substr throws when n lies beyond the end, so a short text is caught here and gives an empty
  // rest.
  return n >= s.size() ? std::string() : s.substr(n);
}

// Keeps the low 16 bits: 65537 becomes 1 and -1 becomes 65535.
uint16_t Word(int32_t value) { return static_cast<uint16_t>(value); }

// "DD Mon YY": day, month name and two-digit year, blank-separated.
void ReadDateWords(const std::string& s, int32_t& day, int32_t& month, int32_t& year) {
  day = StrToInt(ExtractWord(1, s, " "));
  month = MonthNumber(ExtractWord(2, s, " "));
  year = StrToInt(ExtractWord(3, s, " "));
}

}  // namespace

// p must point to MsgHeaderSize readable bytes, as no length is passed. Text fields are copied
// whole, so bytes after a NUL survive too.
void MsgHeader::DecodeFrom(const uint8_t* p) {
  std::memcpy(fromUserName, p + OffFromUserName, MsgNameFieldSize);
  std::memcpy(toUserName, p + OffToUserName, MsgNameFieldSize);
  std::memcpy(subject, p + OffSubject, MsgSubjectFieldSize);
  std::memcpy(dateTime, p + OffDateTime, MsgDateFieldSize);
  timesRead = GetU16(p + OffTimesRead);
  destNode = GetU16(p + OffDestNode);
  origNode = GetU16(p + OffOrigNode);
  cost = GetU16(p + OffCost);
  origNet = GetU16(p + OffOrigNet);
  destNet = GetU16(p + OffDestNet);
  std::memcpy(fill, p + OffFill, MsgFillSize);
  replyTo = GetU16(p + OffReplyTo);
  attribute = GetU16(p + OffAttribute);
  nextReply = GetU16(p + OffNextReply);
}

void MsgHeader::EncodeTo(uint8_t* p) const {
  std::memcpy(p + OffFromUserName, fromUserName, MsgNameFieldSize);
  std::memcpy(p + OffToUserName, toUserName, MsgNameFieldSize);
  std::memcpy(p + OffSubject, subject, MsgSubjectFieldSize);
  std::memcpy(p + OffDateTime, dateTime, MsgDateFieldSize);
  PutU16(p + OffTimesRead, timesRead);
  PutU16(p + OffDestNode, destNode);
  PutU16(p + OffOrigNode, origNode);
  PutU16(p + OffCost, cost);
  PutU16(p + OffOrigNet, origNet);
  PutU16(p + OffDestNet, destNet);
  std::memcpy(p + OffFill, fill, MsgFillSize);
  PutU16(p + OffReplyTo, replyTo);
  PutU16(p + OffAttribute, attribute);
  PutU16(p + OffNextReply, nextReply);
}

std::string FormatMsgDate(const DateTimeRec& dt) { return FormatStoredDateText(dt); }

void ParseMsgDate(const std::string& text, DateTimeRec& dt) {
  int32_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  std::string time;
  bool haveTime = false;
  bool haveSeconds = true;

  // In "05 Mar 00  07:08:09" the second blank stands at position 11 and the time starts at 12;
  // with one blank the time itself starts at 11.
  if (CharIs(text, 3, ' ') && CharIs(text, 11, ' ')) {
    // DD Mon YY  HH:MM:SS
    ReadDateWords(text, day, month, year);
    time = DropFront(text, 11);
    haveTime = true;
  } else if (CharIs(text, 3, ' ') && CharIsNot(text, 11, ' ')) {
    // DD Mon YY HH:MM:SS
    ReadDateWords(text, day, month, year);
    time = DropFront(text, 10);
    haveTime = true;
  } else if (CharIsNot(text, 3, ' ') && CharIs(text, 4, ' ')) {
    // Www DD Mon YY HH:MM
    std::string rest = DropFront(text, 4);
    ReadDateWords(rest, day, month, year);
    // "Sun  5 Mar 00 07:08" leaves " 5 Mar 00 07:08" as rest; its first ten characters are the
    // date and a blank, so "07:08" remains.
    time = DropFront(rest, 10);
    haveTime = true;
    haveSeconds = false;
  } else if (CharIs(text, 3, '-')) {
    // DD-MM-YY HH:MM:SS
    std::string s = text;
    // With one separator the text falls into six words, time included. haveTime stays false, so
    // the block below does not overwrite the time read here.
    for (char& c : s) {
      if (c == '-' || c == ':') c = ' ';
    }
    day = StrToInt(ExtractWord(1, s, " "));
    month = StrToInt(ExtractWord(2, s, " "));
    year = StrToInt(ExtractWord(3, s, " "));
    hour = StrToInt(ExtractWord(4, s, " "));
    minute = StrToInt(ExtractWord(5, s, " "));
    second = StrToInt(ExtractWord(6, s, " "));
  }

  if (haveTime) {
    hour = StrToInt(ExtractWord(1, time, ":"));
    minute = StrToInt(ExtractWord(2, time, ":"));
    // A blank ends the seconds as well, so text following them stays out of the number.
    if (haveSeconds) second = StrToInt(ExtractWord(3, time, " :"));
  }

  dt.day = Word(day);
  dt.month = Word(month);
  dt.year = Word(TwoDigitsToYear(year));
  dt.hour = Word(hour);
  dt.minute = Word(minute);
  dt.second = Word(second);
  dt.hundredths = 0;
}

uint16_t MsgAttributeBit(int32_t genericAttr) {
  const MsgAttrKind* kind = FindMsgAttr(genericAttr);
  return kind != nullptr ? kind->msgBit : 0;
}
