/*
 * Checks the packet code at byte level: the header layout, the packed form of one netmail, and the
 * life of a packet file on disk. The expected bytes are written out by hand, so a mistake made
 * alike in encoding and decoding still shows. The file test runs in order, each step using what
 * the one before left: create and append, reopen and append, then damage the bytes and try to open
 * them.
 */
#include "ftn/packet.h"

#include <gtest/gtest.h>

#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

// Googletest builds a new fixture for each test, so every test gets its own temporary directory.
class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override { InitPlatform(); }
  TempDir dir;
};

// The bytes of a type 2+ header, field by field as FSC-0048 places them.
TEST_F(PacketTest, HeaderBytesAreWhereTheStandardPutsThem) {
  PacketHeader h;
  h.orig = Addr(2, 5020, 999, 3);  // from a point: origNet 0xFFFF, auxNet the boss's net
  h.dest = Addr(2, 5020, 40000);   // a node number above 32767
  h.year = 2027, h.month = 1, h.day = 4, h.hour = 15, h.minute = 50, h.second = 7;
  h.password = "SECRET12X";  // cut to 8 bytes
  h.revisionMajor = 1, h.revisionMinor = 5;
  uint8_t b[PacketHeaderSize];
  h.EncodeTo(b);
  const uint8_t want[PacketHeaderSize] = {
      0xE7, 0x03, 0x40, 0x9C, 0xEB, 0x07, 0x00, 0x00, 0x04, 0x00, 0x0F, 0x00, 0x32, 0x00,  // node, node, date
      0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x9C, 0x13,                          // sec, baud, type, nets
      0xFE, 0x01, 'S', 'E', 'C', 'R', 'E', 'T', '1', '2',                                  // product, password
      0x02, 0x00, 0x02, 0x00, 0x9C, 0x13, 0x00, 0x01, 0x00, 0x05, 0x01, 0x00,              // qzones, aux, cw
      0x02, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};            // zones, points
  for (int i = 0; i < PacketHeaderSize; ++i) EXPECT_EQ(b[i], want[i]) << "byte " << i;
  PacketHeader back;
  ASSERT_TRUE(back.DecodeFrom(b));
  EXPECT_TRUE(back.IsType2Plus());
  // Holds only if decoding took the net from auxNet, since the stored origNet is 0xFFFF.
  EXPECT_EQ(CompareAddress(back.orig, h.orig), 0);
  EXPECT_EQ(back.dest.node, h.dest.node);
  EXPECT_EQ(back.password, "SECRET12");
  EXPECT_EQ(back.month, 1);
}

