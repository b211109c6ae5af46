// The repair on open of a Squish base: a table of the states that a store
// or a deletion cut short leaves (ours or another program's), each made by
// hand from a sound base of four messages (to-names A, B, C, D), and what
// the next open makes of it. Byte layout: base header msgCount 4, highMsg 8,
// firstFrame 104, lastFrame 108, firstFree 112, lastFree 116, endOffset
// 120; frame header nextFrame 4, prevFrame 8, frameLength 12, msgLength 16,
// frameType 24; index record frameOffset 0, msgId 4 (12 bytes).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "msgbase/squish/squish_test_support.h"

namespace {

using namespace squish_test;

struct Files {
  Bytes sqd;
  Bytes sqi;
};

struct TornCase {
  const char* name;
  std::function<void(Files&)> tear;
  // The to-names the repaired base holds, in order.
  std::vector<std::string> after;
  bool deletedOriginalB = false;  // the journal names B as an original being deleted
};

void PrintTo(const TornCase& c, std::ostream* out) { *out << c.name; }

uint32_t Frame(const Files& f, int n) { return Get32(f.sqi, static_cast<std::size_t>(n - 1) * 12); }

// The frame of message B taken out of the index as the batch deletion's
// in-place rewrite does it (records after it moved down, then the cut).
void IndexWithoutB(Files& f) {
  f.sqi.erase(f.sqi.begin() + 12, f.sqi.begin() + 24);
}

class SquishRepair : public SquishFixture, public ::testing::WithParamInterface<TornCase> {
 protected:
  void TearDown() override {
    SetDeletedOriginalTest(nullptr);
    SquishFixture::TearDown();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) {
      EXPECT_TRUE(base->OpenMsg()) << "message " << base->GetMsgNum();
      names.push_back(base->GetTo());
      base->CloseMsg();
    }
    return names;
  }
};

TEST_P(SquishRepair, OpensAsASoundBaseWithNoMessageLost) {
  const TornCase& c = GetParam();
  for (const char* to : {"A", "B", "C", "D"}) ASSERT_TRUE(AddMessage(to, std::string("text of ") + to + "\r"));
  CloseBase();
  Files f{ReadFileBytes(Sqd()), ReadFileBytes(Sqi())};
  c.tear(f);
  WriteFileBytes(Sqd(), f.sqd);
  WriteFileBytes(Sqi(), f.sqi);
  if (c.deletedOriginalB) {
    SetDeletedOriginalTest([this](const std::string& file, MessageBase& m) {
      return SameFile(file, Sqd()) && m.GetTo() == "B";
    });
  }
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_EQ(base->TakeRepairs().size(), 1u);
  EXPECT_EQ(Names(), c.after);
  EXPECT_FALSE(base->beingWritten);
  CloseBase();
  EXPECT_EQ(CheckSquishFiles(ReadFileBytes(Sqd()), ReadFileBytes(Sqi())), "");
  // A second open finds nothing to repair.
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_TRUE(base->TakeRepairs().empty());
  // And the base takes a new message after the others.
  ASSERT_TRUE(AddMessage("E", "new\r"));
  std::vector<std::string> more = c.after;
  more.push_back("E");
  EXPECT_EQ(Names(), more);
  CloseBase();
  EXPECT_EQ(CheckSquishFiles(ReadFileBytes(Sqd()), ReadFileBytes(Sqi())), "");
}

