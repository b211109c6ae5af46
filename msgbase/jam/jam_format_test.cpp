// The JAM records against bytes written out by hand, the subfield walk on
// well-formed and damaged areas, the name CRC and the attribute map.

#include "msgbase/jam/jam_format.h"

#include <gtest/gtest.h>

#include "msgbase/jam/jam_test_fixture.h"
#include "msgbase/message_base.h"

namespace {

using jamtest::Le16;
using jamtest::Le32;
using jamtest::Sub;

// The extension follows this dot directly, so a second dot would name a different file.
TEST(JamFormat, BasePathGetsOneDot) {
  EXPECT_EQ(JamBasePath("NET"), "NET.");
  EXPECT_EQ(JamBasePath("NET."), "NET.");
  EXPECT_EQ(JamBasePath("C:\\FIDO\\NET"), "C:\\FIDO\\NET.");
}

// Lays out a header by hand and compares both directions with it, so an offset wrong in the same
// way in DecodeFrom and EncodeTo still shows.
TEST(JamFormat, MessageHeaderFieldsAtTheirOffsets) {
  Bytes raw;
  // The length is given because the NUL is part of the signature and would otherwise end the
  // string.
  jamtest::Append(raw, std::string("JAM\0", 4));
  Le16(raw, 1);            // 4 revision
  Le16(raw, 0x0B0A);       // 6 reserved word
  // Claims 40 subfield bytes though none follow: decoding the fixed part must not look for them.
  Le32(raw, 0x00000028);   // 8 subfield length
  Le32(raw, 3);            // 12 times read
  Le32(raw, 0xCB2F6F65);   // 16 MSGID crc
  // What NameCrc gives for empty text.
  Le32(raw, 0xFFFFFFFF);   // 20 REPLY crc
  Le32(raw, 11);           // 24 reply to
  Le32(raw, 12);           // 28 reply 1st
  Le32(raw, 13);           // 32 reply next
  Le32(raw, 946684800);    // 36 date written
  Le32(raw, 0);            // 40 date received
  Le32(raw, 946684860);    // 44 date processed
  Le32(raw, 4);            // 48 message number
  // JamAttrTypeNet, JamAttrHold and JamAttrPrivate together.
  Le32(raw, 0x02000084);   // 52 attribute
  Le32(raw, 0x55);         // 56 attribute 2
  Le32(raw, 1000);         // 60 text offset
  Le32(raw, 6);            // 64 text length
  Le32(raw, 0xFFFFFFFF);   // 68 password crc
  Le32(raw, 0x7FFFFFFF);   // 72 cost
  // Stops here if a field above is missing, as DecodeFrom would read past the end of raw.
  ASSERT_EQ(raw.size(), static_cast<std::size_t>(JamMsgHeaderSize));

  JamMsgHeader h;
  h.DecodeFrom(raw.data());
  EXPECT_EQ(h.revision, 1);
  EXPECT_EQ(h.reservedWord, 0x0B0A);
  EXPECT_EQ(h.subfieldLen, 0x28u);
  EXPECT_EQ(h.msgIdCrc, 0xCB2F6F65u);
  EXPECT_EQ(h.replyNext, 13);
  EXPECT_EQ(h.dateWritten, 946684800);
  EXPECT_EQ(h.dateProcessed, 946684860);
  EXPECT_EQ(h.messageNumber, 4);
  EXPECT_EQ(h.attribute, 0x02000084u);
  EXPECT_EQ(h.attribute2, 0x55u);
  EXPECT_EQ(h.txtOffset, 1000);
  EXPECT_EQ(h.txtLen, 6);
  EXPECT_EQ(h.cost, 0x7FFFFFFF);
  // Filled with 0xEE so that a byte EncodeTo leaves out differs from raw.
  Bytes back(JamMsgHeaderSize, 0xEE);
  h.EncodeTo(back.data());
  // Also covers the fields not checked one by one above, such as timesRead, replyTo and
  // passwordCrc.
  EXPECT_EQ(back, raw);
}

TEST(JamFormat, SmallRecordsAtTheirOffsets) {
  Bytes base(JamBaseHeaderSize, 0);
  // The low byte goes first, so the value is stored as 4A 41 4D 00.
  jamtest::Put32(base, 0, 0x004D414A);  // "JAM\0"
  jamtest::Put32(base, 4, 946684800);
  jamtest::Put32(base, 8, 7);
  jamtest::Put32(base, 12, 3);
  jamtest::Put32(base, 16, 0xFFFFFFFF);
  jamtest::Put32(base, 20, 1);
  base[24] = 0x11;  // reserved bytes travel unchanged
  // The last reserved byte, at 24 + 1000 - 1; with byte 24 it marks both ends of the block.
  base[1023] = 0x22;
  JamBaseHeader bh;
  bh.DecodeFrom(base.data());
  EXPECT_EQ(bh.modCounter, 7);
  EXPECT_EQ(bh.activeMsgs, 3);
  EXPECT_EQ(bh.baseMsgNum, 1);
  Bytes baseBack(JamBaseHeaderSize, 0xEE);
  bh.EncodeTo(baseBack.data());
  EXPECT_EQ(baseBack, base);

  // The name CRC of "sysop", low byte first, then 0x0400 = 1024, the first offset after the base
  // header.
  const Bytes index = {0xB6, 0xAD, 0x4F, 0x75, 0x00, 0x04, 0x00, 0x00};
  JamIndexRecord ir;
  ir.DecodeFrom(index.data());
  EXPECT_EQ(ir.userCrc, 0x754FADB6u);
  EXPECT_EQ(ir.hdrOffset, 1024u);
  Bytes indexBack(JamIndexRecordSize);
  ir.EncodeTo(indexBack.data());
  EXPECT_EQ(indexBack, index);

  // The last field holds 0x12 then 0x34, which must read as 0x3412 and go back in the same order.
  const Bytes lastRead = {5, 0, 0, 0, 6, 0, 0, 0, 17, 0, 0, 0, 0x12, 0x34, 0, 0};
  JamLastReadRecord lr;
  lr.DecodeFrom(lastRead.data());
  EXPECT_EQ(lr.userCrc, 5);
  EXPECT_EQ(lr.userId, 6);
  EXPECT_EQ(lr.lastReadMsg, 17);
  EXPECT_EQ(lr.highReadMsg, 0x3412);
  Bytes lastReadBack(JamLastReadRecordSize);
  lr.EncodeTo(lastReadBack.data());
  EXPECT_EQ(lastReadBack, lastRead);
}

TEST(JamFormat, AddSubfieldWritesPrefixAndData) {
  std::vector<uint8_t> area;
  AddSubfield(area, JamSubSenderName, "Ann");
  // Empty text still makes a record: the 8 prefix bytes with datLen 0.
  AddSubfield(area, JamSubFlags, "");
  // 2003 is 0x07D3, hence D3 before 07.
  const Bytes expect = {2, 0, 0, 0, 3, 0, 0, 0, 'A', 'n', 'n',  // SENDERNAME
                        0xD3, 0x07, 0, 0, 0, 0, 0, 0};         // FLAGS (2003), empty
  EXPECT_EQ(area, expect);
  area.clear();
  AddSubfield(area, JamSubFtsKludge, std::string(300, 'x'));
  EXPECT_EQ(area.size(), 8u + 255u);
  // The stored length must be the cut one, 255. With 300 there, a later walk would take 45 bytes
  // of the next record as data.
  EXPECT_EQ(jamtest::At32(area, 4), 255u);
}

// Puts the records end to end without padding, as they lie in a header, so a record's offset is
// the sum of 8 + data length of those before it.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(JamFormat, ParseSubfieldsWalksRecords) {
  // The third record keeps all its 300 bytes in the area. The fourth is found only if the walk
  // steps over the full data and not over the 255 bytes handed out.
  Bytes area = Join({Sub(2, "Ann"), Sub(4, "2:1/2 abc", 1), Sub(2001, std::string(300, 's')), Sub(3, "")});
  std::vector<JamSubfield> fields = ParseSubfields(area.data(), area.size());
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].loId, JamSubSenderName);
  EXPECT_EQ(fields[0].text, "Ann");
  EXPECT_EQ(fields[1].loId, JamSubMsgId);  // HiID 1 is ignored
  EXPECT_EQ(fields[1].text, "2:1/2 abc");
  EXPECT_EQ(fields[2].text, std::string(255, 's'));
  EXPECT_EQ(fields[3].loId, JamSubReceiverName);
  EXPECT_EQ(fields[3].text, "");
  // With length 0 the loop never starts, whatever the pointer leads to.
  EXPECT_TRUE(ParseSubfields(area.data(), 0).empty());
}

