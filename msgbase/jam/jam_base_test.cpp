// JamBase: the files of a new base, opening (missing files, compaction),
// numbering, deletion, last-read records, attributes and dates.

#include "msgbase/jam/jam_base.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include "msgbase/jam/jam_test_fixture.h"

namespace {

using jamtest::At32;
using jamtest::JamFixture;
using jamtest::RawBase;
using jamtest::SimpleMsg;

void FixedClock(DateTimeRec& dt) {
  dt = DateTimeRec{};
  dt.year = 2000;
  dt.month = 1;
  dt.day = 1;
  dt.hour = 12;
}

class JamBaseTest : public JamFixture {
 protected:
  void TearDown() override {
    SetClockSource(nullptr);
    JamFixture::TearDown();
  }
  // A base of `n` messages to Bob1, Bob2, ... with the texts "Text1\r"...
  void WriteBase(int n) {
    RawBase raw;
    for (int i = 1; i <= n; ++i) raw.Add(SimpleMsg("Bob" + std::to_string(i), "Text" + std::to_string(i) + "\r"));
    raw.WriteTo(BasePath());
  }
};

TEST_F(JamBaseTest, CreateWritesTheFourFiles) {
  SetClockSource(FixedClock);
  ASSERT_TRUE(Create());
  EXPECT_TRUE(base->open);
  EXPECT_EQ(base->path, BasePath() + ".");
  EXPECT_EQ(base->NumberOfMsgs(), 0);
  EXPECT_EQ(base->GetHighMsgNum(), 0);
  Close();

  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"base.jdt", "base.jdx", "base.jhr", "base.jlr"}));
  Bytes expect(1024, 0);
  expect[0] = 'J';
  expect[1] = 'A';
  expect[2] = 'M';
  jamtest::Put32(expect, 4, 946728000);  // 2000-01-01 12:00:00
  jamtest::Put32(expect, 16, 0xFFFFFFFF);
  jamtest::Put32(expect, 20, 1);
  EXPECT_EQ(FileBytes("jhr"), expect);
  EXPECT_TRUE(FileBytes("jdx").empty());
  EXPECT_TRUE(FileBytes("jdt").empty());
  EXPECT_TRUE(FileBytes("jlr").empty());
}

TEST_F(JamBaseTest, FailedCreateRemovesOnlyWhatItMade) {
  MakeDirOnDisk(FilePath("jlr"));  // in the way of the last-read file
  EXPECT_FALSE(Create());
  EXPECT_EQ(base->status, JamStatusLastReadCreateFailed);
  EXPECT_FALSE(base->open);
  EXPECT_EQ(base->headerFile, nullptr);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"base.jlr"}));
}

// What is left of a base whose other files are missing (or do not open) is
// never emptied by a create: the messages stay for a repair.
TEST_F(JamBaseTest, CreateRefusesOverAnyFileOfABase) {
  const struct {
    std::vector<const char*> left;
    int32_t code;
  } cases[] = {
      {{"jhr", "jdx", "jlr"}, JamStatusHeaderCreateFailed},  // text file missing
      {{"jhr", "jdt"}, JamStatusHeaderCreateFailed},
      {{"jdx", "jdt", "jlr"}, JamStatusIndexCreateFailed},
      {{"jdt"}, JamStatusTextCreateFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left.size());
    RemoveBase();
    WriteBase(2);
    std::vector<std::pair<std::string, Bytes>> before;
    for (const char* ext : {"jhr", "jdx", "jdt", "jlr"}) {
      bool keep = false;
      for (const char* l : c.left) keep = keep || std::string(l) == ext;
      if (keep) {
        before.emplace_back(FilePath(ext), FileBytes(ext));
      } else {
        std::remove(FilePath(ext).c_str());
      }
    }
    EXPECT_FALSE(Create());
    EXPECT_EQ(base->status, c.code);
    EXPECT_FALSE(base->open);
    EXPECT_EQ(base->headerFile, nullptr);
    Close();
    EXPECT_EQ(ListDir(dir.path()).size(), c.left.size());
    for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFileBytes(name), bytes) << name;
  }
}