std::vector<TornCase> Cases() {
  const std::vector<std::string> all = {"A", "B", "C", "D"};
  const std::vector<std::string> withoutB = {"A", "C", "D"};
  std::vector<TornCase> cases;
  // Stores cut short.
  cases.push_back({"StoreWithoutItsIndexRecord", [](Files& f) { f.sqi.resize(36); }, all});
  cases.push_back({"StoreWithoutIndexRecordAndHeader",
                   [](Files& f) {
                     // Header as before D: D's frame after the end it gives, C last.
                     const uint32_t d = Frame(f, 4);
                     const uint32_t c3 = Frame(f, 3);
                     Put32(f.sqd, HdrMsgCount, 3);
                     Put32(f.sqd, HdrLastFrame, c3);
                     Put32(f.sqd, HdrEndOffset, d);
                     Put32(f.sqd, c3 + FrNext, 0);
                     f.sqi.resize(36);
                   },
                   all});
  cases.push_back({"StoreCutInsideItsFrame",
                   [](Files& f) {
                     const uint32_t d = Frame(f, 4);
                     f.sqd.resize(d + 28 + 100);
                     f.sqi.resize(36);
                   },
                   {"A", "B", "C"}});
  cases.push_back({"StoreCutInsideItsFrameHeader",
                   [](Files& f) {
                     f.sqd.resize(Frame(f, 4) + 2);
                     f.sqi.resize(36);
                   },
                   {"A", "B", "C"}});
  // The record on the disk, its frame not (no flush orders the stores
  // between two rounds of a batch): the original is still in its area.
  cases.push_back({"StoreRecordBeforeItsFrame", [](Files& f) { f.sqd.resize(Frame(f, 4)); }, {"A", "B", "C"}});
  cases.push_back({"StoreRecordBeforeHalfItsFrame", [](Files& f) { f.sqd.resize(Frame(f, 4) + 100); },
                   {"A", "B", "C"}});
  cases.push_back({"StoreIndexRecordTorn", [](Files& f) { f.sqi.resize(36 + 5); }, all});
  cases.push_back({"StoreIntoAReusedFrameWrittenInPart",
                   [](Files& f) {
                     // D's frame: its text end no longer zero, as the old bytes
                     // of a reused frame leave it; no record names it.
                     const uint32_t d = Frame(f, 4);
                     f.sqd[d + 28 + Get32(f.sqd, d + FrMsgLength) - 1] = 'x';
                     f.sqi.resize(36);
                   },
                   {"A", "B", "C"}});
  // Deletions cut short.
  // Without the journal the frame is kept: it comes back as the last message.
  cases.push_back({"DeletionIndexDoneFramesAndHeaderOld", [](Files& f) { IndexWithoutB(f); }, {"A", "C", "D", "B"}});
  cases.push_back({"DeletionIndexDoneJournalNamesIt", [](Files& f) { IndexWithoutB(f); }, withoutB, true});
  cases.push_back({"DeletionIndexRewriteTornRecordTwice",
                   [](Files& f) {
                     // C moved down over B, the rest not yet: C twice, old size.
                     for (int i = 0; i < 12; ++i) f.sqi[12 + i] = f.sqi[24 + i];
                   },
                   {"A", "C", "D", "B"}});
  cases.push_back({"DeletionIndexRewriteTornRecordTwiceJournal",
                   [](Files& f) {
                     for (int i = 0; i < 12; ++i) f.sqi[12 + i] = f.sqi[24 + i];
                   },
                   withoutB, true});
  cases.push_back({"DeletionIndexRewriteHalfARecord",
                   [](Files& f) {
                     // The first 6 bytes of C's record over B's.
                     for (int i = 0; i < 6; ++i) f.sqi[12 + i] = f.sqi[24 + i];
                   },
                   {"A", "C", "D", "B"}});
  cases.push_back({"DeletionHalfARecordOverAnOffset",
                   [](Files& f) {
                     // Two bytes only: B's record names no frame at all.
                     Put32(f.sqi, 12, Frame(f, 2) + 3);
                   },
                   withoutB, true});
  cases.push_back({"DeletionFramesDoneHeaderOld",
                   [](Files& f) {
                     // B unlinked and freed, the header as before.
                     const uint32_t a = Frame(f, 1), b = Frame(f, 2), c3 = Frame(f, 3);
                     Put32(f.sqd, a + FrNext, c3);
                     Put32(f.sqd, c3 + FrPrev, a);
                     Put32(f.sqd, b + FrNext, 0);
                     Put32(f.sqd, b + FrPrev, 0);
                     Put16(f.sqd, b + FrType, SquishFrameFree);
                     IndexWithoutB(f);
                   },
                   withoutB});
  // Damage that the index and the frames disagree on.
  cases.push_back({"IndexCutTo100Bytes", [](Files& f) { f.sqi.resize(16); }, all});
  cases.push_back({"IndexEmpty", [](Files& f) { f.sqi.clear(); }, all});
  cases.push_back({"RandomBaseHeader",
                   [](Files& f) {
                     for (std::size_t i = 0; i < 256; ++i) f.sqd[i] = static_cast<uint8_t>(i * 37 + 11);
                   },
                   all});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, SquishRepair, ::testing::ValuesIn(Cases()),
                         [](const auto& p) { return std::string(p.param.name); });

