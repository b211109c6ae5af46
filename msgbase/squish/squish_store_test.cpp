// Storing, reading and deleting Squish messages: the frames and chains of
// a new base byte for byte, the control information, damaged
// bases, and the refusals that keep a message from being lost.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include "msgbase/squish/squish_base.h"
#include "msgbase/squish/squish_test_support.h"

namespace {

using namespace squish_test;

// The frame of a message with no kludge lines, to Sysop from Tester,
// subject Test, written 2000-01-01 12:34:56, text Hello, unique id `id`.
Bytes HelloFrame(uint32_t id, uint32_t next, uint32_t prev) {
  Bytes f(28 + 245, 0);
  Put32(f, 0, 0xAFAE4453);
  Put32(f, 4, next);
  Put32(f, 8, prev);
  Put32(f, 12, 245);  // frameLength
  Put32(f, 16, 245);  // msgLength: 238 + 1 + 5 + 1
  Put32(f, 20, 1);    // controlLength
  const std::size_t h = 28;
  Put32(f, h + 0, 0x00020000);
  PutText(f, h + 4, "Tester");
  PutText(f, h + 40, "Sysop");
  PutText(f, h + 76, "Test");
  PutText(f, h + 164, "\x21\x28\x5C\x64");
  Put32(f, h + 214, id);
  PutText(f, h + 218, "01 Jan 00  12:34:56");
  // control information: the zero byte at 28 + 238; the text; its zero.
  PutText(f, 28 + 239, "Hello");
  return f;
}

Bytes IndexRecord(uint32_t offset, uint32_t id, uint32_t hash) {
  Bytes r;
  Put32(r, 0, offset);
  Put32(r, 4, id);
  Put32(r, 8, hash);
  return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class SquishStore : public SquishFixture {
 protected:
  bool AddHello() {
    base->CreateMsg();
    base->SetFrom("Tester");
    base->SetTo("Sysop");
    base->SetSubj("Test");
    DateTimeRec dt;
    dt.year = 2000;
    dt.month = 1;
    dt.day = 1;
    dt.hour = 12;
    dt.minute = 34;
    dt.second = 56;
    base->SetDate(dt);
    base->GetTextBuffer()->Write("Hello", 5);
    bool ok = base->WriteMsg();
    base->CloseMsg();
    return ok;
  }
  bool OpenNumber(int32_t n) {
    base->SeekMsg(n);
    return base->GetMsgNum() == n && base->OpenMsg();
  }
  bool Kill(int32_t n) {
    if (!OpenNumber(n)) return false;
    base->CloseMsg();
    return base->KillMsg();
  }
  std::string Check() {
    CloseBase();
    std::string e = CheckSquishFiles(ReadFileBytes(Sqd()), ReadFileBytes(Sqi()));
    EXPECT_TRUE(base->OpenMsgBase(path));
    return e;
  }
};

TEST_F(SquishStore, FirstMessageOfANewBase) {
  ASSERT_TRUE(AddHello());
  EXPECT_EQ(base->NumberOfMsgs(), 1);
  EXPECT_EQ(base->GetMsgNum(), 1);
  Bytes header = NewBaseGolden();
  Put32(header, HdrMsgCount, 1);
  Put32(header, HdrHighMsg, 1);
  Put32(header, HdrNextMsgId, 2);
  Put32(header, HdrFirstFrame, 256);
  Put32(header, HdrLastFrame, 256);
  Put32(header, HdrEndOffset, 529);
  Bytes expected = Concat({header, HelloFrame(1, 0, 0)});
  EXPECT_EQ(ReadFileBytes(Sqd()), expected);  // WriteMsg wrote the header
  EXPECT_EQ(ReadFileBytes(Sqi()), IndexRecord(256, 1, 0x7B0A60));
  CloseBase();
  EXPECT_EQ(ReadFileBytes(Sqd()), expected);
}

TEST_F(SquishStore, SecondMessageIsAppended) {
  ASSERT_TRUE(AddHello());
  ASSERT_TRUE(AddHello());
  CloseBase();
  Bytes header = NewBaseGolden();
  Put32(header, HdrMsgCount, 2);
  Put32(header, HdrHighMsg, 2);
  Put32(header, HdrNextMsgId, 3);
  Put32(header, HdrFirstFrame, 256);
  Put32(header, HdrLastFrame, 529);
  Put32(header, HdrEndOffset, 802);
  EXPECT_EQ(ReadFileBytes(Sqd()), Concat({header, HelloFrame(1, 529, 0), HelloFrame(2, 0, 256)}));
  EXPECT_EQ(ReadFileBytes(Sqi()), Concat({IndexRecord(256, 1, 0x7B0A60), IndexRecord(529, 2, 0x7B0A60)}));
}

TEST_F(SquishStore, DeletingTheFirstOfTwo) {
  ASSERT_TRUE(AddHello());
  ASSERT_TRUE(AddHello());
  ASSERT_TRUE(Kill(1));
  EXPECT_EQ(base->GetMsgNum(), 0);
  EXPECT_EQ(base->NumberOfMsgs(), 1);
  CloseBase();
  Bytes header = NewBaseGolden();
  Put32(header, HdrMsgCount, 1);
  Put32(header, HdrHighMsg, 1);
  Put32(header, HdrNextMsgId, 3);
  Put32(header, HdrFirstFrame, 529);
  Put32(header, HdrLastFrame, 529);
  Put32(header, HdrFirstFree, 256);
  Put32(header, HdrLastFree, 256);
  Put32(header, HdrEndOffset, 802);
  Bytes freed = HelloFrame(1, 0, 0);
  Put16(freed, FrType, 1);  // only the header changes
  EXPECT_EQ(ReadFileBytes(Sqd()), Concat({header, freed, HelloFrame(2, 0, 0)}));
  EXPECT_EQ(ReadFileBytes(Sqi()), IndexRecord(529, 2, 0x7B0A60));
}

TEST_F(SquishStore, FreedFrameIsReusedWhole) {
  ASSERT_TRUE(AddHello());
  ASSERT_TRUE(AddHello());
  ASSERT_TRUE(Kill(1));
  // "Hi" needs 242 bytes; the free frame of 245 is taken whole.
  ASSERT_TRUE(AddMessage("All", "Hi"));
  EXPECT_EQ(base->NumberOfMsgs(), 2);
  CloseBase();
  Bytes d = ReadFileBytes(Sqd());
  ASSERT_EQ(d.size(), 802u);  // nothing appended
  EXPECT_EQ(Get32(d, HdrFirstFree), 0u);
  EXPECT_EQ(Get32(d, HdrLastFree), 0u);
  EXPECT_EQ(Get32(d, HdrFirstFrame), 529u);
  EXPECT_EQ(Get32(d, HdrLastFrame), 256u);
  EXPECT_EQ(Get32(d, HdrEndOffset), 802u);
  EXPECT_EQ(Get32(d, 529 + FrNext), 256u);
  EXPECT_EQ(Get32(d, 256 + FrPrev), 529u);
  EXPECT_EQ(Get32(d, 256 + FrNext), 0u);
  EXPECT_EQ(Get32(d, 256 + FrFrameLength), 245u);
  EXPECT_EQ(Get32(d, 256 + FrMsgLength), 242u);
  EXPECT_EQ(Get16(d, 256 + FrType), 0u);
  EXPECT_EQ(ReadFileBytes(Sqi()), Concat({IndexRecord(529, 2, 0x7B0A60), IndexRecord(256, 3, 0x682C)}));

  // Free the frame again; a longer message does not fit it and is appended.
  ASSERT_TRUE(base->OpenMsgBase(path));
  ASSERT_TRUE(Kill(2));
  ASSERT_TRUE(AddMessage("All", "A text longer than five bytes"));
  CloseBase();
  d = ReadFileBytes(Sqd());
  EXPECT_EQ(Get32(d, HdrFirstFree), 256u);
  EXPECT_EQ(Get32(d, HdrLastFrame), 802u);
  EXPECT_EQ(Get32(d, HdrEndOffset), 802u + 28 + 238 + 1 + 29 + 1);
  EXPECT_EQ(d.size(), Get32(d, HdrEndOffset));
  EXPECT_EQ(CheckSquishFiles(d, ReadFileBytes(Sqi())), "");
}

TEST_F(SquishStore, ReadBackFieldsAndText) {
  ASSERT_TRUE(AddHello());
  ASSERT_TRUE(AddMessage("All", "\x01" "MSGID: 2:5020/1 12345678\r\x01PID: x\r\nBody line\r\x01Via y\r", "Me"));
  ASSERT_TRUE(AddMessage("Sysop", "\x01" "A\r\x01" "B\r"));
  Reopen();
  ASSERT_TRUE(OpenNumber(1));
  EXPECT_EQ(base->GetFrom(), "Tester");
  EXPECT_EQ(base->GetTo(), "Sysop");
  EXPECT_EQ(base->GetSubj(), "Test");
  DateTimeRec dt;
  base->GetDate(dt);
  EXPECT_EQ(dt.year, 2000);
  EXPECT_EQ(dt.minute, 34);
  EXPECT_EQ(base->GetTextBuffer()->GetPos(), 0);
  // The empty control information reads back as one empty line.
  EXPECT_EQ(ReadText(), "\rHello");

  ASSERT_TRUE(OpenNumber(2));
  EXPECT_EQ(base->GetFrom(), "Me");
  EXPECT_EQ(ReadText(), "\x01" "MSGID: 2:5020/1 12345678\r\x01PID: x\rBody line\r\x01Via y\r");
  EXPECT_EQ(base->frameHeader.controlLength, 33);

  ASSERT_TRUE(OpenNumber(3));
  EXPECT_EQ(ReadText(), "\x01" "A\r\x01" "B\r");
  EXPECT_EQ(base->frameHeader.msgLength, 238 + 5 + 1);
  EXPECT_EQ(base->msgHeader.msgId, 3u);
}

TEST_F(SquishStore, AddressesAndDateTextComeFromTheMessage) {
  base->SetAreaFlag(AreaNetmail, true);
  base->CreateMsg();
  const std::string body = "\x01INTL 2:5020/2 1:100/200\r\x01" "FMPT 3\r\x01TOPT 7\rtext\r";
  base->GetTextBuffer()->Write(body.data(), static_cast<uint16_t>(body.size()));
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->msgHeader.origAddress.zone, 1);
  EXPECT_EQ(base->msgHeader.origAddress.node, 200);
  EXPECT_EQ(base->msgHeader.origAddress.point, 3);
  EXPECT_EQ(base->msgHeader.destAddress.net, 5020);
  EXPECT_EQ(base->msgHeader.destAddress.point, 7);
  // The date written is 0: day 0, month 0, year 1980.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(base->msgHeader.dateText.data())), "00 ??? 80  00:00:00");
}

TEST_F(SquishStore, RewriteOfAReadMessage) {
  ASSERT_TRUE(AddHello());
  ASSERT_TRUE(AddHello());
  ASSERT_TRUE(AddHello());
  // Shorter: stays in its frame.
  ASSERT_TRUE(OpenNumber(2));
  base->SetTextPos(0);
  base->TruncateText();
  base->GetTextBuffer()->Write("Hi", 2);
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->curFrameOffset, 529);
  // Longer: moves to the end and takes the old frame's place in the chain.
  ASSERT_TRUE(OpenNumber(2));
  base->GetTextBuffer()->Seek(base->GetTextBuffer()->GetSize());
  base->GetTextBuffer()->Write(" and a few more words", 21);
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->curFrameOffset, 802 + 273);
  EXPECT_EQ(Check(), "");
  Bytes d = ReadFileBytes(Sqd());
  EXPECT_EQ(Get32(d, HdrFirstFree), 529u);
  EXPECT_EQ(Get32(d, 256 + FrNext), 1075u);
  EXPECT_EQ(Get32(d, 1075 + FrNext), 802u);
  ASSERT_TRUE(OpenNumber(2));
  // The empty control information came back as a line of the body.
  EXPECT_EQ(ReadText(), "\r\rHi and a few more words");
}