TEST(JamFormat, ParseSubfieldsStopsAtTheEndOfWhatExists) {
  // Each record takes 8 + 3 = 11 bytes, so the second begins at 11. A length of 11 + 7 leaves its
  // prefix one byte short; 11 + 9 leaves one byte of "Bob".
  Bytes area = Join({Sub(2, "Ann"), Sub(3, "Bob")});
  // The second record's prefix is cut: only the first is seen.
  EXPECT_EQ(ParseSubfields(area.data(), 11 + 7).size(), 1u);
  // Its data is cut: the text is what exists.
  std::vector<JamSubfield> fields = ParseSubfields(area.data(), 11 + 9);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].text, "B");

  // A length that would wrap back (-8 as a signed value) cannot hold the
  // walk on one spot, and a huge one never reads past the area.
  Bytes loop = Join({Sub(2, "Ann"), Sub(3, "Bob")});
  // Offset 4 is datLen of the first record. In signed 32-bit arithmetic 8 + (-8) would lead back
  // to offset 0 for ever.
  jamtest::Put32(loop, 4, 0xFFFFFFF8);
  fields = ParseSubfields(loop.data(), loop.size());
  // Only 22 - 8 = 14 bytes follow the prefix, so the record counts as cut and the walk ends with
  // it.
  ASSERT_EQ(fields.size(), 1u);
  // The text is all 14 bytes, the whole "Bob" record among them.
  EXPECT_EQ(fields[0].text, std::string(reinterpret_cast<const char*>(loop.data() + 8), loop.size() - 8));
}