TEST_F(PacketTest, PackedMessageKeepsKludgesAddsIntlAndEndsWithOurVia) {
  PacketMessage m;
  m.orig = Addr(2, 5020, 1, 7);
  m.dest = Addr(1, 234, 56);
  m.from = "A name longer than thirty-five characters!";
  m.to = "Bob";
  m.subject = "Hi";
  m.dateText = "04 Jan 27  15:50:07";
  m.attribute = FtsPrivate | FtsKillSent | FtsLocal | FtsCrash | FtsFileAttached;
  // The explicit length 50 keeps the two closing NULs, where a plain literal would stop at the
  // first. "\x01" and "FMPT" are separate literals because F is a hex digit and would join the
  // escape.
  m.text = std::string("\x01MSGID: 2:5020/1.7 12345678\r\x01" "FMPT 7\rHello\r\nWorld\0\0", 50);
  DateTimeRec utc;
  utc.year = 2027, utc.month = 1, utc.day = 4, utc.hour = 3, utc.minute = 4, utc.second = 5;
  const std::string via = ViaLine(Addr(2, 5020, 999), utc, "Zorvel 1.05");
  // Month, day and time parts below 10 get a leading zero: 3, 4 and 5 become 030405.
  EXPECT_EQ(via, "\x01Via 2:5020/999 @20270104.030405.UTC Zorvel 1.05");
  std::string out;
  PackMessage(m, via, out);
  ASSERT_GT(out.size(), static_cast<std::size_t>(PackedMessageHeaderSize + PackedDateSize));
  PackedMessageHeader h;
  h.DecodeFrom(reinterpret_cast<const uint8_t*>(out.data()));
  EXPECT_EQ(h.messageType, 2);
  EXPECT_EQ(h.origNet, 5020);
  EXPECT_EQ(h.origNode, 1);
  EXPECT_EQ(h.destNet, 234);
  EXPECT_EQ(h.destNode, 56);
  EXPECT_EQ(h.attribute, FtsPrivate | FtsCrash | FtsFileAttached);  // the local-state bits cleared
  const std::string rest = out.substr(PackedMessageHeaderSize);
  EXPECT_EQ(rest.substr(0, PackedDateSize), std::string("04 Jan 27  15:50:07\0", 20));
  const std::string names = rest.substr(PackedDateSize);
  // The length 43 is "Bob" with its NUL (4), the from-name cut to 35 bytes plus NUL (36), and "Hi"
  // with its NUL (3). INTL is added in front as the text lacks it, FMPT is not doubled, and there
  // is no TOPT because the destination is no point. The text did not end in CR, so one is put
  // before the Via line.
  EXPECT_EQ(names, std::string("Bob\0A name longer than thirty-five char\0Hi\0", 43) +
                       "\x01INTL 1:234/56 2:5020/1\r\x01MSGID: 2:5020/1.7 12345678\r\x01" "FMPT 7\rHello\rWorld\r" + via +
                       "\r" + std::string(1, '\0'));
}

TEST_F(PacketTest, AppendWritesOverTheEndAndRefusesWhatIsNoPacket) {
  const std::string name = dir.File("0139000a.out");
  PacketHeader header;
  header.orig = Addr(2, 5020, 999);
  header.dest = Addr(2, 5020, 10);
  {
    PacketFile packet;
    ASSERT_TRUE(packet.Open(name, header));
    EXPECT_TRUE(packet.Created());
    // Append does not look into the bytes, so short markers can stand for messages.
    ASSERT_TRUE(packet.Append("AB"));
    ASSERT_TRUE(packet.Close());
  }
  {
    PacketFile packet;
    PacketHeader other = header;
    other.password = "NOTUSED";
    ASSERT_TRUE(packet.Open(name, other));  // an existing packet keeps its header
    EXPECT_FALSE(packet.Created());
    ASSERT_TRUE(packet.Append("CDE"));
    ASSERT_TRUE(packet.Close());
  }
  const Bytes bytes = ReadFileBytes(name);
  // The first session leaves 58 + 2 + 2 = 62 bytes. The second starts writing at 60, over the old
  // end, and leaves 58 + 5 + 2 = 65.
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(PacketHeaderSize + 5 + 2));
  EXPECT_EQ(std::string(bytes.begin() + PacketHeaderSize, bytes.end()), std::string("ABCDE\0\0", 7));
  // Offset 26 is the first password byte; "NOTUSED" would have put an N here.
  EXPECT_EQ(bytes[26], 0);  // no password in the first header

  // A file cut short, or one that does not end as a packet does, is left alone.
  for (const Bytes& damaged : {Bytes(bytes.begin(), bytes.end() - 1), Bytes(10, 0)}) {
    // The first case loses its last byte and so ends in "E" and one NUL; the second, at 10 bytes,
    // is shorter than the 60 of an empty packet.
    WriteFileBytes(name, damaged);
    PacketFile packet;
    EXPECT_FALSE(packet.Open(name, header));
    EXPECT_EQ(packet.status, PacketStatusDamaged);
    // Closes the file before it is read back, and shows that closing after a refused Open adds
    // nothing to it.
    packet.Close();
    EXPECT_EQ(ReadFileBytes(name), damaged);
  }
}

}  // namespace
