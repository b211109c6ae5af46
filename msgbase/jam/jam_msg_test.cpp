// Reading and writing JAM messages: the text that OpenMsg builds from the
// subfields, the header and text that WriteMsg stores (against bytes written
// out by hand), long lines and large headers, and damaged bases.

#include <gtest/gtest.h>

#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"

namespace {

using jamtest::Append;
using jamtest::At32;
using jamtest::JamFixture;
using jamtest::Le16;
using jamtest::Le32;
using jamtest::Put32;
using jamtest::RawBase;
using jamtest::RawMsg;
using jamtest::SimpleMsg;
using jamtest::Sub;

class JamMsgTest : public JamFixture {
 protected:
  // Message n opened by number alone (no existence check); its text or
  // "<status N>".
  std::string OpenAt(int32_t n) {
    // SetMsgLoc passes n on as it stands, so tests can reach OpenMsg with 0 or with a number past
    // the index.
    base->SetMsgLoc(n);
    // A failed open comes back as text, so one string comparison covers both outcomes. CloseMsg is
    // called for a message that did open, and its text has to be taken before that.
    if (!base->OpenMsg()) return "<status " + std::to_string(base->status) + ">";
    std::string t = Text();
    base->CloseMsg();
    return t;
  }
};

// The place of a line in the built text depends on the kind of its subfield: MSGID and PID go
// before the body, Via, SEEN-BY and PATH after it. The sender address in subfield 0 gives no line
// here, because the area is not flagged as netmail.
TEST_F(JamMsgTest, OpenMsgPutsKludgesAroundTheStoredText) {
  RawBase raw;
  RawMsg m;
  m.subfields = {Sub(2, "Ann"),       Sub(3, "Bob"),     Sub(6, "Hi"),          Sub(0, "2:123/456"),
                 Sub(4, "2:123/456 12345678"), Sub(7, "X 1.0"), Sub(8, "2:123/456 T"), Sub(2001, "123/456"),
                 Sub(2002, "123/456")};
  m.text = "Hello\r";
  raw.Add(m);
  raw.WriteTo(BasePath());
  ASSERT_TRUE(Open());
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(Text(),
            "\x01MSGID: 2:123/456 12345678\r"
            "\x01PID: X 1.0\r"
            "Hello\r"
            "\x01Via 2:123/456 T\r"
            "SEEN-BY: 123/456\r"
            "\x01PATH: 123/456\r");
  EXPECT_EQ(base->GetTextPos(), 0);
  EXPECT_EQ(base->GetFrom(), "Ann");
  EXPECT_EQ(base->GetTo(), "Bob");
  EXPECT_EQ(base->GetSubj(), "Hi");
}

TEST_F(JamMsgTest, OpenMsgInNetmailRecreatesTheAddressKludges) {
  RawBase raw;
  RawMsg m;
  m.subfields = {Sub(2, "Ann"), Sub(0, "2:123/456.3"), Sub(3, "Bob"), Sub(1, "2:123/789.1"),
                 Sub(4, "2:123/456.3 abcd1234"), Sub(2000, "TZUTC: 0100"), Sub(2003, "DIR"), Sub(13, "skipped")};
  m.text = "Hello\r";
  raw.Add(m);
  raw.WriteTo(BasePath());
  ASSERT_TRUE(Open());
  base->SetAreaFlag(AreaNetmail, true);
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(Text(),
            "\x01INTL 2:123/789 2:123/456\r"
            "\x01" "FMPT 3\r"
            "\x01TOPT 1\r"
            "\x01MSGID: 2:123/456.3 abcd1234\r"
            "\x01TZUTC: 0100\r"
            "\x01" "FLAGS DIR\r"
            "Hello\r");
  FidoAddress orig, dest;
  base->GetOrigDest(orig, dest);
  EXPECT_EQ(FormatAddress4D(orig), "2:123/456.3");
  EXPECT_EQ(FormatAddress4D(dest), "2:123/789.1");
}

// The address kludges come from OADDRESS and DADDRESS alone: a stored INTL,
// FMPT or TOPT line gives way to them, no MSGID is made up for a message
// without one, and the stored text comes out byte for byte, whatever its
// line ends and line lengths (once re-lined and cut at 16383 characters).
TEST_F(JamMsgTest, OpenMsgLeavesTheStoredTextAsItIs) {
  RawBase raw;
  RawMsg m;
  // The stored INTL disagrees with the two address subfields, so the expected text shows which
  // source was used. Neither address has a point, so the stored FMPT 5 must vanish without a
  // replacement; the CHRS line, which is not about addresses, stays.
  m.subfields = {Sub(2, "Ann"), Sub(0, "2:5020/1"), Sub(3, "Bob"), Sub(1, "2:5020/2"),
                 Sub(2000, "INTL 9:9/9 9:9/8"), Sub(2000, "FMPT 5"), Sub(2000, "CHRS: CP866 2")};
  // The first line exceeds 16383 characters, and the rest mixes CR LF, LF, CR and a last line
  // without an end, so any re-lining or cutting would change the text.
  m.text = std::string(20000, 'x') + "\r\nCR LF line\r\nLF\nline\rlast without end";
  raw.Add(m);
  raw.WriteTo(BasePath());
  ASSERT_TRUE(Open());
  base->SetAreaFlag(AreaNetmail, true);
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(Text(), "\x01INTL 2:5020/2 2:5020/1\r\x01" "CHRS: CP866 2\r" + m.text);
  std::string line;
  EXPECT_FALSE(base->GetKludge(KludgeMsgId, line, 255));
}

// Every file subfield whose attribute bit is set names the subject, in
// stored order, blank-separated; without the bit the SUBJECT stays.
TEST_F(JamMsgTest, FileSubfieldsNameTheSubject) {
  struct Case {
    const char* what;
    uint32_t attribute;
    std::vector<Bytes> files;
    const char* subject;
  };
  // Subfields 9 and 10 count with the attach bit and 11 with the request bit, so the file
  // requested on a plain attach is passed over. The alias case gives the length 11 explicitly
  // because of the NUL in the middle (5 + 1 + 5); the part before the NUL reaches the subject.
  const Case cases[] = {
      {"attach without the bit", 0, {Sub(9, "FILE.ZIP")}, "Subject"},
      {"one attached file", JamAttrFileAttach, {Sub(9, "FILE.ZIP")}, "FILE.ZIP"},
      {"several files, one with an alias", JamAttrFileAttach,
       {Sub(9, "a.zip"), Sub(10, std::string("b.zip\0B.ZIP", 11)), Sub(9, "c.zip")}, "a.zip b.zip c.zip"},
      {"a request", JamAttrFileRequest, {Sub(11, "\x8f\xe0\xa8\xa2\xa5\xe2"), Sub(11, "#6")},
       "\x8f\xe0\xa8\xa2\xa5\xe2 #6"},
      {"a request on an attach", JamAttrFileAttach, {Sub(11, "NODELIST"), Sub(9, "a.zip")}, "a.zip"},
      {"attach and request", JamAttrFileAttach | JamAttrFileRequest, {Sub(11, "NODELIST"), Sub(9, "a.zip")},
       "NODELIST a.zip"},
  };
  RawBase raw;
  for (const Case& c : cases) {
    RawMsg m = SimpleMsg("Bob", "x\r");
    // A real SUBJECT is stored in each message, so a case shows whether the file names replace it
    // or not.
    m.subfields.push_back(Sub(6, "Subject"));
    for (const Bytes& f : c.files) m.subfields.push_back(f);
    m.attribute = c.attribute;
    raw.Add(m);
  }
  raw.WriteTo(BasePath());
  ASSERT_TRUE(Open());
  int32_t n = 0;
  // The messages were added in the order of the table, so the n-th case is message n.
  for (const Case& c : cases) {
    base->SeekMsg(++n);
    ASSERT_TRUE(base->OpenMsg()) << c.what;
    EXPECT_EQ(base->GetSubj(), c.subject) << c.what;
    base->CloseMsg();
  }
}

// A new message with attach or request bits stores one subfield per file
// name of its subject, as tossers write them, after its SUBJECT.
TEST_F(JamMsgTest, FileSubjectsAreStoredOneSubfieldPerFile) {
  struct Case {
    int32_t attr;
    uint16_t loId;
  };
  for (const Case& c : {Case{MsgAttrFileAttached, JamSubEnclosedFile}, Case{MsgAttrFileRequest, JamSubEnclosedFreq}}) {
    SCOPED_TRACE(c.loId);
    // Each round starts from a fresh base, so the new message is number 1 both times.
    RemoveBase();
    ASSERT_TRUE(Create());
    ASSERT_TRUE(base->CreateMsg());
    base->SetTo("Bob");
    // The leading and the doubled blank must not produce empty file names.
    base->SetSubj(" a.zip  b.zip c.zip");
    base->SetAttr(c.attr, true);
    SetText("Body\r");
    ASSERT_TRUE(base->WriteMsg());
    base->CloseMsg();
    base->SeekMsg(1);
    ASSERT_TRUE(base->OpenMsg());
    std::vector<std::pair<uint16_t, std::string>> got;
    // Subfields with ids below the subject, such as names and addresses, are left out of the
    // comparison.
    for (const JamSubfield& f : ParseSubfields(base->subfields.data(), base->subfields.size()))
      if (f.loId >= JamSubSubject) got.emplace_back(f.loId, f.text);
    EXPECT_EQ(got, (std::vector<std::pair<uint16_t, std::string>>{
                       {JamSubSubject, " a.zip  b.zip c.zip"}, {c.loId, "a.zip"}, {c.loId, "b.zip"}, {c.loId, "c.zip"}}));
    // On reading, the subject is joined again from the file subfields, so the extra blanks that
    // SUBJECT still holds are gone.
    EXPECT_EQ(base->GetSubj(), "a.zip b.zip c.zip");
    base->CloseMsg();
  }
}

// The header a new message gets, written out from the record layout.
Bytes ExpectedHeader(uint32_t subfieldLen, uint32_t msgIdCrc, int32_t number, uint32_t attribute, int32_t txtOffset,
                     int32_t txtLen) {
  // The fields add up to 76 bytes without padding. Subfield length lies at offset 8, text offset
  // at 60 and text length at 64; the damage table further down patches the same places.
  Bytes h;
  // The explicit length keeps the NUL that ends the signature; without it the string would stop
  // after three characters.
  Append(h, std::string("JAM\0", 4));
  Le16(h, 1);
  Le16(h, 0);
  Le32(h, subfieldLen);
  Le32(h, 0);
  // For a message without a MSGID the caller passes 0xFFFFFFFF, the same value that marks the
  // absent reply.
  Le32(h, msgIdCrc);
  Le32(h, 0xFFFFFFFF);  // REPLYcrc
  Le32(h, 0);
  Le32(h, 0);
  Le32(h, 0);
  Le32(h, 946684800);  // DateWritten 2000-01-01 00:00:00
  Le32(h, 0);
  Le32(h, 0);
  Le32(h, static_cast<uint32_t>(number));
  Le32(h, attribute);
  Le32(h, 0);
  Le32(h, static_cast<uint32_t>(txtOffset));
  Le32(h, static_cast<uint32_t>(txtLen));
  Le32(h, 0xFFFFFFFF);  // PasswordCRC
  Le32(h, 0);
  return h;
}

// The time of day is left at its default, and ExpectedHeader relies on that being midnight: 10957
// days of 86400 seconds make 946684800.
DateTimeRec Y2K() {
  DateTimeRec dt;
  dt.year = 2000;
  dt.month = 1;
  dt.day = 1;
  return dt;
}

TEST_F(JamMsgTest, WriteMsgStoresSubfieldsTextAndIndex) {
  ASSERT_TRUE(Create());
  base->SetAreaFlag(AreaNetmail, true);
  ASSERT_TRUE(base->CreateMsg());
  base->SetFrom("Ann");
  base->SetTo("Bob");
  base->SetSubj("Hi");
  base->SetDate(Y2K());
  // MSGID, INTL and SEEN-BY are lifted out of the text into subfields, which leaves the 6 bytes of
  // "Hello\r" as the stored text.
  SetText("\x01MSGID: 2:123/456 1234abcd\r\x01INTL 2:123/789 2:123/456\rHello\rSEEN-BY: 123/456\r");
  ASSERT_TRUE(base->WriteMsg());
  base->CloseMsg();
  Close();

  Bytes subs;
  // Names, addresses and subject come first in this fixed order, then the kludges in text order.
  // INTL is not stored as a line; it supplies the two addresses, with point 0 written out.
  for (const Bytes& s : {Sub(2, "Ann"), Sub(0, "2:123/456.0"), Sub(3, "Bob"), Sub(1, "2:123/789.0"), Sub(6, "Hi"),
                         Sub(4, "2:123/456 1234abcd"), Sub(2001, "123/456")}) {
    subs.insert(subs.end(), s.begin(), s.end());
  }
  Bytes expect = ExpectedHeader(static_cast<uint32_t>(subs.size()), 0x58FFF473, 1, 0x02000000, 0, 6);
  expect.insert(expect.end(), subs.begin(), subs.end());
  Bytes jhr = FileBytes("jhr");
  // Message headers start after the 1024 bytes of the base's own header.
  ASSERT_EQ(jhr.size(), 1024 + expect.size());
  EXPECT_EQ(Bytes(jhr.begin() + 1024, jhr.end()), expect);
  EXPECT_EQ(At32(jhr, 8), 1u);   // ModCounter
  EXPECT_EQ(At32(jhr, 12), 1u);  // ActiveMsgs
  EXPECT_EQ(FileBytes("jdt"), ToBytes("Hello\r"));
  EXPECT_EQ(FileBytes("jdx"), (Bytes{0xBF, 0x4E, 0x34, 0x0A, 0x00, 0x04, 0x00, 0x00}));  // crc of bob, 1024
}

// Found by fuzz_jam (fuzz/regressions/jam/mod_counter_max): adding one to
// a ModCounter of 2^31 - 1 overflowed.
TEST_F(JamMsgTest, ModCounterWrapsAround) {
  RawBase raw;
  raw.Add(SimpleMsg("Bob", "One\r"));
  raw.WriteTo(BasePath());
  Bytes jhr = FileBytes("jhr");
  Put32(jhr, 8, 0x7FFFFFFF);  // ModCounter
  WriteFileBytes(FilePath("jhr"), jhr);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Store("Bob", "Two\r"));
  Close();
  // Storing one message adds exactly one to the counter, also across the sign bit: 0x7FFFFFFF
  // becomes 0x80000000.
  EXPECT_EQ(At32(FileBytes("jhr"), 8), 0x80000000u);
}

