// What a copy made by the transfer carries over from its source: the real
// addresses (also where the text has no kludge naming them), the file names
// of attaches and requests, every JAM attribute bit and subfield, and lines
// of any length. Sources are written byte by byte; the copies are read back
// through the stored fields of their format.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/transfer.h"
#include "msgbase/area_id.h"
#include "msgbase/fido/fido_base.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "msgbase/squish/squish_base.h"
#include "tests/area_io.h"
#include "support/platform/platform.h"
#include "tests/msg_fixture.h"
#include "tests/test_util.h"

namespace {

using jamtest::RawBase;
using jamtest::RawMsg;
using jamtest::Sub;

class CopyFields : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    NewRoot();
  }
  // A fresh folder for the next case's source and destination.
  void NewRoot() {
    root = dir.File("case" + std::to_string(++cases_));
    MakeDirOnDisk(root);
  }
  std::string File(const std::string& name) const { return root + "/" + name; }


  // Writes a *.MSG source holding `m` as 1.msg; its area identifier.
  std::string MsgSource(const MsgFixture& m) {
    MakeDirOnDisk(File("src"));
    WriteFileBytes(File("src/1.msg"), MakeMsgFile(m));
    return "F" + File("src");
  }
  // Writes a JAM source base holding `m` as message 1; its area identifier.
  std::string JamSource(const RawMsg& m) {
    RawBase raw;
    raw.Add(m);
    raw.WriteTo(File("src"));
    return "J" + File("src");
  }
  // Copies message 1 of the source into `destId`, as the scan hands it over.
  void Copy(const std::string& sourceId, const std::string& destId) {
    MessageBase* source = nullptr;
    ASSERT_TRUE(OpenArea(source, sourceId));
    source->SetAreaFlag(AreaEchomail | AreaLocal, false);
    source->SetAreaFlag(AreaNetmail, true);
    source->SeekMsg(1);
    ASSERT_TRUE(source->OpenMsg()) << source->status;
    std::string failure;
    EXPECT_TRUE(TransferMessage(*source, destId, "", source->GetFrom(), source->GetTo(), source->GetSubj(), failure))
        << failure;
    source->CloseMsg();
    CloseArea(source);
  }
  // The stored subfields of message n of a JAM base, as read.
  std::vector<JamSubfield> JamSubfields(const std::string& path, int32_t n, JamMsgHeader* header = nullptr) {
    auto* base = new JamBase();
    std::vector<JamSubfield> fields;
    if (base->OpenMsgBase(path)) {
      base->SeekMsg(n);
      if (base->OpenMsg()) {
        fields = ParseSubfields(base->subfields.data(), base->subfields.size());
        if (header != nullptr) *header = base->header;
      }
    }
    base->Done();
    return fields;
  }
  static std::string Field(const std::vector<JamSubfield>& fields, uint16_t loId) {
    for (const JamSubfield& f : fields)
      if (f.loId == loId) return f.text;
    return "<none>";
  }

  TempDir dir;
  std::string root;

 private:
  int cases_ = 0;
};

// Netmail from 5020/1 to 5020/2 in *.MSG: net and node from the header,
// points from FMPT/TOPT, zones from INTL, else from the MSGID's origin.
TEST_F(CopyFields, AddressesOfTheSourceReachEveryFormat) {
  struct Case {
    const char* what;
    std::string text;
    const char* orig;
    const char* dest;
  };
  const Case cases[] = {
      {"no kludges", "Hi\r", "0:5020/1.0", "0:5020/2.0"},
      {"MSGID only", "\x01MSGID: 2:5020/1 12345678\rHi\r", "2:5020/1.0", "2:5020/2.0"},
      {"MSGID and points", "\x01MSGID: 2:5020/1.3 12345678\r\x01" "FMPT 3\r\x01TOPT 4\rHi\r", "2:5020/1.3",
       "2:5020/2.4"},
      {"INTL to another zone", "\x01INTL 1:100/2 2:5020/1\r\x01MSGID: 2:5020/1 12345678\rHi\r", "2:5020/1.0",
       "1:100/2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (char format : {'J', 'S'}) {
      SCOPED_TRACE(format);
      NewRoot();
      MsgFixture m;
      m.from = "Ann";
      m.to = "Bob";
      m.subject = "Hello";
      m.origNet = 5020;
      m.origNode = 1;
      m.destNet = 5020;
      m.destNode = 2;
      m.text = c.text;
      Copy(MsgSource(m), std::string(1, format) + File("dest"));
      if (format == 'J') {
        const std::vector<JamSubfield> fields = JamSubfields(File("dest"), 1);
        EXPECT_EQ(Field(fields, JamSubOAddress), c.orig);
        EXPECT_EQ(Field(fields, JamSubDAddress), c.dest);
      } else {
        auto* base = new SquishBase();
        ASSERT_TRUE(base->OpenMsgBase(File("dest")));
        base->SeekMsg(1);
        ASSERT_TRUE(base->OpenMsg());
        EXPECT_EQ(FormatAddress4D(base->msgHeader.origAddress), c.orig);
        EXPECT_EQ(FormatAddress4D(base->msgHeader.destAddress), c.dest);
        base->Done();
      }
    }
  }
}

