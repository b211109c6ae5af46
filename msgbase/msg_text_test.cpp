// The shared text, kludge and address operations, on a bare message base
// whose only state is its text buffer.

#include <gtest/gtest.h>

#include <string>

#include "msgbase/message_base.h"
#include "support/platform/platform.h"

namespace {

// Only the text buffer does real work here. The storage overrides are stubs that report success or
// hand back fixed values, so a test result comes from the shared code in MessageBase. Objects must
// come from new, because Done deletes them.
class BareBase : public MessageBase {
 public:
  // The size is cast to 16 bits for the single Write, so content must stay below 65536 bytes. The
  // Seek back to 0 lets a test read from the first line at once.
  explicit BareBase(const std::string& content) {
    text = NewTextBuffer(TextSizeHint);
    text->Write(content.data(), static_cast<uint16_t>(content.size()));
    text->Seek(0);
  }
  // Puts the read position back afterwards, so a test can compare the text first and still check
  // where the operation under test left the position.
  std::string Text() {
    std::string out(static_cast<std::size_t>(text->GetSize()), '\0');
    const int32_t pos = text->GetPos();
    text->Seek(0);
    text->Read(out.data(), static_cast<uint16_t>(out.size()));
    text->Seek(pos);
    return out;
  }
  void Done() override {
    if (text != nullptr) text->Done();
    delete this;
  }
  bool OpenMsgBase(const std::string&) override { return true; }
  bool CreateMsgBase(const std::string&) override { return true; }
  void CloseMsgBase() override {}
  // The gaps between 3, 5 and 9 make navigation step over missing numbers. GetHighMsgNum and
  // NumberOfMsgs have to agree with this set: highest 9, three messages.
  bool MsgExists(int32_t n) override { return n == 3 || n == 5 || n == 9; }
  int32_t GetMsgNum() override { return current; }
  int32_t GetMsgLoc() override { return current; }
  void SetMsgLoc(int32_t token) override { current = token; }
  bool OpenMsg() override { return true; }
  bool CloseMsg() override { return true; }
  int32_t GetHighMsgNum() override { return 9; }
  int32_t NumberOfMsgs() override { return 3; }
  std::string GetFrom() override { return {}; }
  std::string GetTo() override { return {}; }
  std::string GetSubj() override { return {}; }
  void SetFrom(const std::string&) override {}
  void SetTo(const std::string&) override {}
  void SetSubj(const std::string&) override {}
  bool IsAttr(int32_t) override { return false; }
  void SetAttr(int32_t, bool) override {}
  void GetDate(DateTimeRec&) override {}
  void GetArrivedDate(DateTimeRec&) override {}
  void SetDate(const DateTimeRec&) override {}
  void SetArrivedDate(const DateTimeRec&) override {}
  bool WriteMsg() override { return true; }
  bool CreateMsg() override { return true; }
  bool KillMsg() override { return true; }
  int32_t GetLastRead(int32_t) override { return 0; }
  void SetLastRead(int32_t, int32_t) override {}
};

class MsgText : public ::testing::Test {
 protected:
  void SetUp() override { InitPlatform(); }
  void TearDown() override {
    if (base_ != nullptr) base_->Done();
  }
  // The fixture owns one base at a time. A second call destroys the first base, so a reference
  // from an earlier call must not be used after it; TearDown releases the last one.
  BareBase& Base(const std::string& content) {
    if (base_ != nullptr) base_->Done();
    base_ = new BareBase(content);
    return *base_;
  }
  std::vector<std::string> Lines(BareBase& b, uint16_t max = 255) {
    std::vector<std::string> lines;
    b.SetTextPos(0);
    std::string line;
    while (!b.EndOfText()) {
      b.GetString(line, max);
      lines.push_back(line);
    }
    return lines;
  }
  BareBase* base_ = nullptr;
};

using LineList = std::vector<std::string>;

TEST_F(MsgText, LineEnds) {
  EXPECT_EQ(Lines(Base("A\r\nB\r")), (LineList{"A", "B"}));
  // A lone LF is no line end and stays inside the line.
  EXPECT_EQ(Lines(Base("A\nB\r")), (LineList{"A\nB"}));
  // The explicit length 3 keeps the NULs, which the plain string constructor would stop at. The
  // first NUL ends "A", the second ends an empty line.
  EXPECT_EQ(Lines(Base(std::string("A\0\0", 3))), (LineList{"A", ""}));
  EXPECT_EQ(Lines(Base("last line without end")), (LineList{"last line without end"}));
  EXPECT_TRUE(base_->EndOfText());
}

TEST_F(MsgText, LongLineIsCutAndNextLineFollows) {
  BareBase& b = Base(std::string(300, 'x') + "\rnext\r");
  std::string line;
  // The maximum limits what is handed out, not what is consumed: the other 290 characters are
  // skipped up to the CR, so the next call starts at "next".
  b.GetString(line, 10);
  EXPECT_EQ(line, std::string(10, 'x'));
  b.GetString(line, 255);
  EXPECT_EQ(line, "next");
}

TEST_F(MsgText, CrLfAcrossPieceBoundaryIsOneLineEnd) {
  // The CR is byte 1024 of the first piece, the LF the first of the next.
  BareBase& b = Base(std::string(1023, 'a') + "\r\nB\r");
  std::vector<char> buf(2000);
  b.GetStringZ(buf.data(), 1999);
  EXPECT_EQ(std::string(buf.data()), std::string(1023, 'a'));
  // The CR is at offset 1023 and the LF at 1024, so the next line starts at 1025. Stopping at 1024
  // would leave the LF at the front of "B".
  EXPECT_EQ(b.GetTextPos(), 1025);
  b.GetStringZ(buf.data(), 1999);
  EXPECT_EQ(std::string(buf.data()), "B");
}

TEST_F(MsgText, GetKludgeMatchesExactPrefixLongerThanName) {
  BareBase& b = Base("\x01MSGID: 2:123/456 1234abcd\rBody\r");
  std::string line;
  EXPECT_TRUE(b.GetKludge(KludgeMsgIdScan, line, 255));
  EXPECT_EQ(line, "\x01MSGID: 2:123/456 1234abcd");

  // The name without its colon and text is no match, and the comparison on the next line is
  // case-sensitive.
  EXPECT_FALSE(Base("\x01MSGID\rBody\r").GetKludge(KludgeMsgIdScan, line, 255));
  EXPECT_FALSE(Base("\x01msgid: 2:1/1 1\rBody\r").GetKludge(KludgeMsgIdScan, line, 255));
  // Not found: the last line read is handed out.
  EXPECT_FALSE(Base("one\rtwo\r").GetKludge(KludgeMsgIdScan, line, 255));
  EXPECT_EQ(line, "two");
  EXPECT_FALSE(Base("").GetKludge(KludgeMsgIdScan, line, 255));
  // With no line to read, the result is emptied and does not keep "two" from the call before.
  EXPECT_EQ(line, "");
}

TEST_F(MsgText, SetKludgeWithoutMatchPutsLineFirstAndKeepsTextByteForByte) {
  BareBase& b = Base(std::string("Hello\r\nWorld\0tail", 17));
  b.SetKludge(KludgeIntl, "\x01INTL 1:2/3 4:5/6");
  // With no match the old text is not split into lines: its CRLF, its NUL and its unended last
  // line all survive.
  EXPECT_EQ(b.Text(), "\x01INTL 1:2/3 4:5/6\r" + std::string("Hello\r\nWorld\0tail", 17));
  EXPECT_EQ(b.GetTextPos(), b.GetTextSize());
}

TEST_F(MsgText, SetKludgeReplacesEveryMatchAndRelinesTheText) {
  BareBase& b = Base("\x01INTL a\r\nText\r\n\x01INTL b\rlast");
  b.SetKludge(KludgeIntl, "\x01INTL new");
  // Both matches are replaced where they stand, not merged into one. Each line is written back
  // with a bare CR, so the LFs vanish and "last" gains a line end.
  EXPECT_EQ(b.Text(), "\x01INTL new\rText\r\x01INTL new\rlast\r");
}

TEST_F(MsgText, DeleteKludgeAlwaysRelines) {
  BareBase& b = Base(std::string("A\r\nB\0C", 6));
  b.DeleteKludge(KludgeFmpt);
  // No line matches, yet the text is still rebuilt: CRLF and NUL both turn into CR, and "C" gets
  // one.
  EXPECT_EQ(b.Text(), "A\rB\rC\r");
  // The literal is split because F is a hex digit and would otherwise be taken into the \x01
  // escape.
  BareBase& c = Base("\x01" "FMPT 3\rBody\r");
  c.DeleteKludge(KludgeFmpt);
  EXPECT_EQ(c.Text(), "Body\r");
}

// Lines of any length stay whole through a rewrite, on either path (only
// CR line ends, or others).
TEST_F(MsgText, RewriteKeepsLongLinesWhole) {
  BareBase& b = Base("\x01INTL x\r" + std::string(20000, 'y') + "\r");
  b.SetKludge(KludgeIntl, "\x01INTL z");
  EXPECT_EQ(b.Text(), "\x01INTL z\r" + std::string(20000, 'y') + "\r");
  BareBase& c = Base("\x01INTL x\r\n" + std::string(20000, 'y') + "\r\n");
  c.SetKludge(KludgeIntl, "\x01INTL z");
  EXPECT_EQ(c.Text(), "\x01INTL z\r" + std::string(20000, 'y') + "\r");
}

TEST_F(MsgText, OriginAndDestinationFromKludges) {
  FidoAddress orig;
  FidoAddress dest;
  BareBase& b = Base("\x01MSGID: 2:123/456.3 abcd\r\x01INTL 2:999/5 1:100/200\r\x01" "FMPT 7\r\x01TOPT 4\rBody\r");
  b.GetOrig(orig);
  // INTL names the destination first and the origin second. Its origin wins over the MSGID
  // address, and FMPT supplies point 7.
  EXPECT_EQ(FormatAddress4D(orig), "1:100/200.7");
  b.GetDest(dest);
  EXPECT_EQ(FormatAddress4D(dest), "2:999/5.4");
  FidoAddress o2;
  FidoAddress d2;
  b.GetOrigDest(o2, d2);
  EXPECT_EQ(CompareAddress(o2, orig), 0);
  EXPECT_EQ(CompareAddress(d2, dest), 0);
  Base("no kludges\r").GetOrig(orig);
  // The variable still held 1:100/200.7, so this also shows that a text without kludges overwrites
  // the result with zeros.
  EXPECT_EQ(FormatAddress4D(orig), "0:0/0.0");
}

TEST_F(MsgText, SetOrigKeepsSerialAndWritesNetmailKludges) {
  BareBase& b = Base("\x01MSGID: 2:123/456 1234abcd\r\x01" "FMPT 9\rBody\r");
  b.SetAreaFlag(AreaNetmail, true);
  FidoAddress orig{2, 123, 456, 3};
  b.SetOrig(orig, false);
  // INTL carries no points, and its destination is 0:0/0 because the text names none. Point 3 goes
  // into MSGID and replaces the 9 in FMPT, while the serial stays.
  EXPECT_EQ(b.Text(), "\x01INTL 0:0/0 2:123/456\r\x01MSGID: 2:123/456.3 1234abcd\r\x01" "FMPT 3\rBody\r");

  orig.point = 0;
  b.SetOrig(orig, false);
  // Point 0 removes the FMPT line and the ".3" in MSGID.
  EXPECT_EQ(b.Text(), "\x01INTL 0:0/0 2:123/456\r\x01MSGID: 2:123/456 1234abcd\rBody\r");
}

TEST_F(MsgText, SetOrigOutsideNetmailChangesOnlyMsgId) {
  BareBase& b = Base("\x01MSGID: 2:1/1 00000001\rBody\r");
  b.SetOrig(FidoAddress{2, 5, 6, 7}, false);
  EXPECT_EQ(b.Text(), "\x01MSGID: 2:5/6.7 00000001\rBody\r");
  b.SetOrig(FidoAddress{2, 5, 6, 7}, true);
  // The address is the same as before, so the difference has to come from the serial.
  EXPECT_NE(b.Text(), "\x01MSGID: 2:5/6.7 00000001\rBody\r");
}

TEST_F(MsgText, SetDestWritesIntlAndTopt) {
  BareBase& b = Base("\x01MSGID: 2:1/2 aa\rBody\r");
  b.SetAreaFlag(AreaNetmail, true);
  b.SetDest(FidoAddress{2, 3, 4, 5});
  // The origin in INTL is taken from MSGID. TOPT stands above INTL because each line without a
  // match is put at the front, the latest on top.
  EXPECT_EQ(b.Text(), "\x01TOPT 5\r\x01INTL 2:3/4 2:1/2\r\x01MSGID: 2:1/2 aa\rBody\r");
  b.SetDest(FidoAddress{2, 3, 4, 0});
  EXPECT_EQ(b.Text(), "\x01INTL 2:3/4 2:1/2\r\x01MSGID: 2:1/2 aa\rBody\r");
}

TEST_F(MsgText, NavigationOverExistingNumbers) {
  BareBase& b = Base("");
  b.SeekMsg(1);
  std::vector<int32_t> seen;
  while (b.SeekFound()) {
    seen.push_back(b.current);
    b.SeekNext();
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 5, 9}));
  b.SeekMsg(10);
  EXPECT_FALSE(b.SeekFound());
  b.SeekMsg(0);
  EXPECT_EQ(b.current, 3);
  b.SeekPrior();
  // Before the first message there is nothing to land on, and current becomes 0.
  EXPECT_EQ(b.current, 0);
  b.current = 9;
  b.SeekPrior();
  EXPECT_EQ(b.current, 5);
}

TEST_F(MsgText, AreaFlags) {
  BareBase& b = Base("");
  b.areaFlags = 0xFF;
  b.SetAreaFlag(AreaEchomail | AreaLocal, false);
  b.SetAreaFlag(AreaNetmail, true);
  // Clearing bits 2 and 4 turns 0xFF into 0xF9; the netmail bit, 1, was already set.
  EXPECT_EQ(b.areaFlags, 0xF9u);
  b.areaFlags = 6;
  b.SetAreaFlag(AreaEchomail | AreaLocal, false);
  b.SetAreaFlag(AreaNetmail, true);
  EXPECT_EQ(b.areaFlags, 1u);
  EXPECT_TRUE(b.IsAreaFlag(AreaNetmail));
  // A combined mask needs all its bits: 3 is 1 + 2, and only 1 is set.
  EXPECT_FALSE(b.IsAreaFlag(3));
}

}  // namespace