TEST_F(JamBaseTest, CreateOverALastReadFileAloneMakesTheBase) {
  WriteFileText(FilePath("jlr"), "stale pointers!!");
  ASSERT_TRUE(Create());
  Close();
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"base.jdt", "base.jdx", "base.jhr", "base.jlr"}));
  EXPECT_TRUE(FileBytes("jlr").empty());
}

TEST_F(JamBaseTest, MissingFilesAreReported) {
  const std::pair<const char*, int32_t> cases[] = {
      {"jhr", JamStatusNoHeaderFile},
      {"jdx", JamStatusNoIndexFile},
      {"jdt", JamStatusNoTextFile},
  };
  for (const auto& [ext, code] : cases) {
    WriteBase(1);
    std::remove(FilePath(ext).c_str());
    EXPECT_FALSE(Open()) << ext;
    EXPECT_EQ(base->status, code) << ext;
    EXPECT_FALSE(base->open);
    EXPECT_TRUE(base->path.empty());
    Close();
  }
}

TEST_F(JamBaseTest, UnopenableFileReleasesTheOthers) {
  WriteBase(1);
  std::remove(FilePath("jdt").c_str());
  MakeDirOnDisk(FilePath("jdt"));  // there, but no file to open
  EXPECT_FALSE(Open());
  EXPECT_EQ(base->status, JamStatusTextOpenFailed);
  EXPECT_FALSE(base->open);
  EXPECT_TRUE(base->path.empty());
  EXPECT_EQ(base->headerFile, nullptr);
  EXPECT_EQ(base->indexFile, nullptr);
}

TEST_F(JamBaseTest, MissingLastReadFileIsMadeEmpty) {
  RawBase raw;
  raw.Add(SimpleMsg("Bob", "Text\r"));
  raw.WriteTo(BasePath(), /*withLastRead=*/false);
  ASSERT_TRUE(Open());
  EXPECT_EQ(base->NumberOfMsgs(), 1);
  EXPECT_EQ(Read(1), "Text\r");
  EXPECT_EQ(base->GetLastRead(5), 0);
  base->SetLastRead(5, 1);
  Close();
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"base.jdt", "base.jdx", "base.jhr", "base.jlr"}));
  EXPECT_EQ(FileBytes("jlr").size(), 16u);
}

TEST_F(JamBaseTest, NoBaseMeansNoStrayLastReadFile) {
  EXPECT_FALSE(Open());
  EXPECT_EQ(base->status, JamStatusNoHeaderFile);
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST_F(JamBaseTest, HeaderFileWithoutBaseHeaderIsRefused) {
  WriteBase(0);
  WriteFileBytes(FilePath("jhr"), Bytes(1000, 0));
  EXPECT_FALSE(Open());
  EXPECT_EQ(base->status, JamStatusHeaderOpenFailed);
  EXPECT_FALSE(base->open);
  Close();
  EXPECT_EQ(FileBytes("jhr"), Bytes(1000, 0));  // nothing written back
}

TEST_F(JamBaseTest, CloseUpdatesTheCountsAndKeepsTheReservedBytes) {
  RawBase raw;
  raw.Add(SimpleMsg("Bob", "One\r"));
  raw.jhr[24] = 0x5A;  // reserved bytes of another writer
  raw.jhr[1023] = 0xA5;
  raw.WriteTo(BasePath());
  Bytes before = FileBytes("jhr");
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Store("Carl", "Two\r"));
  Close();
  Bytes after = FileBytes("jhr");
  EXPECT_EQ(At32(after, 8), 1u);   // ModCounter
  EXPECT_EQ(At32(after, 12), 2u);  // ActiveMsgs
  EXPECT_TRUE(std::equal(before.begin() + 16, before.end(), after.begin() + 16));
}