class SquishRepairFixture : public SquishFixture {
 protected:
  void Fill() {
    for (const char* to : {"A", "B", "C"}) ASSERT_TRUE(AddMessage(to, "x\r"));
    CloseBase();
  }
  void Age(int seconds) {
    for (const std::string& name : {Sqd(), Sqi()}) {
      std::filesystem::last_write_time(name, std::filesystem::file_time_type::clock::now() -
                                                 std::chrono::seconds(seconds));
    }
  }
};

// The husky library between counting a new message and writing its index
// record: the last record is blank. Nothing is repaired, the message does
// not exist for navigation, and the base says it is being written.
TEST_F(SquishRepairFixture, ABlankRecordJustWrittenIsAWriterAtWork) {
  Fill();
  Bytes sqd = ReadFileBytes(Sqd());
  Bytes sqi = ReadFileBytes(Sqi());
  Put32(sqd, HdrMsgCount, 4);
  sqi.resize(48, 0);
  WriteFileBytes(Sqd(), sqd);
  WriteFileBytes(Sqi(), sqi);
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_TRUE(base->beingWritten);
  EXPECT_EQ(base->GetHighMsgNum(), 3);
  EXPECT_EQ(base->TakeRepairs().size(), 1u);
  CloseBase();
  EXPECT_EQ(ReadFileBytes(Sqd()), sqd);
  EXPECT_EQ(ReadFileBytes(Sqi()), sqi);
  // Left like that for ten minutes, it was a writer that died: repaired.
  Age(3600);
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_FALSE(base->beingWritten);
  EXPECT_EQ(base->GetHighMsgNum(), 3);
  CloseBase();
  EXPECT_EQ(CheckSquishFiles(ReadFileBytes(Sqd()), ReadFileBytes(Sqi())), "");
}

// A frame signature gone in the middle of a base whose counts disagree:
// the frames after it cannot be told apart safely, so nothing is written:
// the base is read as it stands and says why.
TEST_F(SquishRepairFixture, DamageBeforeFramesThatCountIsLeftAsItIs) {
  Fill();
  Bytes sqd = ReadFileBytes(Sqd());
  Bytes sqi = ReadFileBytes(Sqi());
  Put32(sqd, Get32(sqi, 12), 0x12345678);  // B's signature
  Put32(sqd, HdrMsgCount, 7);
  WriteFileBytes(Sqd(), sqd);
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_NE(base->damage, "");
  // Read as it stands: A and C; nothing goes into it or out of it.
  base->SeekMsg(1);
  EXPECT_TRUE(base->OpenMsg());
  base->CloseMsg();
  EXPECT_FALSE(base->KillMsg());
  EXPECT_FALSE(AddMessage("D", "x\r"));
  EXPECT_EQ(base->status, SquishStatusDamaged);
  CloseBase();
  EXPECT_EQ(ReadFileBytes(Sqd()), sqd);
  EXPECT_EQ(ReadFileBytes(Sqi()), sqi);
}

// A sound base is opened without a write.
TEST_F(SquishRepairFixture, ASoundBaseIsNotWritten) {
  Fill();
  ASSERT_TRUE(base->OpenMsgBase(path));
  base->SeekMsg(2);
  ASSERT_TRUE(base->OpenMsg());
  base->CloseMsg();
  ASSERT_TRUE(base->KillMsg());
  CloseBase();
  const Bytes sqd = ReadFileBytes(Sqd());
  const Bytes sqi = ReadFileBytes(Sqi());
  Age(3600);
  const auto stamp = std::filesystem::last_write_time(Sqd());
  ASSERT_TRUE(base->OpenMsgBase(path));
  EXPECT_TRUE(base->TakeRepairs().empty());
  CloseBase();
  EXPECT_EQ(ReadFileBytes(Sqd()), sqd);
  EXPECT_EQ(ReadFileBytes(Sqi()), sqi);
  EXPECT_EQ(std::filesystem::last_write_time(Sqd()), stamp);
}

}  // namespace
