/*
 * Checks the header record, the date text and the attribute mapping against values written out by
 * hand. The header tests share one byte image, which is decoded, encoded back and cleared. The
 * date and attribute tests are tables: each row becomes a test of its own, so a new case needs
 * just a new row. Dates are read and written from separate tables, because reading accepts more
 * forms than writing produces.
 */
#include "msgbase/fido/msg_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "msgbase/message_base.h"

namespace {

// --- header record --------------------------------------------------------

// A header laid out by hand from the FTS-0001 table: every field holds a
// value that tells it apart from its neighbours.
std::vector<uint8_t> GoldenHeader() {
  // Starting from zeros gives each text field its closing NUL, which the string comparisons of the
  // decode test depend on.
  std::vector<uint8_t> b(MsgHeaderSize, 0);
  std::memcpy(&b[0], "Alice", 5);          // fromUserName
  std::memcpy(&b[36], "Bob", 3);           // toUserName
  std::memcpy(&b[72], "Subject line", 12);  // subject
  std::memcpy(&b[144], "05 Mar 00  07:08:09", 19);  // dateTime, NUL at 163
  // Low byte first. The two bytes differ, so a decoder that swapped them would give 0x0102 instead
  // of 0x0201 and fail.
  b[164] = 0x01; b[165] = 0x02;  // timesRead 0x0201
  b[166] = 0xC8; b[167] = 0x01;  // destNode 456
  b[168] = 0x03; b[169] = 0x00;  // origNode 3
  b[170] = 0x04; b[171] = 0x05;  // cost 0x0504
  b[172] = 0x7B; b[173] = 0x00;  // origNet 123
  // 0x9C40 is above 32767, so reading the field as a signed 16-bit number would give a negative
  // value and fail.
  b[174] = 0x40; b[175] = 0x9C;  // destNet 40000
  // Eight different bytes, 0xF0 to 0xF7. The decode test looks at the first and last; the round
  // trip compares them all.
  for (int i = 0; i < 8; i++) b[176 + i] = static_cast<uint8_t>(0xF0 + i);  // fill
  b[184] = 0x06; b[185] = 0x07;  // replyTo 0x0706
  b[186] = 0x01; b[187] = 0x0C;  // attribute 0x0C01: private, 0x0400, file request
  b[188] = 0x08; b[189] = 0x09;  // nextReply 0x0908
  return b;
}

TEST(MsgHeaderTest, DecodesEveryFieldAtItsOffset) {
  std::vector<uint8_t> raw = GoldenHeader();
  MsgHeader h;
  h.DecodeFrom(raw.data());
  EXPECT_STREQ(reinterpret_cast<const char*>(h.fromUserName), "Alice");
  EXPECT_STREQ(reinterpret_cast<const char*>(h.toUserName), "Bob");
  EXPECT_STREQ(reinterpret_cast<const char*>(h.subject), "Subject line");
  EXPECT_STREQ(reinterpret_cast<const char*>(h.dateTime), "05 Mar 00  07:08:09");
  EXPECT_EQ(h.timesRead, 0x0201);
  EXPECT_EQ(h.destNode, 456);
  EXPECT_EQ(h.origNode, 3);
  EXPECT_EQ(h.cost, 0x0504);
  EXPECT_EQ(h.origNet, 123);
  EXPECT_EQ(h.destNet, 40000);
  EXPECT_EQ(h.fill[0], 0xF0);
  EXPECT_EQ(h.fill[7], 0xF7);
  EXPECT_EQ(h.replyTo, 0x0706);
  EXPECT_EQ(h.attribute, 0x0C01);
  EXPECT_EQ(h.nextReply, 0x0908);
}

TEST(MsgHeaderTest, EncodeGivesBackTheSameBytes) {
  std::vector<uint8_t> raw = GoldenHeader();
  MsgHeader h;
  h.DecodeFrom(raw.data());
  // The buffer starts as 0xAA so that a byte EncodeTo leaves out shows up as a difference.
  // Starting from zeros would hide a gap wherever the image itself holds 0.
  std::vector<uint8_t> out(MsgHeaderSize, 0xAA);
  h.EncodeTo(out.data());
  EXPECT_EQ(out, raw);
}

TEST(MsgHeaderTest, ClearedHeaderIsAllZero) {
  MsgHeader h;
  std::vector<uint8_t> raw = GoldenHeader();
  // Fills the header first; a new MsgHeader is zero already, and Clear would have nothing to
  // prove.
  h.DecodeFrom(raw.data());
  h.Clear();
  std::vector<uint8_t> out(MsgHeaderSize, 0xAA);
  h.EncodeTo(out.data());
  EXPECT_EQ(out, std::vector<uint8_t>(MsgHeaderSize, 0));
}

// --- date text ------------------------------------------------------------

struct DateReadCase {
  // The numbers follow in the order year, month, day, unlike the day-first text, so take care when
  // adding a row.
  const char* text;
  int year, month, day, hour, minute, second;
};

class MsgDateReadTest : public ::testing::TestWithParam<DateReadCase> {};

TEST_P(MsgDateReadTest, Reads) {
  const DateReadCase& c = GetParam();
  DateTimeRec dt;
  // A value other than 0 beforehand shows that ParseMsgDate sets the field itself and does not
  // leave it as it was.
  dt.hundredths = 77;
  ParseMsgDate(c.text, dt);
  EXPECT_EQ(dt.year, c.year);
  EXPECT_EQ(dt.month, c.month);
  EXPECT_EQ(dt.day, c.day);
  EXPECT_EQ(dt.hour, c.hour);
  EXPECT_EQ(dt.minute, c.minute);
  EXPECT_EQ(dt.second, c.second);
  EXPECT_EQ(dt.hundredths, 0);
}

// The rows cover each form and then texts that fail in part or as a whole. "31 dec 99" shows that
// the month name is matched whatever its case. The day in "Sun  5 Mar" is padded with a blank,
// which must not count as an empty word. For "05-03-1986" the whole year word goes through
// TwoDigitsToYear, and the expected 3886 is 1986 plus 1900. "05 Mrz 00" gives month 0 while its
// day, year and time are still read.
INSTANTIATE_TEST_SUITE_P(
    Forms, MsgDateReadTest,
    ::testing::Values(
        // DD Mon YY  HH:MM:SS, the form this program writes
        DateReadCase{"05 Mar 00  07:08:09", 2000, 3, 5, 7, 8, 9},
        DateReadCase{"31 dec 99  23:59:58", 1999, 12, 31, 23, 59, 58},
        // DD Mon YY HH:MM:SS
        DateReadCase{"05 Mar 99 07:08:09", 1999, 3, 5, 7, 8, 9},
        // Www DD Mon YY HH:MM, no seconds
        DateReadCase{"Sun  5 Mar 00 07:08", 2000, 3, 5, 7, 8, 0},
        DateReadCase{"Mon 15 Jan 71 23:01", 1971, 1, 15, 23, 1, 0},
        // DD-MM-YY HH:MM:SS
        DateReadCase{"05-03-00 07:08:09", 2000, 3, 5, 7, 8, 9},
        DateReadCase{"05-03-1986 07:08:09", 3886, 3, 5, 7, 8, 9},
        // no form: everything 0, the year through TwoDigitsToYear
        DateReadCase{"", 2000, 0, 0, 0, 0, 0},
        DateReadCase{"garbage", 2000, 0, 0, 0, 0, 0},
        // character 11 lies past the end: neither blank nor non-blank
        DateReadCase{"05 Mar 99", 2000, 0, 0, 0, 0, 0},
        // a malformed word inside a known form is 0, the rest reads
        DateReadCase{"xx Mar 00  07:08:09", 2000, 3, 0, 7, 8, 9},
        DateReadCase{"05 Mrz 00  07:08:09", 2000, 0, 5, 7, 8, 9}));

struct DateWriteCase {
  int year, month, day, hour, minute, second;
  const char* text;
};

class MsgDateWriteTest : public ::testing::TestWithParam<DateWriteCase> {};

TEST_P(MsgDateWriteTest, Writes) {
  const DateWriteCase& c = GetParam();
  DateTimeRec dt;
  // The table holds plain int so that rows need no casts; the fields of the record are 16 bits
  // wide, hence the narrowing here.
  dt.year = static_cast<uint16_t>(c.year);
  dt.month = static_cast<uint16_t>(c.month);
  dt.day = static_cast<uint16_t>(c.day);
  dt.hour = static_cast<uint16_t>(c.hour);
  dt.minute = static_cast<uint16_t>(c.minute);
  dt.second = static_cast<uint16_t>(c.second);
  // FormatMsgDate returns a std::string, so this compares the characters with c.text and not two
  // pointers.
  EXPECT_EQ(FormatMsgDate(dt), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Fts, MsgDateWriteTest,
    ::testing::Values(DateWriteCase{1999, 12, 31, 23, 59, 58, "31 Dec 99  23:59:58"},
                      DateWriteCase{2005, 1, 2, 3, 4, 5, "02 Jan 05  03:04:05"},
                      DateWriteCase{2000, 3, 5, 7, 8, 9, "05 Mar 00  07:08:09"},
                      DateWriteCase{2000, 13, 5, 7, 8, 9, "05 ??? 00  07:08:09"},
                      DateWriteCase{2000, 0, 5, 7, 8, 9, "05 ??? 00  07:08:09"},
                      // 100 and more keep the first two digits
                      DateWriteCase{2100, 1, 1, 123, 0, 0, "01 Jan 10  12:00:00"}));

// --- attribute word -------------------------------------------------------

struct AttrCase {
  int32_t generic;
  uint16_t stored;
};

class MsgAttrTest : public ::testing::TestWithParam<AttrCase> {};

TEST_P(MsgAttrTest, MapsOneBit) { EXPECT_EQ(MsgAttributeBit(GetParam().generic), GetParam().stored); }

// The first sixteen rows use each bit of the stored word once, from 0x0001 to 0x8000. The others
// must give 0. Private and crash together do not give 0x0003, since the lookup takes one generic
// value at a time; a caller with several bits set has to ask for each of them and combine the
// results.
INSTANTIATE_TEST_SUITE_P(
    Fts, MsgAttrTest,
    ::testing::Values(AttrCase{MsgAttrPrivate, 0x0001}, AttrCase{MsgAttrCrash, 0x0002},
                      AttrCase{MsgAttrReceived, 0x0004}, AttrCase{MsgAttrSent, 0x0008},
                      AttrCase{MsgAttrFileAttached, 0x0010}, AttrCase{MsgAttrInTransit, 0x0020},
                      AttrCase{MsgAttrOrphan, 0x0040}, AttrCase{MsgAttrKillSent, 0x0080},
                      AttrCase{MsgAttrLocal, 0x0100}, AttrCase{MsgAttrHold, 0x0200},
                      AttrCase{MsgAttrDirect, 0x0400}, AttrCase{MsgAttrFileRequest, 0x0800},
                      AttrCase{MsgAttrReturnReceiptRequest, 0x1000},
                      AttrCase{MsgAttrIsReturnReceipt, 0x2000},
                      AttrCase{MsgAttrAuditRequest, 0x4000},
                      AttrCase{MsgAttrFileUpdateRequest, 0x8000},
                      // no *.MSG bit
                      AttrCase{MsgAttrScanned, 0}, AttrCase{MsgAttrImmediate, 0},
                      AttrCase{MsgAttrLocked, 0}, AttrCase{0, 0},
                      AttrCase{MsgAttrPrivate | MsgAttrCrash, 0}, AttrCase{0x80000, 0}));

}  // namespace