// A JAM message carries its addresses in OADDRESS and DADDRESS alone (no
// MSGID, no INTL): a *.MSG copy has them in its header.
TEST_F(CopyFields, JamAddressesReachTheMsgHeader) {
  RawMsg m;
  m.subfields = {Sub(2, "Ann"), Sub(0, "2:5020/1"), Sub(3, "Bob"), Sub(1, "2:5020/2")};
  m.text = "Hi\r";
  m.attribute = JamAttrTypeNet;
  const std::string source = JamSource(m);
  MakeDirOnDisk(File("dest"));
  Copy(source, "F" + File("dest"));
  auto* base = new FidoMsgBase();
  ASSERT_TRUE(base->OpenMsgBase(File("dest")));
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(base->header.origNet, 5020);
  EXPECT_EQ(base->header.origNode, 1);
  EXPECT_EQ(base->header.destNet, 5020);
  EXPECT_EQ(base->header.destNode, 2);
  FidoAddress orig;
  FidoAddress dest;
  base->GetOrigDest(orig, dest);
  EXPECT_EQ(FormatAddress4D(orig), "2:5020/1.0");
  EXPECT_EQ(FormatAddress4D(dest), "2:5020/2.0");
  base->Done();
}

// The files of an attach or a request are the subject of every copy, whole
// up to the destination's own field: 71 characters in *.MSG and Squish,
// 255 in JAM.
TEST_F(CopyFields, FileNamesMakeTheSubjectOfTheCopy) {
  std::string many;
  std::vector<Bytes> manyFiles;
  for (int i = 10; i < 40; ++i) {
    const std::string name = "file" + std::to_string(i) + ".zip";
    many += (many.empty() ? "" : " ") + name;
    manyFiles.push_back(Sub(9, name));
  }
  struct Case {
    const char* what;
    uint32_t attribute;
    std::vector<Bytes> files;
    std::string subject;
  };
  const Case cases[] = {
      {"two attached files", JamAttrFileAttach, {Sub(9, "a.zip"), Sub(9, "b.zip")}, "a.zip b.zip"},
      {"a request", JamAttrFileRequest, {Sub(11, "\x8f\xe0\xa8\xa2\xa5\xe2"), Sub(11, "#6")},
       "\x8f\xe0\xa8\xa2\xa5\xe2 #6"},
      {"thirty files", JamAttrFileAttach, manyFiles, many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (char format : {'F', 'S', 'J'}) {
      SCOPED_TRACE(format);
      NewRoot();
      RawMsg m;
      m.subfields = {Sub(2, "Ann"), Sub(3, "Bob"), Sub(6, c.subject), Sub(0, "2:5020/1"), Sub(1, "2:5020/2")};
      for (const Bytes& f : c.files) m.subfields.push_back(f);
      m.attribute = c.attribute | JamAttrTypeNet;
      m.text = "Files\r";
      const std::string source = JamSource(m);
      if (format == 'F') MakeDirOnDisk(File("dest"));
      Copy(source, std::string(1, format) + File("dest"));
      std::vector<AreaMessage> got;
      ASSERT_TRUE(ReadArea(std::string(1, format) + File("dest"), got));
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].subject, c.subject.substr(0, format == 'J' ? 255 : 71));
    }
  }
}

