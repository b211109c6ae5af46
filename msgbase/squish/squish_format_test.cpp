// The stored Squish records against bytes written by hand from their
// layouts, the index hash, the date words and the control information.

#include "msgbase/squish/squish_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_test_support.h"
#include "support/platform/platform.h"

namespace {

using namespace squish_test;

TEST(SquishFormat, NewBaseHeaderBytes) {
  // The 0xEE fill exposes any byte that EncodeTo leaves unwritten, which a zero fill could hide.
  Bytes out(256, 0xEE);
  SquishBaseHeader::NewBase().EncodeTo(out.data());
  EXPECT_EQ(out, NewBaseGolden());
}

TEST(SquishFormat, BaseHeaderKeepsUnknownBytes) {
  Bytes in(256);
  // As 7 is odd, the 256 values all differ, so a field that is dropped, swapped or shifted shows
  // in the comparison.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + 3);
  SquishBaseHeader h;
  h.DecodeFrom(in.data());
  EXPECT_EQ(h.msgCount, static_cast<int32_t>(Get32(in, 4)));
  EXPECT_EQ(h.endOffset, static_cast<int32_t>(Get32(in, 120)));
  EXPECT_EQ(h.frameHeaderLength, Get16(in, 130));
  Bytes out(256, 0);
  h.EncodeTo(out.data());
  EXPECT_EQ(out, in);
}

TEST(SquishFormat, FrameHeaderBytes) {
  // A frame of 245 bytes after the frame at 256, given up (free).
  Bytes golden = {0x53, 0x44, 0xAE, 0xAF,  // signature
                  0x00, 0x00, 0x00, 0x00,  // nextFrame
                  0x00, 0x01, 0x00, 0x00,  // prevFrame 256
                  0xF5, 0x00, 0x00, 0x00,  // frameLength 245
                  0xF5, 0x00, 0x00, 0x00,  // msgLength 245
                  0x01, 0x00, 0x00, 0x00,  // controlLength 1
                  0x01, 0x00,              // frameType free
                  0x00, 0x00};
  SquishFrameHeader h;
  h.DecodeFrom(golden.data());
  EXPECT_EQ(h.signature, SquishFrameSignature);
  EXPECT_EQ(h.prevFrame, 256);
  EXPECT_EQ(h.frameLength, 245);
  EXPECT_EQ(h.controlLength, 1);
  EXPECT_EQ(h.frameType, SquishFrameFree);
  Bytes out(SquishFrameHeaderSize, 0xEE);
  h.EncodeTo(out.data());
  EXPECT_EQ(out, golden);
}

TEST(SquishFormat, MsgHeaderAndIndexRecordBytes) {
  Bytes golden(238, 0);
  // The attributes combine SquishAttrNewMsg, SquishAttrLocal and SquishAttrPrivate.
  Put32(golden, 0, 0x00020101);
  PutText(golden, 4, "Tester");
  PutText(golden, 40, "Sysop");
  PutText(golden, 76, "Hi");
  Put16(golden, 148, 2);
  Put16(golden, 150, 5020);
  Put16(golden, 152, 1);
  Put16(golden, 154, 0);
  Put16(golden, 156, 2);
  Put16(golden, 158, 5020);
  Put16(golden, 160, 2);
  Put16(golden, 162, 7);
  PutText(golden, 164, "\x21\x28\x5C\x64");  // 2000-01-01 12:34:56, date word first
  Put32(golden, 168, 0x12345678);
  golden[200] = 0x99;                     // never read, carried as read
  Put32(golden, 214, 42);
  PutText(golden, 218, "01 Jan 00  12:34:56");

  SquishMsgHeader h;
  h.DecodeFrom(golden.data());
  EXPECT_EQ(h.attributes, 0x00020101u);
  EXPECT_EQ(h.destAddress.node, 2);
  EXPECT_EQ(h.destAddress.point, 7);
  EXPECT_EQ(h.msgId, 42u);
  Bytes out(238, 0xEE);
  h.EncodeTo(out.data());
  EXPECT_EQ(out, golden);

  // Offset 0x211 is 529, where a frame would start after one at 256 with a 28-byte header and 245
  // bytes of data; the hash is that of "Sysop".
  Bytes index = {0x11, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x60, 0x0A, 0x7B, 0x00};
  SquishIndexRecord r;
  r.DecodeFrom(index.data());
  EXPECT_EQ(r.frameOffset, 529);
  EXPECT_EQ(r.msgId, 2u);
  EXPECT_EQ(r.toHash, 0x7B0A60u);
  Bytes rout(12, 0xEE);
  r.EncodeTo(rout.data());
  EXPECT_EQ(rout, index);
}

// The three spellings of "Sysop" must agree because letters are folded first. The last name sets
// the top bits from its seventh letter on and ends at 0x9ABEFEFA, from which the final mask clears
// bit 31.
TEST(SquishFormat, Hash) {
  struct Case {
    const char* name;
    uint32_t hash;
  } cases[] = {
      {"abc", 0x6783},
      {"All", 0x682C},
      {"Sysop", 0x7B0A60},
      {"SYSOP", 0x7B0A60},
      {"sysop", 0x7B0A60},
      {"", 0},
      // Long enough for the top bits to fold back (worked out from the definition).
      {"abcdefghij", 0x1ABEFEFA},
  };
  for (const Case& c : cases) EXPECT_EQ(SquishHash(c.name), c.hash) << c.name;
}

TEST(SquishFormat, DateWordsAndText) {
  DateTimeRec dt;
  dt.year = 2000;
  dt.month = 1;
  dt.day = 1;
  dt.hour = 12;
  dt.minute = 34;
  dt.second = 56;
  uint32_t stored = SquishDateFromDateTime(dt);
  Bytes b;
  Put32(b, 0, stored);
  // Date word 0x2821 is 2000-01-01 and time word 0x645C is 12:34:56; each is stored low byte
  // first.
  EXPECT_EQ(b, (Bytes{0x21, 0x28, 0x5C, 0x64}));
  EXPECT_EQ(SquishDateText(dt), "01 Jan 00  12:34:56");

  DateTimeRec back;
  // A DOS stamp has no hundredths, so the 77 must survive the conversion.
  back.hundredths = 77;
  SquishDateToDateTime(stored, back);
  EXPECT_EQ(back.year, 2000);
  EXPECT_EQ(back.month, 1);
  EXPECT_EQ(back.day, 1);
  EXPECT_EQ(back.hour, 12);
  // DOS time counts seconds in steps of two, so only an even value such as 56 comes back
  // unchanged.
  EXPECT_EQ(back.minute, 34);
  EXPECT_EQ(back.second, 56);
  EXPECT_EQ(back.hundredths, 77);

  // One-digit hours, minutes, seconds and years must be padded with a zero. The odd second is fine
  // here because the text is made from the record, not from a DOS stamp.
  dt.year = 2009;
  dt.month = 12;
  dt.day = 31;
  dt.hour = 7;
  dt.minute = 5;
  dt.second = 9;
  EXPECT_EQ(SquishDateText(dt), "31 Dec 09  07:05:09");
}

class ControlConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    base = new SquishBase();
    base->CreateMsg();  // a text buffer without a base
  }
  void TearDown() override { base->Done(); }
  // Replaces the whole text: the buffer is emptied from offset 0 first, so nothing of an earlier
  // case remains, and an empty string leaves it empty.
  void SetText(const std::string& s) {
    TextBuffer* t = base->GetTextBuffer();
    t->Seek(0);
    t->Truncate();
    for (std::size_t done = 0; done < s.size();) {
      // Write takes a 16-bit length, and the texts below can exceed it; one of 70008 bytes goes
      // out as 60000 and 10008.
      uint16_t piece = static_cast<uint16_t>(std::min<std::size_t>(s.size() - done, 60000));
      t->Write(s.data() + done, piece);
      done += piece;
    }
  }
  SquishBase* base = nullptr;
};

