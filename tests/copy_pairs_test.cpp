// One netmail message copied between every pair of formats: what each copy
// keeps of its attributes, addresses, kludge lines and JAM subfields, set
// against what the husky library's conversion of the same message gives.
// That library is not installed here; the expected values are written out
// from its documented rules: the *.MSG and Squish attribute words carry the
// FTS-0001 bits (Squish all 32 of its bits), JAM's bits map one to one but
// for IsReturnReceipt = CONFIRMREQ and no JAM bit for ARQ and URQ; a *.MSG
// copy gets INTL, FMPT and TOPT from the stored addresses when its text has
// none; every JAM subfield with a kludge form is that kludge line.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/transfer.h"
#include "msgbase/area_id.h"
#include "msgbase/fido/fido_base.h"
#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "msgbase/squish/squish_base.h"
#include "support/platform/platform.h"
#include "tests/msg_fixture.h"
#include "tests/test_util.h"

namespace {

using jamtest::RawBase;
using jamtest::RawMsg;
using jamtest::Sub;

// 2:40000/100.5 -> 1:65000/56.7: zones, points, and nets and nodes above
// 32767.
const FidoAddress Orig{2, 40000, 100, 5};
const FidoAddress Dest{1, 65000, 56, 7};

// The kludge lines of the message, and a SEEN-BY line in the middle of its
// text that stays text.
const std::vector<std::string> Kludges = {
    "\x01MSGID: 2:40000/100.5 12345678", "\x01REPLY: 1:65000/56.7 87654321", "\x01PID: Peer 1.0",
    "\x01" "FLAGS DIR IMM",             "\x01TZUTC: 0300",                   "\x01TID: Tosser 2.0",
};
const std::string Body = "First line\rSEEN-BY: 5020/1 2\rLast line\r";

// Every attribute bit each source stores, but FILE and FREQ (which turn the
// subject into file names).
constexpr uint16_t MsgSourceBits = 0xF7EF;
constexpr uint32_t SquishSourceBits = 0x4017F7EF;  // with Scanned, UMSGID, Immediate, Locked, 0x00100000
constexpr uint32_t JamSourceBits = 0x4207CFFF;     // bits 0..18 and Locked, TYPENET; no FILEATTACH, FILEREQUEST

struct Pair {
  char from;
  char to;
  uint32_t bits;  // the copy's stored attribute word
};
// F->J: PVT CRASH RCVD SENT TRANSIT ORPHAN KILLSENT LOCAL HOLD DIR RRQ, IRR
// as CONFIRMREQ, TYPENET; S->J adds IMMEDIATE and LOCKED. J->F: the
// sixteen-bit counterparts; J->S with Immediate, Locked and UMSGID.
const Pair Pairs[] = {
    {'F', 'F', 0xF7EF},     {'F', 'S', 0x0002F7EF}, {'F', 'J', 0x020705BF},
    {'S', 'F', 0xF7EF},     {'S', 'S', 0x4017F7EF}, {'S', 'J', 0x420707BF},
    {'J', 'F', 0x37EF},     {'J', 'S', 0x400637EF}, {'J', 'J', 0x4207CFFF},
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t cr = std::min(text.find('\r', at), text.size());
    lines.push_back(text.substr(at, cr - at));
    at = cr + 1;
  }
  return lines;
}

class CopyPairs : public ::testing::Test {
 protected:
  void SetUp() override { InitPlatform(); }
  std::string File(const std::string& name) const { return dir.File(name); }