TEST_F(SquishStore, NewMessageStoredTwiceStaysInItsFrame) {
  base->CreateMsg();
  base->GetTextBuffer()->Write("first", 5);
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_FALSE(base->isNewMsg);
  ASSERT_TRUE(base->WriteMsg());
  EXPECT_EQ(base->NumberOfMsgs(), 1);
  EXPECT_EQ(base->curFrameOffset, 256);
  EXPECT_EQ(Check(), "");
  Bytes d = ReadFileBytes(Sqd());
  EXPECT_EQ(Get32(d, 256 + FrNext), 0u);
  EXPECT_EQ(Get32(d, 256 + FrPrev), 0u);
}

TEST_F(SquishStore, KillMsgOnlyOnAMessageRead) {
  ASSERT_TRUE(AddHello());
  // Just stored, never read.
  EXPECT_FALSE(base->KillMsg());
  EXPECT_EQ(base->status, SquishStatusNoCurrent);
  base->SeekMsg(1);
  EXPECT_FALSE(base->KillMsg());
  ASSERT_TRUE(OpenNumber(1));
  base->CloseMsg();
  ASSERT_TRUE(base->KillMsg());
  // Not twice.
  base->SeekMsg(1);
  EXPECT_FALSE(base->KillMsg());
  EXPECT_EQ(base->NumberOfMsgs(), 0);
  EXPECT_EQ(Check(), "");
}