// JAM to JAM: every attribute bit, the subfields we do not interpret (in
// their order, after ours) and the file subfields as they were.
TEST_F(CopyFields, JamToJamKeepsEveryBitAndSubfield) {
  const uint32_t bits = 0x42008604u | JamAttrFileAttach | JamAttrHold | 0x00400000u;
  const Bytes unknown[] = {Sub(2004, "0100"), Sub(13, "x"), Sub(1000, std::string(300, 'u')),
                           Sub(11, "NOT A REQUEST"), Sub(0x7777, std::string("bin\0ary", 7), 3)};
  RawMsg m;
  m.subfields = {Sub(2, "Ann"), Sub(3, "Bob"), Sub(6, "a.zip b.zip"), unknown[0], Sub(0, "2:5020/1"),
                 Sub(1, "2:5020/2"), Sub(9, "a.zip"), unknown[1], Sub(10, std::string("b.zip\0B.ZIP", 11)),
                 unknown[2], Sub(4, "2:5020/1 12345678"), unknown[3], unknown[4]};
  m.attribute = bits;
  m.text = "Body\r";
  const std::string source = JamSource(m);
  Copy(source, "J" + File("dest"));
  auto* base = new JamBase();
  ASSERT_TRUE(base->OpenMsgBase(File("dest")));
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(base->header.attribute, bits);
  EXPECT_EQ(base->GetSubj(), "a.zip b.zip");
  Bytes stored(base->subfields.begin(), base->subfields.end());
  base->Done();
  Bytes want;
  for (const Bytes& b : {Sub(2, "Ann"), Sub(0, "2:5020/1.0"), Sub(3, "Bob"), Sub(1, "2:5020/2.0"), Sub(6, "a.zip b.zip"),
                         Sub(9, "a.zip"), Sub(10, std::string("b.zip\0B.ZIP", 11)), Sub(2004, "0100"),
                         Sub(4, "2:5020/1 12345678")})
    want.insert(want.end(), b.begin(), b.end());
  // TZUTCINFO is a kludge of ours now (TZUTC), in its place among them.
  for (const Bytes& b : unknown) {
    if (&b != &unknown[0]) want.insert(want.end(), b.begin(), b.end());
  }
  EXPECT_EQ(stored, want);

  // An attach without file subfields stays one: none are made up for it.
  NewRoot();
  m.subfields = {Sub(2, "Ann"), Sub(3, "Bob"), Sub(6, "All bits"), Sub(0, "2:5020/1"), Sub(1, "2:5020/2"), unknown[0]};
  m.attribute = 0x7FFFFFFFu;
  Copy(JamSource(m), "J" + File("dest"));
  base = new JamBase();
  ASSERT_TRUE(base->OpenMsgBase(File("dest")));
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  EXPECT_EQ(base->header.attribute, 0x7FFFFFFFu);
  stored.assign(base->subfields.begin(), base->subfields.end());
  base->Done();
  want.clear();
  for (const Bytes& b : {Sub(2, "Ann"), Sub(0, "2:5020/1.0"), Sub(3, "Bob"), Sub(1, "2:5020/2.0"), Sub(6, "All bits"),
                         unknown[0]})
    want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(stored, want);
}

// A line of 20,000 characters, and a kludge line of 1,000, arrive whole in
// every pair of formats.
TEST_F(CopyFields, LongLinesSurviveEveryPairOfFormats) {
  const std::string longLine(20000, 'w');
  const std::string longKludge = "\x01X-LONG: " + std::string(1000, 'k');
  for (char from : {'F', 'S', 'J'}) {
    for (char to : {'F', 'S', 'J'}) {
      SCOPED_TRACE(std::string(1, from) + " to " + to);
      NewRoot();
      if (from == 'F') MakeDirOnDisk(File("src"));
      if (to == 'F') MakeDirOnDisk(File("dest"));
      AreaMessage m = MakeNetmail("Ann", {2, 5020, 1, 0}, "Bob", {2, 5020, 2, 0}, "Long", 2);
      m.text = longKludge + "\r" + m.text + longLine + "\rafter\r";
      const std::string source = std::string(1, from) + File("src");
      ASSERT_TRUE(WriteArea(source, {m}));
      Copy(source, std::string(1, to) + File("dest"));
      std::vector<AreaMessage> got;
      ASSERT_TRUE(ReadArea(std::string(1, to) + File("dest"), got));
      ASSERT_EQ(got.size(), 1u);
      EXPECT_NE(got[0].text.find("\r" + longLine + "\rafter\r"), std::string::npos);
      EXPECT_NE(got[0].text.find(longKludge + "\r"), std::string::npos);
    }
  }
}

}  // namespace