// Checks which row wins when several prefixes could fit. A line that misses a longer prefix by one
// character, such as MSGID without the blank, falls through to the bare 0x01 row, while one
// without 0x01 becomes ordinary text.
TEST(JamFormat, KludgePrefixesMatchInTableOrder) {
  struct Case {
    std::string line;
    // An int, so that the two negative marks lie outside the range of uint16_t identifiers.
    int loId;  // -1 ordinary line, -2 dropped
  };
  const Case cases[] = {
      {"\x01MSGID: 2:1/2 abc", JamSubMsgId},
      {"\x01MSGID:x", JamSubFtsKludge},  // no blank: another kludge
      {"\x01REPLY: 2:1/3 def", JamSubReplyId},
      {"\x01PID: X 1.0", JamSubPid},
      {"\x01" "FLAGS DIR IMM", JamSubFlags},
      {"\x01" "FLAGS: DIR", JamSubFlags},  // as an earlier Zorvel wrote it
      {"\x01" "FLAGSX", JamSubFtsKludge},
      {"\x01Via 2:1/2 T", JamSubTrace},
      {"SEEN-BY: 1/2", JamSubSeenBy2D},
      {"SEEN-BY:1/2", -1},
      {"\x01PATH: 1/2", JamSubPath2D},
      {"\x01INTL 2:1/2 2:1/3", -2},
      {"\x01INTLX", -2},  // any name that begins with INTL
      {"\x01" "FMPT 3", -2},
      {"\x01TOPT 4", -2},
      {"\x01TZUTC: 0100", JamSubTzUtcInfo},
      {"\x01TID: X 1.0", JamSubFtsKludge},
      {"\x01", JamSubFtsKludge},
      {"Hello", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    const JamSubfieldKind* kind = MatchJamKludge(c.line);
    // The null test comes first because the others dereference kind. Dropped needs its own mark,
    // since those rows hold loId 0 and would pass for OADDRESS.
    int got = kind == nullptr ? -1 : kind->role == JamSubfieldRole::Dropped ? -2 : kind->loId;
    EXPECT_EQ(got, c.loId) << c.line;
  }
}

TEST(JamFormat, StoredIdentifiersFindTheirRow) {
  // Covers each JamSubfieldId, written as plain numbers: they are stored in files, so a renumbered
  // enumerator must fail here. Identifier 0 must give OADDRESS and not a Dropped row.
  const std::pair<int, JamSubfieldRole> known[] = {
      {0, JamSubfieldRole::OrigAddress},     {1, JamSubfieldRole::DestAddress},
      {2, JamSubfieldRole::FromName},        {3, JamSubfieldRole::ToName},
      {4, JamSubfieldRole::KludgeAhead},     {5, JamSubfieldRole::KludgeAhead},
      {6, JamSubfieldRole::Subject},         {7, JamSubfieldRole::KludgeAhead},
      {8, JamSubfieldRole::KludgeAfter},     {9, JamSubfieldRole::FileSubject},
      {10, JamSubfieldRole::AliasSubject},   {11, JamSubfieldRole::FreqSubject},    {2000, JamSubfieldRole::KludgeAhead},
      {2001, JamSubfieldRole::KludgeAfter},  {2002, JamSubfieldRole::KludgeAfter},
      {2003, JamSubfieldRole::KludgeAhead},  {2004, JamSubfieldRole::KludgeAhead},
  };
  for (const auto& [id, role] : known) {
    const JamSubfieldKind* kind = FindJamSubfield(static_cast<uint16_t>(id));
    // ASSERT rather than EXPECT, because the next line dereferences kind.
    ASSERT_NE(kind, nullptr) << id;
    EXPECT_EQ(kind->role, role) << id;
  }
  // Values just past each group of known identifiers, one in the gap between them, and the largest
  // a uint16_t holds.
  for (int id : {12, 13, 1000, 2005, 0xFFFF}) EXPECT_EQ(FindJamSubfield(static_cast<uint16_t>(id)), nullptr) << id;
}

TEST(JamFormat, NameCrcFoldsOnlyAsciiLetters) {
  // Reference values: the reflected CRC-32 register without its final XOR.
  EXPECT_EQ(NameCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(NameCrc("sysop"), 0x754FADB6u);
  EXPECT_EQ(NameCrc("Sysop"), 0x754FADB6u);
  EXPECT_EQ(NameCrc("SYSOP"), 0x754FADB6u);
  EXPECT_EQ(NameCrc("Bob"), 0x0A344EBFu);
  // Digits, blanks and punctuation go in as they are, while the letters of the serial fold: abcd
  // and ABCD give one CRC.
  EXPECT_EQ(NameCrc("2:123/456 1234abcd"), 0x58FFF473u);
  EXPECT_EQ(NameCrc("2:123/456 1234ABCD"), 0x58FFF473u);
  // The two bytes differ by 0x20, just as 'A' and 'a' do, so a fold that merely set that bit would
  // make them equal.
  EXPECT_NE(NameCrc("\xC0"), NameCrc("\xE0"));  // only A..Z fold
}

TEST(JamFormat, AttributeMap) {
  // The JAM side is given in plain numbers, so a changed JamAttr value fails here too.
  const std::pair<int32_t, uint32_t> map[] = {
      {MsgAttrPrivate, 0x00000004},  {MsgAttrCrash, 0x00000100},     {MsgAttrReceived, 0x00000008},
      {MsgAttrSent, 0x00000010},     {MsgAttrFileAttached, 0x00002000}, {MsgAttrInTransit, 0x00000002},
      {MsgAttrOrphan, 0x00040000},   {MsgAttrKillSent, 0x00000020},  {MsgAttrLocal, 0x00000001},
      {MsgAttrHold, 0x00000080},     {MsgAttrFileRequest, 0x00001000}, {MsgAttrReturnReceiptRequest, 0x00010000},
      // IsReturnReceipt is CONFIRMREQ, as the husky library converts it.
      {MsgAttrIsReturnReceipt, 0x00020000}, {MsgAttrDirect, 0x00000400}, {MsgAttrImmediate, 0x00000200},
      {MsgAttrLocked, 0x40000000},
  };
  for (const auto& [generic, jam] : map) EXPECT_EQ(MapAttr(generic), jam) << generic;
  // Values without a row of their own give 0. Private and Direct combined do as well: the result
  // is not 0x404, the two bits joined.
  for (int32_t none : {0, 3, int32_t{MsgAttrAuditRequest}, int32_t{MsgAttrFileUpdateRequest}, int32_t{MsgAttrScanned},
                       MsgAttrPrivate | MsgAttrDirect}) {
    EXPECT_EQ(MapAttr(none), 0u) << none;
  }
}

}  // namespace