TEST_F(SquishStore, KillingFromTheMiddleRenumbers) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(AddMessage("To" + std::to_string(i), "text"));
  ASSERT_TRUE(Kill(2));
  EXPECT_EQ(base->GetMsgNum(), 1);
  base->SeekNext();
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(base->GetTo(), "To2");
  EXPECT_EQ(base->NumberOfMsgs(), 4);
  EXPECT_EQ(Check(), "");
  Bytes index = ReadFileBytes(Sqi());
  EXPECT_EQ(Get32(index, 4), 1u);
  EXPECT_EQ(Get32(index, 16), 3u);
  EXPECT_EQ(Get32(index, 28), 4u);
  EXPECT_EQ(Get32(index, 40), 5u);
}

TEST_F(SquishStore, DeletionsSeeIndexChangesOfOthers) {
  // More records than the file buffer holds: the change below lies past it.
  constexpr uint32_t Count = 300;
  for (uint32_t i = 0; i < Count; ++i) ASSERT_TRUE(AddMessage("To" + std::to_string(i), "text"));
  ASSERT_TRUE(Kill(1));
  // Another program rewrites a late index record in place (same size); its
  // time moves on, as the next tick of the clock would give it.
  Bytes index = ReadFileBytes(Sqi());
  ASSERT_EQ(index.size(), (Count - 1) * 12);
  const std::size_t late = 250 * 12;
  Put32(index, late + 8, 0x12345678);  // toHash
  WriteFileBytes(Sqi(), index);
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += 10;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, Sqi().c_str(), times, 0), 0);

  ASSERT_TRUE(Kill(1));
  Bytes after = ReadFileBytes(Sqi());
  ASSERT_EQ(after.size(), (Count - 2) * 12);
  EXPECT_TRUE(std::equal(index.begin() + 12, index.end(), after.begin()));
  EXPECT_EQ(Get32(after, late - 12 + 8), 0x12345678u);
  // Our own deletions one after the other leave what moving the records
  // one by one leaves.
  ASSERT_TRUE(Kill(5));
  ASSERT_TRUE(Kill(5));
  ASSERT_TRUE(Kill(Count - 4));
  Bytes last = ReadFileBytes(Sqi());
  ASSERT_EQ(last.size(), (Count - 5) * 12);
  after.erase(after.begin() + 4 * 12, after.begin() + 6 * 12);
  after.resize(after.size() - 12);
  EXPECT_EQ(last, after);
  EXPECT_EQ(Check(), "");
}