TEST_F(JamBaseTest, DeletedRecordsAreCompactedWhenTheCountDiffers) {
  RawBase raw;
  for (int i = 1; i <= 10; ++i) {
    if (i == 3 || i == 7) {
      raw.AddDeleted();
    } else {
      raw.Add(SimpleMsg("Bob", "Text" + std::to_string(i) + "\r"));
    }
  }
  ASSERT_EQ(raw.activeMsgs, 8);
  raw.WriteTo(BasePath());
  Bytes jdx = raw.jdx;

  ASSERT_TRUE(Open());
  EXPECT_EQ(base->NumberOfMsgs(), 8);
  EXPECT_EQ(base->GetHighMsgNum(), 8);
  EXPECT_EQ(FileBytes("jdx").size(), 64u);
  const char* texts[] = {"Text1\r", "Text2\r", "Text4\r", "Text5\r", "Text6\r", "Text8\r", "Text9\r", "Text10\r"};
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(Read(n), texts[n - 1]) << n;
  Close();

  // The same index with ActiveMsgs 10 is used as it stands.
  raw.activeMsgs = 10;
  raw.jdx = jdx;
  raw.WriteTo(BasePath());
  ASSERT_TRUE(Open());
  EXPECT_EQ(base->NumberOfMsgs(), 10);
  EXPECT_EQ(FileBytes("jdx"), jdx);
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(base->MsgExists(n), n != 3 && n != 7) << n;
  base->SeekMsg(3);
  EXPECT_EQ(base->GetMsgNum(), 4);
}

TEST_F(JamBaseTest, TornIndexTailIsDropped) {
  RawBase raw;
  raw.Add(SimpleMsg("Bob", "Text1\r"));
  raw.Add(SimpleMsg("Bob", "Text2\r"));
  raw.jdx.resize(12);  // half of the second record
  raw.WriteTo(BasePath());
  ASSERT_TRUE(Open());
  EXPECT_EQ(base->NumberOfMsgs(), 1);
  EXPECT_EQ(FileBytes("jdx").size(), 8u);
  EXPECT_EQ(Read(1), "Text1\r");
  EXPECT_FALSE(base->MsgExists(2));
}

TEST_F(JamBaseTest, NumbersFollowTheIndex) {
  WriteBase(3);
  ASSERT_TRUE(Open());
  EXPECT_EQ(base->GetHighMsgNum(), 3);
  EXPECT_EQ(base->NumberOfMsgs(), 3);
  for (int n = 0; n <= 4; ++n) EXPECT_EQ(base->MsgExists(n), n >= 1 && n <= 3) << n;
  std::vector<int32_t> seen;
  for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) seen.push_back(base->GetMsgNum());
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  base->SetMsgLoc(2);
  EXPECT_EQ(base->GetMsgLoc(), 2);
}

TEST_F(JamBaseTest, CorruptCountsStayInRange) {
  RawBase raw;
  raw.Add(SimpleMsg("Bob", "Text1\r"));
  raw.baseMsgNum = 0x7FFFFFFF;
  raw.WriteTo(BasePath());
  ASSERT_TRUE(Open());
  EXPECT_EQ(base->GetHighMsgNum(), 0x7FFFFFFF);
  EXPECT_TRUE(base->MsgExists(0x7FFFFFFF));
  EXPECT_FALSE(base->MsgExists(0));
  EXPECT_EQ(Read(0x7FFFFFFF), "Text1\r");
}

// Found by fuzz_jam (fuzz/regressions/jam/base_number_high): the walk from
// message 1 tried every number below BaseMsgNum, some two billion of them.
TEST_F(JamBaseTest, WalkStartsAtTheBaseNumber) {
  RawBase raw;
  raw.baseMsgNum = 0x7FFFFFF0;
  raw.Add(SimpleMsg("Bob", "Text1\r"));
  raw.Add(SimpleMsg("Bob", "Text2\r"));
  raw.WriteTo(BasePath());
  ASSERT_TRUE(Open());
  std::vector<int32_t> seen;
  for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) seen.push_back(base->GetMsgNum());
  EXPECT_EQ(seen, (std::vector<int32_t>{0x7FFFFFF0, 0x7FFFFFF1}));
  base->SetMsgLoc(-5);
  base->SeekNext();
  EXPECT_EQ(base->GetMsgNum(), 0x7FFFFFF0);
  // Backwards from the first message, and from far above the last.
  base->SeekPrior();
  EXPECT_FALSE(base->SeekFound());
  base->SetMsgLoc(0x7FFFFFFF);
  base->SeekPrior();
  EXPECT_EQ(base->GetMsgNum(), 0x7FFFFFF1);
}