TEST_F(JamMsgTest, WriteMsgWithoutAddressKludges) {
  ASSERT_TRUE(Create());
  ASSERT_TRUE(base->CreateMsg());
  base->SetTo("Bob");
  base->SetDate(Y2K());
  // The stored text ends each line with a single CR: CR LF loses its LF and the last line gains an
  // end, which makes 9 + 10 = 19 bytes.
  SetText("Line one\r\nLast line");
  ASSERT_TRUE(base->WriteMsg());
  base->CloseMsg();
  Close();

  Bytes subs;
  // An unset sender is still stored, as an empty subfield, and unknown addresses as zeros, whereas
  // an unset subject gets no subfield.
  for (const Bytes& s : {Sub(2, ""), Sub(0, "0:0/0.0"), Sub(3, "Bob"), Sub(1, "0:0/0.0")}) {
    subs.insert(subs.end(), s.begin(), s.end());
  }
  Bytes expect = ExpectedHeader(static_cast<uint32_t>(subs.size()), 0xFFFFFFFF, 1, 0, 0, 19);
  expect.insert(expect.end(), subs.begin(), subs.end());
  Bytes jhr = FileBytes("jhr");
  EXPECT_EQ(Bytes(jhr.begin() + 1024, jhr.end()), expect);
  EXPECT_EQ(FileBytes("jdt"), ToBytes("Line one\rLast line\r"));
}