// Kludge lines longer than a line buffer of old, and more kludge bytes than
// a frame's control information may hold: the message is stored all the
// same, nothing cut, and reads back with the same lines in the same order.
TEST_F(SquishStore, LongKludgesAreStoredWhole) {
  ASSERT_TRUE(AddHello());
  const std::string longLine = "\x01" + std::string(20000, 'k') + "\r";
  ASSERT_TRUE(AddMessage("Sysop", "\x01MSGID: 2:5020/1 1\r" + longLine + "body\r"));
  std::string five;
  for (int i = 0; i < 5; ++i) five += "\x01" + std::string(16000, static_cast<char>('a' + i)) + "\r";
  base->CreateMsg();
  base->SetTo("Sysop");
  base->SetTextPos(0);
  for (int i = 0; i < 5; ++i) base->PutString("\x01" + std::string(16000, static_cast<char>('a' + i)));
  base->PutString("body");
  ASSERT_TRUE(base->WriteMsg());
  base->CloseMsg();
  Reopen();
  ASSERT_TRUE(OpenNumber(2));
  EXPECT_EQ(ReadText(), "\x01MSGID: 2:5020/1 1\r" + longLine + "body\r");
  EXPECT_EQ(base->frameHeader.controlLength, 18 + 20001 + 1);
  ASSERT_TRUE(OpenNumber(3));
  EXPECT_EQ(ReadText(), five + "body\r");
  // Four lines fit the control information; the fifth begins the body.
  EXPECT_EQ(base->frameHeader.controlLength, 4 * 16001 + 1);
  EXPECT_EQ(Check(), "");
}