// The strings are built with explicit lengths because a zero byte would otherwise end them. The
// cases cover a block holding only its zero, bytes before the first 0x01, and a zero inside a
// piece, which is dropped so that P and Q join.
TEST_F(ControlConversion, ControlToText) {
  struct Case {
    std::string control;
    std::string text;
  } cases[] = {
      {std::string("\x01" "A\x01" "B\0", 5), "\x01" "A\r\x01" "B\r"},
      {std::string("\0", 1), "\r"},
      {"", ""},
      {std::string("XY\x01Z\0", 5), "XY\r\x01Z\r"},
      {std::string("\x01P\0Q\x01R\0", 7), "\x01PQ\r\x01R\r"},
  };
  for (const Case& c : cases) {
    // ControlToText writes at the current position and clears nothing, so each case starts from an
    // empty buffer.
    SetText("");
    ControlToText(reinterpret_cast<const uint8_t*>(c.control.data()), static_cast<int32_t>(c.control.size()),
                  *base->GetTextBuffer());
    TextBuffer* t = base->GetTextBuffer();
    std::string out(static_cast<std::size_t>(t->GetSize()), '\0');
    // Writing left the position at the end of the text; reading has to start from 0.
    t->Seek(0);
    t->Read(out.data(), static_cast<uint16_t>(out.size()));
    EXPECT_EQ(out, c.text) << "control of " << c.control.size() << " bytes";
  }
}