  // The source in format `f`, holding the message the way that format and
  // its peers store it; its area identifier.
  std::string Source(char f, const std::string& name) {
    const std::string path = File(name);
    std::string kludges;
    for (const std::string& k : Kludges) kludges += k + "\r";
    if (f == 'F') {
      MakeDirOnDisk(path);
      MsgFixture m;
      m.from = "Ann";
      m.to = "Bob";
      m.subject = "Hello";
      m.origNet = Orig.net;
      m.origNode = Orig.node;
      m.destNet = Dest.net;
      m.destNode = Dest.node;
      m.attribute = MsgSourceBits;
      // *.MSG keeps zones and points in its kludge lines.
      m.text = "\x01INTL 1:65000/56 2:40000/100\r\x01" "FMPT 5\r\x01TOPT 7\r" + kludges + Body;
      WriteFileBytes(path + "/2.msg", MakeMsgFile(m));
    } else if (f == 'S') {
      // The addresses only in the header, as the husky library writes a
      // Squish netmail message.
      MessageBase* base = nullptr;
      EXPECT_TRUE(OpenOrCreateArea(base, "S" + path));
      base->SetAreaFlag(AreaEchomail | AreaLocal | AreaNetmail, false);
      EXPECT_TRUE(base->CreateMsg());
      base->SetOrigDest(Orig, Dest);
      base->SetFrom("Ann");
      base->SetTo("Bob");
      base->SetSubj("Hello");
      dynamic_cast<SquishBase*>(base)->msgHeader.attributes = SquishSourceBits;
      TextBuffer* text = base->GetTextBuffer();
      text->Seek(0);
      text->Truncate();
      const std::string all = kludges + Body;
      text->Write(all.data(), static_cast<uint16_t>(all.size()));
      EXPECT_TRUE(base->WriteMsg());
      base->CloseMsg();
      CloseArea(base);
    } else {
      RawMsg m;
      m.subfields = {Sub(2, "Ann"), Sub(0, "2:40000/100.5"), Sub(3, "Bob"), Sub(1, "1:65000/56.7"), Sub(6, "Hello"),
                     Sub(4, "2:40000/100.5 12345678"), Sub(5, "1:65000/56.7 87654321"), Sub(7, "Peer 1.0"),
                     Sub(2003, "DIR IMM"), Sub(2004, "0300"), Sub(2000, "TID: Tosser 2.0")};
      m.attribute = JamSourceBits;
      m.text = Body;
      RawBase raw;
      raw.Add(m);
      raw.WriteTo(path);
    }
    return std::string(1, f) + path;
  }

  // Copies the one message of `sourceId` into `destId`, as the scan does.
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

  // Opens the one message of an area: the base, positioned and open.
  MessageBase* OpenOne(const std::string& id) {
    MessageBase* base = nullptr;
    if (!OpenArea(base, id)) return nullptr;
    base->SetAreaFlag(AreaEchomail | AreaLocal, false);
    base->SetAreaFlag(AreaNetmail, true);
    base->SeekMsg(1);
    if (!base->OpenMsg()) {
      CloseArea(base);
      return nullptr;
    }
    return base;
  }