// A frame whose unused slack runs past the end of the data file, while the
// message's own bytes are all there, is read.
TEST_F(SquishStore, FrameSlackPastTheEndOfTheFileIsRead) {
  ASSERT_TRUE(AddHello());
  CloseBase();
  Bytes sqd = ReadFileBytes(Sqd());
  Put32(sqd, 256 + 12, 245 + 4000);  // frameLength, far beyond the file
  WriteFileBytes(Sqd(), sqd);
  ASSERT_TRUE(base->OpenMsgBase(path));
  ASSERT_TRUE(OpenNumber(1));
  EXPECT_EQ(ReadText(), "\rHello");
  base->CloseMsg();
  // A message that itself runs past the end is not.
  CloseBase();
  Put32(sqd, 256 + 16, 245 + 1);  // msgLength
  WriteFileBytes(Sqd(), sqd);
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_FALSE(OpenNumber(1));
  EXPECT_EQ(base->status, SquishStatusBadFrame);
}

// ---- damaged bases ----

TEST_F(SquishStore, BadFrameSignatureFailsOpenMsg) {
  ASSERT_TRUE(AddHello());
  CloseBase();
  FlipDataByte(256 + 0);  // signature
  ASSERT_TRUE(base->OpenMsgBase(path));
  base->SeekMsg(1);
  EXPECT_FALSE(base->OpenMsg());
  EXPECT_EQ(base->status, SquishStatusBadFrame);
  EXPECT_EQ(base->GetTextBuffer(), nullptr);
}

TEST_F(SquishStore, FreeFrameFailsOpenMsg) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddHello());
  CloseBase();
  // The middle one of three, so that both ends of the chain still look
  // sound and the open repairs nothing.
  PokeData32(529 + FrType, 1);
  ASSERT_TRUE(base->OpenMsgBase(path));
  base->SeekMsg(2);
  EXPECT_FALSE(base->OpenMsg());
  EXPECT_EQ(base->status, SquishStatusFrameAccess);
}

// The only record names a frame that was given up: a deletion whose index
// never reached the disk. The open completes it.
TEST_F(SquishStore, ARecordNamingAFreeFrameIsTakenOutAtOpen) {
  ASSERT_TRUE(AddHello());
  CloseBase();
  PokeData32(256 + FrType, 1);
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_EQ(base->GetHighMsgNum(), 0);
  CloseBase();
  EXPECT_EQ(Check(), "");
}