TEST_F(JamBaseTest, KillMsgRenumbersTheLaterMessages) {
  WriteBase(3);
  Bytes jhr = FileBytes("jhr");
  Bytes jdt = FileBytes("jdt");
  ASSERT_TRUE(Open());
  base->SeekMsg(2);
  ASSERT_TRUE(base->OpenMsg());
  base->CloseMsg();
  EXPECT_TRUE(base->KillMsg());
  EXPECT_EQ(base->NumberOfMsgs(), 2);
  EXPECT_EQ(base->GetMsgNum(), 1);
  EXPECT_FALSE(base->KillMsg());  // nothing located since the deletion
  base->SeekNext();
  EXPECT_EQ(base->GetMsgNum(), 2);
  EXPECT_EQ(Read(2), "Text3\r");
  Close();

  Bytes jdx = FileBytes("jdx");
  ASSERT_EQ(jdx.size(), 16u);
  // Headers of 76 + 53 bytes at 1024, 1153 and 1282; the second is gone.
  EXPECT_EQ(At32(jdx, 4), 1024u);
  EXPECT_EQ(At32(jdx, 12), 1282u);
  EXPECT_EQ(FileBytes("jdt"), jdt);
  Bytes jhrAfter = FileBytes("jhr");
  EXPECT_EQ(jhrAfter.size(), jhr.size());
  EXPECT_EQ(At32(jhrAfter, 12), 2u);  // ActiveMsgs in the base header
  EXPECT_TRUE(std::equal(jhr.begin() + 1024, jhr.end(), jhrAfter.begin() + 1024));
}

TEST_F(JamBaseTest, KillMsgAlsoDropsDeletedRecordsOthersLeft) {
  RawBase raw;
  raw.Add(SimpleMsg("Bob", "Text1\r"));
  raw.AddDeleted();
  raw.Add(SimpleMsg("Bob", "Text3\r"));
  raw.Add(SimpleMsg("Bob", "Text4\r"));
  raw.activeMsgs = 4;  // counts the deleted record: no compaction at open
  raw.WriteTo(BasePath());
  ASSERT_TRUE(Open());
  base->SeekMsg(4);
  ASSERT_TRUE(base->OpenMsg());
  base->CloseMsg();
  EXPECT_TRUE(base->KillMsg());
  EXPECT_EQ(base->NumberOfMsgs(), 2);
  EXPECT_EQ(Read(1), "Text1\r");
  EXPECT_EQ(Read(2), "Text3\r");
  EXPECT_EQ(FileBytes("jdx").size(), 16u);
}

TEST_F(JamBaseTest, DeletionsSeeIndexChangesOfOthers) {
  // More records than the file buffer holds: the change below lies past it.
  constexpr int Count = 400;
  WriteBase(Count);
  ASSERT_TRUE(Open());
  const auto kill = [&](int32_t n) {
    base->SeekMsg(n);
    ASSERT_TRUE(base->OpenMsg());
    base->CloseMsg();
    ASSERT_TRUE(base->KillMsg());
  };
  kill(1);
  // Another program rewrites a late index record in place (same size); its
  // time moves on, as the next tick of the clock would give it.
  Bytes jdx = FileBytes("jdx");
  ASSERT_EQ(jdx.size(), (Count - 1) * 8u);
  const std::size_t late = 350 * 8;
  jdx[late] = 0x78;  // UserCRC
  WriteFileBytes(FilePath("jdx"), jdx);
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += 10;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, FilePath("jdx").c_str(), times, 0), 0);

  kill(1);
  Bytes after = FileBytes("jdx");
  ASSERT_EQ(after.size(), (Count - 2) * 8u);
  EXPECT_TRUE(std::equal(jdx.begin() + 8, jdx.end(), after.begin()));
  // Our own deletions one after the other.
  kill(5);
  kill(5);
  kill(Count - 4);
  after.erase(after.begin() + 4 * 8, after.begin() + 6 * 8);
  after.resize(after.size() - 8);
  EXPECT_EQ(FileBytes("jdx"), after);
}

