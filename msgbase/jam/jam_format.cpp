/*
 * Turns the fixed records of a JAM base into bytes and back, and ties lines of message text to
 * header subfields. Each DecodeFrom and its EncodeTo use the same offsets, so a record read and
 * written again keeps its bytes. JamSubfieldTable is shared by both lookups: FindJamSubfield goes
 * by stored identifier, MatchJamKludge by how a text line begins. ParseSubfields splits a header's
 * subfield area into records, and AddSubfield and AddSubfieldData append records to such an area.
 * The codecs check neither signature nor buffer size; the caller provides the whole record.
 */
#include "msgbase/jam/jam_format.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "msgbase/message_base.h"
#include "support/coding.h"
#include "support/crc32.h"
#include "support/numbers.h"
#include "support/text_z.h"

// The empty test guards back(), which is undefined on an empty string. CutString runs again after
// the dot is added, since the dot makes the path one longer.
std::string JamBasePath(const std::string& path) {
  std::string base = CutString(path);
  if (base.empty() || base.back() != '.') base = CutString(base + ".");
  return base;
}

// Reads 24 + 1000 bytes from p. The signature is copied, not compared.
void JamBaseHeader::DecodeFrom(const uint8_t* p) {
  std::memcpy(signature.data(), p + 0, 4);
  dateCreated = GetI32(p + 4);
  modCounter = GetI32(p + 8);
  activeMsgs = GetI32(p + 12);
  passwordCrc = GetU32(p + 16);
  baseMsgNum = GetI32(p + 20);
  std::memcpy(reserved.data(), p + 24, JamBaseReservedSize);
}

void JamBaseHeader::EncodeTo(uint8_t* p) const {
  std::memcpy(p + 0, signature.data(), 4);
  PutI32(p + 4, dateCreated);
  PutI32(p + 8, modCounter);
  PutI32(p + 12, activeMsgs);
  PutU32(p + 16, passwordCrc);
  PutI32(p + 20, baseMsgNum);
  std::memcpy(p + 24, reserved.data(), JamBaseReservedSize);
}

// Reads the 76 fixed bytes alone. subfieldLen is taken as stored, so a reader has to bound it
// before using it as a size.
void JamMsgHeader::DecodeFrom(const uint8_t* p) {
  std::memcpy(signature.data(), p + 0, 4);
  revision = GetU16(p + 4);
  reservedWord = GetU16(p + 6);
  subfieldLen = GetU32(p + 8);
  timesRead = GetI32(p + 12);
  msgIdCrc = GetU32(p + 16);
  replyCrc = GetU32(p + 20);
  replyTo = GetI32(p + 24);
  reply1st = GetI32(p + 28);
  replyNext = GetI32(p + 32);
  dateWritten = GetI32(p + 36);
  dateReceived = GetI32(p + 40);
  dateProcessed = GetI32(p + 44);
  messageNumber = GetI32(p + 48);
  attribute = GetU32(p + 52);
  attribute2 = GetU32(p + 56);
  txtOffset = GetI32(p + 60);
  txtLen = GetI32(p + 64);
  passwordCrc = GetU32(p + 68);
  cost = GetI32(p + 72);
}

void JamMsgHeader::EncodeTo(uint8_t* p) const {
  std::memcpy(p + 0, signature.data(), 4);
  PutU16(p + 4, revision);
  PutU16(p + 6, reservedWord);
  PutU32(p + 8, subfieldLen);
  PutI32(p + 12, timesRead);
  PutU32(p + 16, msgIdCrc);
  PutU32(p + 20, replyCrc);
  PutI32(p + 24, replyTo);
  PutI32(p + 28, reply1st);
  PutI32(p + 32, replyNext);
  PutI32(p + 36, dateWritten);
  PutI32(p + 40, dateReceived);
  PutI32(p + 44, dateProcessed);
  PutI32(p + 48, messageNumber);
  PutU32(p + 52, attribute);
  PutU32(p + 56, attribute2);
  PutI32(p + 60, txtOffset);
  PutI32(p + 64, txtLen);
  PutU32(p + 68, passwordCrc);
  PutI32(p + 72, cost);
}

void JamSubfieldPrefix::DecodeFrom(const uint8_t* p) {
  loId = GetU16(p + 0);
  hiId = GetU16(p + 2);
  datLen = GetU32(p + 4);
}

void JamSubfieldPrefix::EncodeTo(uint8_t* p) const {
  PutU16(p + 0, loId);
  PutU16(p + 2, hiId);
  PutU32(p + 4, datLen);
}

void JamIndexRecord::DecodeFrom(const uint8_t* p) {
  userCrc = GetU32(p + 0);
  hdrOffset = GetU32(p + 4);
}

// A record with both fields JamDeleted comes out as eight 0xFF bytes.
void JamIndexRecord::EncodeTo(uint8_t* p) const {
  PutU32(p + 0, userCrc);
  PutU32(p + 4, hdrOffset);
}

void JamLastReadRecord::DecodeFrom(const uint8_t* p) {
  userCrc = GetI32(p + 0);
  userId = GetI32(p + 4);
  lastReadMsg = GetI32(p + 8);
  highReadMsg = GetI32(p + 12);
}

void JamLastReadRecord::EncodeTo(uint8_t* p) const {
  PutI32(p + 0, userCrc);
  PutI32(p + 4, userId);
  PutI32(p + 8, lastReadMsg);
  PutI32(p + 12, highReadMsg);
}