TEST_F(SquishStore, LengthsOutsideTheFileAreABadFrame) {
  struct Case {
    std::size_t field;
    uint32_t value;
  } cases[] = {
      {FrMsgLength, 0x7FFFFFF0},     // text past the end of the file
      {FrMsgLength, 246},            // one byte past the end
      {FrControlLength, 0x7FFFFFF0}, // control information past the end
      {FrControlLength, 0xFFFFFFF0}, // negative
      {FrMsgLength, 100},            // shorter than the message header
  };
  ASSERT_TRUE(AddHello());
  CloseBase();
  const Bytes sound = ReadFileBytes(Sqd());
  for (const Case& c : cases) {
    Bytes d = sound;
    Put32(d, 256 + c.field, c.value);
    WriteFileBytes(Sqd(), d);
    ASSERT_TRUE(base->OpenMsgBase(path));
    base->SeekMsg(1);
    EXPECT_FALSE(base->OpenMsg()) << c.field << " " << c.value;
    EXPECT_EQ(base->status, SquishStatusBadFrame) << c.field << " " << c.value;
    CloseBase();
  }
  // The sound frame reads; so does one whose length exactly reaches the end,
  // and one whose unused slack runs past it (FrameSlackPastTheEndOfTheFileIsRead).
  WriteFileBytes(Sqd(), sound);
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_TRUE(OpenNumber(1));
}

// A record that names no frame names no message; the frame that no record
// names is a whole message, kept: the open gives it its record again. A
// blank record (offset 0) just written is a store of another program still
// at work, left as it is.
TEST_F(SquishStore, IndexPointingOutsideTheFile) {
  ASSERT_TRUE(AddHello());
  CloseBase();
  for (uint32_t offset : {100u, 0x7FFFFFF0u, 0x80000000u}) {
    WriteFileBytes(Sqi(), IndexRecord(offset, 1, 0));
    ASSERT_TRUE(base->OpenMsgBase(path));
    ASSERT_TRUE(OpenNumber(1)) << offset;
    EXPECT_EQ(ReadText(), "\rHello");
    base->CloseMsg();
    CloseBase();
    EXPECT_EQ(Check(), "") << offset;
  }
  WriteFileBytes(Sqi(), IndexRecord(0, 1, 0));
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_TRUE(base->beingWritten);
  base->SeekMsg(1);
  EXPECT_FALSE(base->SeekFound());
  CloseBase();
  EXPECT_EQ(ReadFileBytes(Sqi()), IndexRecord(0, 1, 0));
}

TEST_F(SquishStore, FreeChainLoopEndsTheSearch) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddHello());
  ASSERT_TRUE(Kill(1));
  ASSERT_TRUE(Kill(1));
  CloseBase();
  // Free chain 256 -> 529; make 529 lead back to 256.
  PokeData32(529 + FrNext, 256);
  ASSERT_TRUE(base->OpenMsgBase(path));
  ASSERT_TRUE(AddMessage("All", std::string(500, 'x')));  // fits no free frame
  EXPECT_EQ(base->curFrameOffset, 1075);
  ASSERT_TRUE(OpenNumber(2));
  EXPECT_EQ(ReadText(), "\r" + std::string(500, 'x'));
}

TEST_F(SquishStore, FreeChainLinkOutsideTheFileEndsTheSearch) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddHello());
  ASSERT_TRUE(Kill(1));
  ASSERT_TRUE(Kill(1));
  CloseBase();
  // Free chain 256 -> 529; the link between them leads outside the file
  // (both ends of the chain still look sound, so the open repairs nothing).
  PokeData32(256 + FrNext, 0x7FFFFF00);
  ASSERT_TRUE(base->OpenMsgBase(path));
  ASSERT_TRUE(AddMessage("All", std::string(100, 'x')));  // does not fit the first free frame
  EXPECT_EQ(base->curFrameOffset, 1075);
}

// A first link of the free chain outside the file is repaired at open: the
// new message takes a frame given up before.
TEST_F(SquishStore, FreeChainStartOutsideTheFileIsRepairedAtOpen) {
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(AddHello());
  ASSERT_TRUE(Kill(1));
  CloseBase();
  PokeData32(HdrFirstFree, 0x7FFFFF00);
  ASSERT_TRUE(base->OpenMsgBase(path));
  ASSERT_TRUE(AddMessage("All", "Hi"));
  EXPECT_EQ(base->curFrameOffset, 256);
  CloseBase();
  EXPECT_EQ(Check(), "");
}