// Kludge lines of any length are stored whole and come back whole (they
// were once cut to 255 characters); the text handed out for a name stays a
// counted string.
TEST_F(JamMsgTest, KludgeLinesOfAnyLengthAreStoredWhole) {
  ASSERT_TRUE(Create());
  const std::string seenBy = "SEEN-BY: " + std::string(291, '1');
  const std::string other = "\x01X-LONG: " + std::string(20000, 'k');
  ASSERT_TRUE(Store("Bob", other + "\rBody\r" + seenBy + "\r"));
  ASSERT_TRUE(Open());
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  std::vector<JamSubfield> fields = ParseSubfields(base->subfields.data(), base->subfields.size());
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_EQ(fields[5].loId, JamSubFtsKludge);
  EXPECT_EQ(fields[5].size, 8u + 20008u);
  EXPECT_EQ(fields[6].loId, JamSubSeenBy2D);
  EXPECT_EQ(fields[6].size, 8u + 291u);
  EXPECT_EQ(fields[6].text, std::string(255, '1'));
  EXPECT_EQ(Text(), other + "\rBody\r" + seenBy + "\r");
  base->CloseMsg();
}

TEST_F(JamMsgTest, CreateMsgNumbersAfterTheLastMessage) {
  RawBase raw;
  for (int i = 1; i <= 3; ++i) raw.Add(SimpleMsg("Bob", "x\r"));
  raw.WriteTo(BasePath());
  uint32_t formerEnd = static_cast<uint32_t>(raw.jhr.size());
  ASSERT_TRUE(Open());
  ASSERT_TRUE(base->CreateMsg());
  // The new message counts before it is written: with three in the base, its header carries number
  // 4 and NumberOfMsgs is already 4, while GetMsgNum is one further.
  EXPECT_EQ(base->GetMsgNum(), 5);
  EXPECT_EQ(base->header.messageNumber, 4);
  EXPECT_EQ(base->NumberOfMsgs(), 4);
  SetText("New\r");
  ASSERT_TRUE(base->WriteMsg());
  base->CloseMsg();
  Bytes jdx = FileBytes("jdx");
  // Four index records of 8 bytes; the fourth starts at 24 and holds its header offset at 28,
  // which must be where the header file used to end.
  ASSERT_EQ(jdx.size(), 32u);
  EXPECT_EQ(At32(jdx, 28), formerEnd);
  EXPECT_EQ(Read(4), "New\r");
}