  // The stored subfields of a JAM base's one message, addresses in 4D, in
  // order of identifier and text.
  std::vector<std::pair<uint16_t, std::string>> JamFields(const std::string& id) {
    std::vector<std::pair<uint16_t, std::string>> out;
    MessageBase* base = OpenOne(id);
    if (base == nullptr) return out;
    auto* jam = dynamic_cast<JamBase*>(base);
    for (const JamSubfield& f : ParseSubfields(jam->subfields.data(), jam->subfields.size())) {
      std::string text = f.text;
      if (f.loId <= 1) {
        FidoAddress a;
        ParseAddress(text, a);
        text = FormatAddress4D(a);
      }
      out.emplace_back(f.loId, text);
    }
    base->CloseMsg();
    CloseArea(base);
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
};

TEST_F(CopyPairs, EveryPairKeepsWhatItsDestinationCanStore) {
  int n = 0;
  for (const Pair& p : Pairs) {
    SCOPED_TRACE(std::string(1, p.from) + " to " + std::string(1, p.to));
    const std::string name = std::to_string(++n);
    const std::string source = Source(p.from, "src" + name);
    const std::string destId = std::string(1, p.to) + File("dest" + name);
    if (p.to == 'F') MakeDirOnDisk(File("dest" + name));
    Copy(source, destId);

    MessageBase* got = OpenOne(destId);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->GetFrom(), "Ann");
    EXPECT_EQ(got->GetTo(), "Bob");
    EXPECT_EQ(got->GetSubj(), "Hello");

    // Attributes: the whole stored word.
    uint32_t bits = 0;
    if (auto* msg = dynamic_cast<FidoMsgBase*>(got)) bits = msg->header.attribute;
    if (auto* sq = dynamic_cast<SquishBase*>(got)) bits = sq->msgHeader.attributes;
    if (auto* jam = dynamic_cast<JamBase*>(got)) bits = jam->header.attribute;
    EXPECT_EQ(bits, p.bits) << std::hex << bits;

    // Addresses, and the stored fields that hold them.
    FidoAddress orig, dest;
    got->GetOrigDest(orig, dest);
    EXPECT_EQ(FormatAddress4D(orig), FormatAddress4D(Orig));
    EXPECT_EQ(FormatAddress4D(dest), FormatAddress4D(Dest));
    if (auto* msg = dynamic_cast<FidoMsgBase*>(got)) {
      EXPECT_EQ(msg->header.origNet, 40000);
      EXPECT_EQ(msg->header.destNet, 65000);
    }
    if (auto* sq = dynamic_cast<SquishBase*>(got)) {
      EXPECT_EQ(FormatAddress4D(sq->msgHeader.origAddress), FormatAddress4D(Orig));
      EXPECT_EQ(FormatAddress4D(sq->msgHeader.destAddress), FormatAddress4D(Dest));
    }

    // The text as the destination hands it out: every kludge line once, the
    // address kludges once each, the body in order with its SEEN-BY line.
    std::string text(static_cast<std::size_t>(got->GetTextSize()), '\0');
    got->SetTextPos(0);
    got->ReadText(text.data(), static_cast<uint16_t>(text.size()));
    const std::vector<std::string> lines = Lines(text);
    for (const std::string& k : Kludges) EXPECT_EQ(std::count(lines.begin(), lines.end(), k), 1) << k.substr(1);
    // Squish to Squish keeps them in the header alone, as its source did.
    const long addressLines = p.from == 'S' && p.to == 'S' ? 0 : 1;
    for (const std::string& k : {std::string("\x01INTL 1:65000/56 2:40000/100"), std::string("\x01" "FMPT 5"),
                                 std::string("\x01TOPT 7")}) {
      EXPECT_EQ(std::count(lines.begin(), lines.end(), k), addressLines) << k.substr(1);
    }
    std::vector<std::string> body;
    for (const std::string& l : lines) {
      if (!l.empty() && l[0] != '\x01') body.push_back(l);
    }
    EXPECT_EQ(body, Lines(Body));
    got->CloseMsg();
    CloseArea(got);

    if (p.to == 'J') {
      // The subfields of a JAM copy: each kludge its own subfield, as the
      // JAM format lists them; the SEEN-BY line stays in the text.
      const std::vector<std::pair<uint16_t, std::string>> want = {
          {0, "2:40000/100.5"},   {1, "1:65000/56.7"}, {2, "Ann"},          {3, "Bob"},
          {4, "2:40000/100.5 12345678"}, {5, "1:65000/56.7 87654321"}, {6, "Hello"}, {7, "Peer 1.0"},
          {2000, "TID: Tosser 2.0"},     {2003, "DIR IMM"},             {2004, "0300"},
      };
      EXPECT_EQ(JamFields(destId), want);
      EXPECT_EQ(ReadFileText(File("dest" + name) + ".jdt"), Body);
    }
  }
}

// JAM -> Squish -> JAM and JAM -> *.MSG -> JAM give back the subfields the
// message started with.
TEST_F(CopyPairs, RoundTripsThroughSquishAndMsgKeepTheSubfields) {
  for (const char via : {'S', 'F'}) {
    SCOPED_TRACE(std::string(1, via));
    const std::string tag(1, via);
    const std::string source = Source('J', "round" + tag);
    if (via == 'F') MakeDirOnDisk(File("via" + tag));
    Copy(source, tag + File("via" + tag));
    Copy(tag + File("via" + tag), "J" + File("back" + tag));
    EXPECT_EQ(JamFields("J" + File("back" + tag)), JamFields(source));
  }
}

// A file both attached and requested, or stored twice, is named once in the
// subject; JAM to *.MSG and on to JAM again.
TEST_F(CopyPairs, AFileNameIsNamedOnceInTheSubject) {
  RawMsg m;
  m.subfields = {Sub(2, "Ann"),      Sub(0, "2:5020/1"),   Sub(3, "Bob"),          Sub(1, "2:5020/2"),
                 Sub(6, "file.zip"), Sub(9, "file.zip"),   Sub(11, "file.zip"),    Sub(9, "other.zip"),
                 Sub(9, "file.zip")};
  m.attribute = JamAttrFileAttach | JamAttrFileRequest | JamAttrTypeNet;
  m.text = "Files\r";
  RawBase raw;
  raw.Add(m);
  raw.WriteTo(File("files"));
  MakeDirOnDisk(File("msgfiles"));
  Copy("J" + File("files"), "F" + File("msgfiles"));
  Copy("F" + File("msgfiles"), "J" + File("jamfiles"));
  for (const std::string& id : {"F" + File("msgfiles"), "J" + File("jamfiles")}) {
    MessageBase* got = OpenOne(id);
    ASSERT_NE(got, nullptr) << id;
    EXPECT_EQ(got->GetSubj(), "file.zip other.zip") << id;
    got->CloseMsg();
    CloseArea(got);
  }
}

}  // namespace