using R = JamSubfieldRole;
// The FLAGS and FMPT literals are split after \x01 because a hex escape takes in every hex digit
// that follows, and F is one.
const std::array<JamSubfieldKind, 21> JamSubfieldTable = {{
    {JamSubSenderName, "SENDERNAME", R::FromName, {}},
    {JamSubOAddress, "OADDRESS", R::OrigAddress, {}},
    {JamSubReceiverName, "RECEIVERNAME", R::ToName, {}},
    {JamSubDAddress, "DADDRESS", R::DestAddress, {}},
    {JamSubSubject, "SUBJECT", R::Subject, {}},
    {JamSubEnclosedFile, "ENCLOSEDFILE", R::FileSubject, {}},
    {JamSubEnclosedFileWithAlias, "ENCLOSEDFILEWALIAS", R::AliasSubject, {}},
    {JamSubEnclosedFreq, "ENCLOSEDFREQ", R::FreqSubject, {}},
    {JamSubMsgId, "MSGID", R::KludgeAhead, "\x01MSGID: "},
    {JamSubReplyId, "REPLYID", R::KludgeAhead, "\x01REPLY: "},
    {JamSubPid, "PID", R::KludgeAhead, "\x01PID: "},
    // The kludges as the peers spell them (FLAGS without a colon); the second
    // FLAGS row reads the lines an earlier Zorvel wrote with one.
    {JamSubFlags, "FLAGS", R::KludgeAhead, "\x01" "FLAGS "},
    {JamSubFlags, "FLAGS", R::KludgeAhead, "\x01" "FLAGS: "},
    {JamSubTzUtcInfo, "TZUTCINFO", R::KludgeAhead, "\x01TZUTC: "},
    {JamSubTrace, "TRACE", R::KludgeAfter, "\x01Via "},
    {JamSubSeenBy2D, "SEENBY2D", R::KludgeAfter, "SEEN-BY: "},
    {JamSubPath2D, "PATH2D", R::KludgeAfter, "\x01PATH: "},
    {0, "INTL", R::Dropped, "\x01INTL"},
    {0, "FMPT", R::Dropped, "\x01" "FMPT"},
    {0, "TOPT", R::Dropped, "\x01TOPT"},
    {JamSubFtsKludge, "FTSKLUDGE", R::KludgeAhead, "\x01"},
}};

// The first row with the identifier wins, so 2003 yields the FLAGS row without a colon.
const JamSubfieldKind* FindJamSubfield(uint16_t loId) {
  for (const JamSubfieldKind& kind : JamSubfieldTable) {
    // Dropped rows carry loId 0, which is also OADDRESS, so they must not answer for a stored
    // identifier.
    if (kind.role != R::Dropped && kind.loId == loId) return &kind;
  }
  return nullptr;
}

const JamSubfieldKind* MatchJamKludge(std::string_view line) {
  // Most lines of a text are no kludge: the first byte settles them.
  static const std::array<bool, 256> starts = [] {
    // Only 0x01 and 'S' end up set. The casts keep a byte above 0x7F from becoming a negative
    // index where char is signed.
    std::array<bool, 256> first{};
    for (const JamSubfieldKind& kind : JamSubfieldTable) {
      if (!kind.prefix.empty()) first[static_cast<uint8_t>(kind.prefix.front())] = true;
    }
    return first;
  }();
  if (line.empty() || !starts[static_cast<uint8_t>(line.front())]) return nullptr;
  for (const JamSubfieldKind& kind : JamSubfieldTable) {
    // Header rows have an empty prefix, and every line starts with an empty string: without the
    // first test SENDERNAME would match them all.
    if (!kind.prefix.empty() && line.starts_with(kind.prefix)) return &kind;
  }
  return nullptr;
}

std::vector<JamSubfield> ParseSubfields(const uint8_t* area, std::size_t length) {
  std::vector<JamSubfield> result;
  std::size_t offset = 0;
  while (offset + JamSubfieldPrefixSize <= length) {
    JamSubfieldPrefix prefix;
    prefix.DecodeFrom(area + offset);
    std::size_t data = offset + JamSubfieldPrefixSize;
    // length - data cannot wrap, since the loop condition has put data at or before length.
    std::size_t take = std::min<std::size_t>({prefix.datLen, MaxStringLength, length - data});
    // Compared by subtraction, so a datLen near 4 GiB cannot overflow a sum and pass as whole.
    const bool whole = prefix.datLen <= length - data;
    result.push_back({prefix.loId, std::string(reinterpret_cast<const char*>(area + data), take), offset,
                      whole ? JamSubfieldPrefixSize + static_cast<std::size_t>(prefix.datLen) : 0});
    if (!whole) break;  // the data runs past the area
    // Steps by the stored length, not by the cut text: after 300 data bytes the next record is 308
    // further on, though text holds 255.
    offset = data + prefix.datLen;
  }
  return result;
}

void AddSubfield(std::vector<uint8_t>& area, uint16_t loId, std::string_view text) {
  AddSubfieldData(area, loId, text.substr(0, MaxStringLength));
}

// data must not point into area, because the resize may move the bytes it refers to.
void AddSubfieldData(std::vector<uint8_t>& area, uint16_t loId, std::string_view data) {
  std::size_t at = area.size();
  area.resize(at + JamSubfieldPrefixSize + data.size());
  JamSubfieldPrefix prefix{loId, 0, static_cast<uint32_t>(data.size())};
  prefix.EncodeTo(area.data() + at);
  std::memcpy(area.data() + at + JamSubfieldPrefixSize, data.data(), data.size());
}

uint32_t NameCrc(std::string_view text) {
  uint32_t crc = 0xFFFFFFFF;
  for (char c : text) crc = UpdateCrc32(static_cast<uint8_t>(LowerChar(c)), crc);
  return crc;
}

// Looks up one attribute at a time; a caller with several set maps each and joins the results.
uint32_t MapAttr(int32_t generic) {
  const MsgAttrKind* kind = FindMsgAttr(generic);
  return kind != nullptr ? kind->jamBit : 0;
}