TEST_F(JamMsgTest, RewrittenMessageKeepsItsNumber) {
  RawBase raw;
  RawMsg old = SimpleMsg("Bob", "Old\r");
  old.attribute = 0x01800080;  // echomail and local type, hold
  raw.Add(old);
  raw.Add(SimpleMsg("Bob", "Two\r"));
  raw.WriteTo(BasePath());
  std::size_t jhrSize = raw.jhr.size();
  ASSERT_TRUE(Open());
  base->SetAreaFlag(AreaNetmail, true);
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  SetText("New\r");
  ASSERT_TRUE(base->WriteMsg());
  // The type bits are replaced by the one for the area, while the hold bit 0x80 survives the
  // rewrite.
  EXPECT_EQ(base->header.attribute, 0x02000080u);  // netmail type only
  base->CloseMsg();
  EXPECT_EQ(base->NumberOfMsgs(), 2);
  EXPECT_EQ(Read(1), "New\r");
  EXPECT_EQ(Read(2), "Two\r");
  // The rewritten header goes to the end of the file and the first index record is pointed at it,
  // so the count and the second message stay as they were.
  EXPECT_EQ(At32(FileBytes("jdx"), 4), jhrSize);
}

TEST_F(JamMsgTest, LongLinesSurviveWhole) {
  const std::string longLine(40000, 'a');
  ASSERT_TRUE(Create());
  // One line is far beyond 16383 characters and one exactly that long, so a cut or an added line
  // end at this length would show.
  ASSERT_TRUE(Store("Bob", "\x01PID: x\r" + longLine + "\r" + std::string(16383, 'b') + "\r"));
  EXPECT_EQ(FileBytes("jdt"), ToBytes(longLine + "\r" + std::string(16383, 'b') + "\r"));
  EXPECT_EQ(Read(1), "\x01PID: x\r" + longLine + "\r" + std::string(16383, 'b') + "\r");
}