// In the second kludge case both lines are kludges, so bodyStart is the text size, 5 + 4 = 9. An
// LF after the CR belongs to the line end, which gives 4, while a second CR is an empty line that
// starts the body at 3. A kludge after a plain line stays in the body.
TEST_F(ControlConversion, TextToControl) {
  struct Case {
    std::string text;
    std::string control;
    int32_t bodyStart;
  } cases[] = {
      {"", std::string("\0", 1), 0},
      {"Hello", std::string("\0", 1), 0},
      {"\x01" "AAA\r\x01" "BB\r", std::string("\x01" "AAA\x01" "BB\0", 8), 9},
      {"\x01" "A\r\nbody\r", std::string("\x01" "A\0", 3), 4},
      {"\x01" "A\rplain\r\x01" "B\r", std::string("\x01" "A\0", 3), 3},
      {"\x01" "A\r\rbody", std::string("\x01" "A\0", 3), 3},
      {"\x01" "A", std::string("\x01" "A\0", 3), 2},
  };
  for (const Case& c : cases) {
    SetText(c.text);
    std::vector<uint8_t> control;
    // No case expects -1, so a call that fails to set the offset is noticed.
    int32_t bodyStart = -1;
    TextToControl(*base, control, bodyStart);
    EXPECT_EQ(std::string(control.begin(), control.end()), c.control) << c.text;
    EXPECT_EQ(bodyStart, c.bodyStart) << c.text;
  }
}

TEST_F(ControlConversion, KludgesThatCannotBeReadBackStayInTheBody) {
  std::vector<uint8_t> control;
  int32_t bodyStart = 0;
  // The length counts the 0x01 but not the CR, so a kludge takes length + 1 bytes of text.
  auto kludge = [](std::size_t length) { return "\x01" + std::string(length - 1, 'k') + "\r"; };

  // A line longer than 16384 bytes goes into the control information whole.
  SetText(kludge(16385) + "body");
  TextToControl(*base, control, bodyStart);
  // Both numbers are 16386 for different reasons: the block is 16385 bytes and its zero, the
  // offset is 16385 bytes and the CR.
  EXPECT_EQ(control.size(), 16386u);
  EXPECT_EQ(bodyStart, 16386);
  // A line longer than a text line can be read stays in the text.
  SetText("\x01" "A\r" + kludge(70000) + "body");
  TextToControl(*base, control, bodyStart);
  EXPECT_EQ(control.size(), 3u);
  EXPECT_EQ(bodyStart, 3);

  // controlLength + 1 may reach 65520: 65518 kludge bytes, not 65519; the
  // line that would pass the limit begins the body, with what follows.
  std::string four = kludge(16000) + kludge(16000) + kludge(16000) + kludge(16000);
  SetText(four + kludge(1518) + "body");
  TextToControl(*base, control, bodyStart);
  // 64000 + 1518 kludge bytes and the zero make 65519, and one more reaches the limit of 65520
  // exactly.
  EXPECT_EQ(control.size(), 65519u);
  EXPECT_EQ(bodyStart, 4 * 16001 + 1519);
  SetText(four + kludge(1519) + kludge(5) + "body");
  TextToControl(*base, control, bodyStart);
  // The line of 1519 bytes is refused, leaving 64000 bytes and the zero. The 5-byte kludge after
  // it would still fit, but gathering stops at the first refused line so that the order of the
  // text is kept.
  EXPECT_EQ(control.size(), 64001u);
  EXPECT_EQ(bodyStart, 4 * 16001);
}

}  // namespace
