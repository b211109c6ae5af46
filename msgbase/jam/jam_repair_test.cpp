// The repair on open of a JAM base: a table of what a store or a deletion
// cut short leaves, each made by hand from a sound base of four messages
// (to-names A, B, C, D; the text of each is its name and a CR), and what the
// next open makes of it. Byte layout: base header ActiveMsgs 12, ModCounter
// 8; index record (8 bytes) UserCRC 0, HdrOffset 4; message header
// Attribute 52 (deleted 0x80000000), TxtOffset 60, TxtLen 64.
#include <gtest/gtest.h>

#include <functional>

#include "msgbase/jam/jam_test_fixture.h"
#include "tests/base_check.h"

namespace {

using namespace jamtest;

struct Files {
  Bytes jhr;
  Bytes jdx;
  Bytes jdt;
};

struct TornCase {
  const char* name;
  std::function<void(Files&)> tear;
  std::vector<std::string> after;  // the to-names of the live messages, in order
  int32_t records;                 // index records afterwards (deleted ones included)
  bool repaired = true;            // the open reports a repair
  bool deep = false;               // app/ finishes the journal of a crashed batch
};

void PrintTo(const TornCase& c, std::ostream* out) { *out << c.name; }

uint32_t Header(const Files& f, int n) { return At32(f.jdx, static_cast<std::size_t>(n - 1) * 8 + 4); }

class JamRepair : public JamFixture, public ::testing::WithParamInterface<TornCase> {
 protected:
  void TearDown() override {
    SetDeletedOriginalTest(nullptr);
    JamFixture::TearDown();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) {
      EXPECT_TRUE(base->OpenMsg()) << base->GetMsgNum();
      names.push_back(base->GetTo());
      base->CloseMsg();
    }
    return names;
  }
};

TEST_P(JamRepair, OpensAsASoundBaseWithNoMessageLost) {
  const TornCase& c = GetParam();
  ASSERT_TRUE(Create());
  for (const char* to : {"A", "B", "C", "D"}) ASSERT_TRUE(Store(to, std::string(to) + "\r"));
  Close();
  Files f{FileBytes("jhr"), FileBytes("jdx"), FileBytes("jdt")};
  c.tear(f);
  WriteFileBytes(FilePath("jhr"), f.jhr);
  WriteFileBytes(FilePath("jdx"), f.jdx);
  WriteFileBytes(FilePath("jdt"), f.jdt);
  if (c.deep) SetDeletedOriginalTest([](const std::string&, MessageBase&) { return false; });
  ASSERT_TRUE(Open());
  EXPECT_EQ(base->TakeRepairs().empty(), !c.repaired);
  EXPECT_FALSE(base->beingWritten);
  EXPECT_EQ(Names(), c.after);
  Close();
  SetDeletedOriginalTest(nullptr);
  EXPECT_EQ(FileBytes("jdx").size(), static_cast<std::size_t>(c.records) * 8);
  EXPECT_EQ(CheckStoredBase('J', BasePath()), "");
  // A new message goes after the others and reads whole: no record of the
  // cut-short store points into its bytes.
  ASSERT_TRUE(Open());
  EXPECT_TRUE(base->TakeRepairs().empty());
  ASSERT_TRUE(Store("E", "E\r"));
  std::vector<std::string> more = c.after;
  more.push_back("E");
  EXPECT_EQ(Names(), more);
  EXPECT_TRUE(Read(c.records + 1).ends_with("E\r")) << Read(c.records + 1);
  Close();
  EXPECT_EQ(CheckStoredBase('J', BasePath()), "");
}

std::vector<TornCase> Cases() {
  const std::vector<std::string> abc = {"A", "B", "C"};
  std::vector<TornCase> cases;
  // Stores cut short: the index record on the disk before what it names.
  cases.push_back({"IndexRecordBeforeItsHeader",
                   [](Files& f) { f.jhr.resize(Header(f, 4)); }, abc, 4});
  cases.push_back({"IndexRecordBeforeHalfItsHeader",
                   [](Files& f) { f.jhr.resize(Header(f, 4) + 40); }, abc, 4});
  cases.push_back({"HeaderBeforeItsText",
                   [](Files& f) { f.jdt.resize(f.jdt.size() - 2); }, abc, 4});
  cases.push_back({"TwoStoresBeforeTheirTexts",
                   [](Files& f) { f.jdt.resize(f.jdt.size() - 3); }, {"A", "B"}, 4});
  cases.push_back({"TornIndexRecord", [](Files& f) { f.jdx.resize(f.jdx.size() - 3); }, abc, 3});
  // Deletions cut short: the deleted bit on the disk, the index record not.
  cases.push_back({"DeletedBitUnderALiveRecord",
                   [](Files& f) {
                     const uint32_t b = Header(f, 2);
                     Put32(f.jhr, b + 52, At32(f.jhr, b + 52) | 0x80000000u);
                   },
                   {"A", "C", "D"}, 4, true, true});
  // A sound base: nothing to do, nothing written.
  cases.push_back({"Sound", [](Files&) {}, {"A", "B", "C", "D"}, 4, false});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, JamRepair, ::testing::ValuesIn(Cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// The next change of a base counts ActiveMsgs again and never counts a
// deleted header under a live-looking record; that record is completed.
TEST_F(JamFixture, ADeletedHeaderIsNeverCountedAndItsRecordIsCompleted) {
  ASSERT_TRUE(Create());
  for (const char* to : {"A", "B", "C"}) ASSERT_TRUE(Store(to, "x\r"));
  Close();
  Bytes jhr = FileBytes("jhr");
  const uint32_t b = At32(FileBytes("jdx"), 8 + 4);
  Put32(jhr, b + 52, At32(jhr, b + 52) | 0x80000000u);
  WriteFileBytes(FilePath("jhr"), jhr);
  // Written anew, as a later run finds it: this process keeps the count of
  // its earlier objects while the index file's stamp does not change.
  WriteFileBytes(FilePath("jdx"), FileBytes("jdx"));
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Store("D", "y\r"));
  Close();
  const Bytes jdx = FileBytes("jdx");
  EXPECT_EQ(At32(FileBytes("jhr"), 12), 3u);  // A, C, D
  EXPECT_EQ(At32(jdx, 8 + 4), 0xFFFFFFFFu);
  EXPECT_EQ(At32(jdx, 8), 0xFFFFFFFFu);
}

}  // namespace