TEST_F(JamMsgTest, HeadersBeyondTheClassicAreaAreStoredAndReadWhole) {
  std::string via;
  // Each Via takes 8 bytes of head and 32 to 34 of text, so 400 of them need about 16,700 bytes.
  // The running number shows a lost or reordered line.
  for (int i = 0; i < 400; ++i) via += "\x01Via 2:123/456 @20000101.000000 Hop " + std::to_string(i) + "\r";
  ASSERT_TRUE(Create());
  ASSERT_TRUE(Store("Bob", "Hello\r" + via));
  ASSERT_TRUE(Open());
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_GT(base->header.subfieldLen, static_cast<uint32_t>(JamClassicSubfieldArea));
  EXPECT_EQ(Text(), "Hello\r" + via);
  base->CloseMsg();
}

TEST_F(JamMsgTest, HeaderBeyondWhatReadersTakeInIsRefused) {
  // 4200 subfields of 8 + 255 bytes: over the 1 MiB a header may take.
  std::string kludges;
  for (int i = 0; i < 4200; ++i) kludges += "\x01X" + std::string(254, 'k') + "\r";
  ASSERT_TRUE(Create());
  ASSERT_TRUE(Store("Bob", "One\r"));
  // The files are kept as they are before the refused message, to show that the refusal leaves
  // nothing behind in them.
  Bytes jhr = FileBytes("jhr");
  Bytes jdt = FileBytes("jdt");
  EXPECT_FALSE(Store("Bob", kludges + "Two\r"));
  EXPECT_EQ(base->NumberOfMsgs(), 1);
  EXPECT_EQ(FileBytes("jhr"), jhr);
  EXPECT_EQ(FileBytes("jdt"), jdt);
  EXPECT_EQ(FileBytes("jdx").size(), 8u);
  // The base must stay usable after a refusal, and the next message gets number 2 without a gap.
  EXPECT_TRUE(Store("Bob", "Three\r"));
  EXPECT_EQ(Read(2), "Three\r");
}