// Found by fuzz_squish (fuzz/regressions/squish/end_offset_short): a header
// whose endOffset lies inside the frames had the next frame written over
// the first message.
TEST_F(SquishStore, EndOffsetShortOfTheFileDoesNotOverwriteFrames) {
  ASSERT_TRUE(AddHello());
  ASSERT_TRUE(AddHello());
  CloseBase();
  std::vector<std::string> texts = {"\rHello", "\rHello"};
  for (uint32_t endOffset : {256u, 0u}) {
    PokeData32(HdrEndOffset, endOffset);
    ASSERT_TRUE(base->OpenMsgBase(path));
    ASSERT_TRUE(AddMessage("All", "Hi")) << endOffset;
    texts.push_back("\rHi");
    EXPECT_EQ(base->curFrameOffset, static_cast<int32_t>(ReadFileBytes(Sqd()).size()) - 28 - 242) << endOffset;
    for (std::size_t n = 1; n <= texts.size(); ++n) {
      ASSERT_TRUE(OpenNumber(static_cast<int32_t>(n))) << n;
      EXPECT_EQ(ReadText(), texts[n - 1]) << n;
    }
    EXPECT_EQ(Check(), "");
    CloseBase();
  }
}

// Found by fuzz_squish (fuzz/regressions/squish/msgcount_max and
// msgcount_beyond_index): a new message was numbered after msgCount, which
// near 2^31 wrapped (and WriteMsg computed its index position with a signed
// overflow), and otherwise left a gap of index records pointing nowhere.
TEST_F(SquishStore, NewMessageGoesAfterTheLastIndexRecord) {
  ASSERT_TRUE(AddHello());
  CloseBase();
  // The open puts the count back to the records (the frames hold one
  // message); the new one is number 2 either way.
  for (uint32_t count : {0x7FFFFFFFu, 1000u, 0xFFFFFFFBu}) {
    WriteFileBytes(Sqi(), IndexRecord(256, 1, 0x7B0A60));
    PokeData32(HdrMsgCount, count);
    ASSERT_TRUE(base->OpenMsgBase(path));
    ASSERT_TRUE(AddMessage("All", "Hi")) << count;
    EXPECT_EQ(base->GetMsgNum(), 2) << count;
    EXPECT_EQ(ReadFileBytes(Sqi()).size(), 24u) << count;
    ASSERT_TRUE(OpenNumber(2));
    EXPECT_EQ(ReadText(), "\rHi");
    EXPECT_EQ(Get32(ReadFileBytes(Sqd()), HdrMsgCount), 2u) << count;
    base->CloseMsg();
    ASSERT_TRUE(Kill(2));
    CloseBase();
  }
}

// Found by fuzz_squish (fuzz/regressions/squish/high_msg_min): KillMsg took
// one from a highMsg of -2^31 with a signed overflow.
TEST_F(SquishStore, KillMsgWithTheSmallestHighMsg) {
  ASSERT_TRUE(AddHello());
  ASSERT_TRUE(AddHello());
  CloseBase();
  PokeData32(HdrHighMsg, 0x80000000);
  ASSERT_TRUE(base->OpenMsgBase(path));
  ASSERT_TRUE(Kill(1));
  CloseBase();
  const Bytes d = ReadFileBytes(Sqd());
  EXPECT_EQ(Get32(d, HdrMsgCount), 1u);
  EXPECT_EQ(Get32(d, HdrHighMsg), 0x7FFFFFFFu);
}

TEST_F(SquishStore, MessageCountBeyondTheIndexIsNotTrusted) {
  ASSERT_TRUE(AddHello());
  CloseBase();
  PokeData32(HdrMsgCount, 0x7FFFFFFF);
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_EQ(base->GetHighMsgNum(), 1);
  EXPECT_FALSE(base->MsgExists(2));
}

}  // namespace