TEST_F(JamBaseTest, LastReadRecords) {
  WriteBase(0);
  ASSERT_TRUE(Open());
  EXPECT_EQ(base->GetLastRead(5), 0);
  base->SetLastRead(5, 17);
  EXPECT_EQ(FileBytes("jlr"), (Bytes{5, 0, 0, 0, 5, 0, 0, 0, 17, 0, 0, 0, 17, 0, 0, 0}));
  base->SetLastRead(5, 20);
  EXPECT_EQ(FileBytes("jlr"), (Bytes{5, 0, 0, 0, 5, 0, 0, 0, 20, 0, 0, 0, 20, 0, 0, 0}));
  EXPECT_EQ(base->GetLastRead(5), 20);
  Close();

  // Users 7 and 12 with CRC fields of another writer: the key is UserID and
  // the answer is HighReadMsg.
  Bytes jlr;
  for (uint32_t v : {0xDEADBEEFu, 7u, 1u, 2u, 0x12345678u, 12u, 30u, 40u}) jamtest::Le32(jlr, v);
  jlr.push_back(0xAA);  // a torn record at the end
  WriteFileBytes(FilePath("jlr"), jlr);
  ASSERT_TRUE(Open());
  EXPECT_EQ(base->GetLastRead(12), 40);
  EXPECT_EQ(base->GetLastRead(7), 2);
  base->SetLastRead(9, 3);  // appended over the torn tail
  EXPECT_EQ(base->GetLastRead(9), 3);
  EXPECT_EQ(FileBytes("jlr").size(), 48u);
}

TEST_F(JamBaseTest, AttributesMapOntoHeaderBits) {
  WriteBase(0);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(base->CreateMsg());
  base->SetAttr(MsgAttrHold, true);
  EXPECT_EQ(base->header.attribute, 0x00000080u);
  EXPECT_TRUE(base->IsAttr(MsgAttrHold));
  base->SetAttr(MsgAttrScanned, true);
  base->SetAttr(3, true);
  EXPECT_EQ(base->header.attribute, 0x00000080u);
  EXPECT_FALSE(base->IsAttr(MsgAttrScanned));
  EXPECT_FALSE(base->IsAttr(MsgAttrIsReturnReceipt));
  base->header.attribute |= JamAttrTypeNet;
  base->SetAttr(MsgAttrHold, false);
  EXPECT_EQ(base->header.attribute, JamAttrTypeNet);
  base->CloseMsg();
}

TEST_F(JamBaseTest, DatesAreSecondsSince1970) {
  RawBase raw;
  jamtest::RawMsg m = SimpleMsg("Bob", "x\r");
  m.dateWritten = 946684800;
  m.dateProcessed = 946684800 + 86400 + 3661;
  raw.Add(m);
  raw.WriteTo(BasePath());
  ASSERT_TRUE(Open());
  base->SeekMsg(1);
  ASSERT_TRUE(base->OpenMsg());
  DateTimeRec dt;
  dt.hundredths = 42;
  base->GetDate(dt);
  EXPECT_EQ(std::vector<int>({dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.hundredths}),
            std::vector<int>({2000, 1, 1, 0, 0, 0, 42}));
  base->GetArrivedDate(dt);
  EXPECT_EQ(std::vector<int>({dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second}),
            std::vector<int>({2000, 1, 2, 1, 1, 1}));
  dt.day = 3;
  base->SetDate(dt);
  EXPECT_EQ(base->header.dateWritten, 946684800 + 2 * 86400 + 3661);
  base->SetArrivedDate(dt);
  EXPECT_EQ(base->header.dateProcessed, 946684800 + 2 * 86400 + 3661);
  base->CloseMsg();
}

}  // namespace