// Damage done to the second message of a sound base, and what reading
// makes of it. `cutShort`: on the last record of the index this is what a
// store cut short leaves (header or text not there, or the header torn),
// which the open completes as a deletion (jam_repair.cpp); in the middle
// of the index it is damage, read as far as it exists. `cuts`: the damage cuts a file, so
// it can only be at the end.
struct Damage {
  const char* what;
  void (*apply)(RawBase& raw, uint32_t second);
  const char* first;       // nullptr: any text, as long as nothing breaks
  const char* secondText;
  bool cutShort = false;
  bool cuts = false;
};

const Damage damages[] = {
    {"deleted record counted as active", [](RawBase& r, uint32_t) { Put32(r.jdx, 12, 0xFFFFFFFF); },
     "One\r", "<status 8199>"},
    {"header offset past the file", [](RawBase& r, uint32_t) { Put32(r.jdx, 12, static_cast<uint32_t>(r.jhr.size() + 1)); },
     "One\r", "<status 8199>", true},
    {"header offset negative", [](RawBase& r, uint32_t) { Put32(r.jdx, 12, 0x80000000); }, "One\r", "<status 8199>",
     true},
    {"header cut inside its fixed part",
     [](RawBase& r, uint32_t second) { r.jhr.resize(second + 40); }, "One\r", "<status 8198>", true, true},
    {"header offset at the very end", [](RawBase& r, uint32_t) { Put32(r.jdx, 12, static_cast<uint32_t>(r.jhr.size())); },
     "One\r", "<status 8198>", true},
    {"subfield length past the file",
     [](RawBase& r, uint32_t second) { Put32(r.jhr, second + 8, 0x7FFFFFFF); }, "One\r", "Two\r", true},
    {"subfield length over the next header", [](RawBase& r, uint32_t) { Put32(r.jhr, 1024 + 8, 0xFFFFFFF0); },
     nullptr, "Two\r"},
    {"subfields cut short", [](RawBase& r, uint32_t) { r.jhr.resize(r.jhr.size() - 5); }, "One\r", "Two\r", true,
     true},
    {"text offset past the file", [](RawBase& r, uint32_t second) { Put32(r.jhr, second + 60, 100); }, "One\r",
     "<status 8200>", true},
    {"text offset negative", [](RawBase& r, uint32_t second) { Put32(r.jhr, second + 60, 0xFFFFFFFF); }, "One\r",
     "<status 8200>", true},
    // In the middle the text runs on to the end of the text file.
    {"text length past the file", [](RawBase& r, uint32_t second) { Put32(r.jhr, second + 64, 0x7FFFFFFF); }, "One\r",
     "Two\rThree\r", true},
    {"text length negative", [](RawBase& r, uint32_t second) { Put32(r.jhr, second + 64, 0xFFFFFFFF); }, "One\r", ""},
    {"text file cut", [](RawBase& r, uint32_t) { r.jdt.resize(6); }, "One\r", "Tw", true, true},
};

TEST_F(JamMsgTest, DamagedBasesAreReadAsFarAsTheyExist) {
  for (const Damage& d : damages) {
    for (const bool middle : {false, true}) {
      if (middle && d.cuts) continue;
      SCOPED_TRACE(std::string(d.what) + (middle ? " (in the middle)" : " (at the end)"));
      RawBase raw;
      raw.Add(SimpleMsg("Bob", "One\r"));
      uint32_t second = raw.Add(SimpleMsg("Bob", "Two\r"));
      if (middle) raw.Add(SimpleMsg("Bob", "Three\r"));
      d.apply(raw, second);
      raw.WriteTo(BasePath());
      ASSERT_TRUE(Open());
      std::string first = OpenAt(1);
      if (d.first != nullptr) {
        EXPECT_EQ(first, d.first);
      }
      EXPECT_EQ(OpenAt(2), d.cutShort && !middle ? "<status 8199>" : d.secondText);
      if (middle) {
        EXPECT_EQ(OpenAt(3), "Three\r");
      }
      EXPECT_EQ(OpenAt(middle ? 4 : 3), "<status 8198>");  // beyond the index
      EXPECT_EQ(OpenAt(0), "<status 8198>");
      Close();
    }
  }
}

TEST_F(JamMsgTest, EveryCutOfTheFilesIsReadSafely) {
  RawBase sound;
  RawMsg m = SimpleMsg("Bob", "One\r");
  m.subfields.push_back(Sub(4, "2:123/456 12345678"));
  m.subfields.push_back(Sub(8, "2:123/456 T"));
  sound.Add(m);
  sound.Add(SimpleMsg("Bob", "Two\r"));
  // One file is shortened at a time while the other two stay whole, from empty up to one byte
  // short of full.
  for (Bytes RawBase::*file : {&RawBase::jhr, &RawBase::jdx, &RawBase::jdt}) {
    std::size_t full = (sound.*file).size();
    for (std::size_t length = 0; length < full; ++length) {
      RawBase raw = sound;
      // Writing the sound base first restores the file that an earlier round had cut.
      raw.WriteTo(BasePath());
      Bytes cut = raw.*file;
      cut.resize(length);
      const char* ext = file == &RawBase::jhr ? "jhr" : file == &RawBase::jdx ? "jdx" : "jdt";
      WriteFileBytes(FilePath(ext), cut);
      // Refusing to open a cut base is an accepted result, and there is nothing to close then.
      if (!Open()) continue;
      for (int32_t n = 1; n <= 2; ++n) {
        base->SetMsgLoc(n);
        if (base->OpenMsg()) {
          // The longest sound text is that of the first message: 27 bytes of MSGID line, 4 of body
          // and 17 of Via line make 48. More than 64 would mean that text came from somewhere
          // else.
          EXPECT_LE(base->GetTextSize(), 64) << ext << " " << length;
          base->CloseMsg();
        }
      }
      Close();
    }
  }
}

}  // namespace
