// JamBase: the files of a new base, opening (missing files, deleted
// records), stable numbering, deletion, last-read records, attributes and dates.

#include "msgbase/jam/jam_base.h"

#include <cctype>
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

// A missing last-read file is made with the stem and extension case of the
// header file, which is the one peers open; of several case variants, the
// one named like the header file is used.
TEST_F(JamBaseTest, LastReadFileIsNamedAsTheHeaderFile) {
  struct Case {
    const char* stem;
    const char* ext[3];  // header, index, text
    std::vector<std::string> lastRead;  // existing last-read files; the first holds user 5
    const char* expect;
  };
  const Case cases[] = {
      {"NETMAIL", {"jhr", "jdx", "jdt"}, {}, "NETMAIL.jlr"},
      {"netmail", {"JHR", "JDX", "JDT"}, {}, "netmail.JLR"},
      {"NetMail", {"Jhr", "jdx", "jdt"}, {}, "NetMail.Jlr"},
      {"NETMAIL", {"jhr", "jdx", "jdt"}, {"NETMAIL.jlr", "netmail.jlr"}, "NETMAIL.jlr"},
      {"NETMAIL", {"jhr", "jdx", "jdt"}, {"NETMAIL.jlr", "NETMAIL.JLR"}, "NETMAIL.jlr"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect + std::string(" #") + std::to_string(n));
    const std::string folder = dir.File("c" + std::to_string(++n));
    MakeDirOnDisk(folder);
    RawBase raw;
    raw.Add(SimpleMsg("Bob", "Text1\r"));
    raw.WriteTo(folder + "/tmp", false);
    for (int i = 0; i < 3; ++i) {
      const std::string from = folder + "/tmp." + std::string(i == 0 ? "jhr" : i == 1 ? "jdx" : "jdt");
      ASSERT_EQ(std::rename(from.c_str(), (folder + "/" + c.stem + "." + c.ext[i]).c_str()), 0);
    }
    for (std::size_t i = 0; i < c.lastRead.size(); ++i) {
      Bytes record;
      if (i == 0) {
        for (int32_t v : {5, 5, 17, 17}) jamtest::Le32(record, static_cast<uint32_t>(v));
      }
      WriteFileBytes(folder + "/" + c.lastRead[i], record);
    }
    Close();
    base = new JamBase();
    // Upper case, as the configuration names it.
    std::string upper = std::string(c.stem);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(base->OpenMsgBase(folder + "/" + upper));
    EXPECT_EQ(base->GetLastRead(5), c.lastRead.empty() ? 0 : 17);
    base->SetLastRead(6, 1);
    Close();
    const std::vector<std::string> files = ListDir(folder);
    EXPECT_NE(std::find(files.begin(), files.end(), c.expect), files.end());
    EXPECT_EQ(files.size(), 3 + std::max<std::size_t>(1, c.lastRead.size()));
    EXPECT_EQ(ReadFileBytes(folder + "/" + c.expect).size(), c.lastRead.empty() ? 16u : 32u);
  }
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

// A base where other programs deleted messages the JAM way is used as it
// stands, whatever ActiveMsgs says: nothing is written at open, the deleted
// numbers do not exist, and every other message keeps its number.
TEST_F(JamBaseTest, DeletedMessagesKeepTheirNumbersAtOpen) {
  struct Case {
    const char* what;
    int32_t activeMsgs;
    bool headerMarkOnly;  // message 7 deleted in its header alone
  };
  const Case cases[] = {
      {"count of the live messages", 8, false},
      {"count of every record", 10, false},
      {"deleted bit in a header whose record looks live", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveBase();
    RawBase raw;
    for (int i = 1; i <= 10; ++i) {
      if (i == 3 || (i == 7 && !c.headerMarkOnly)) {
        raw.AddDeleted();
        continue;
      }
      jamtest::RawMsg m = SimpleMsg("Bob", "Text" + std::to_string(i) + "\r");
      if (i == 7) m.attribute = JamAttrDeleted | JamAttrPrivate;
      raw.Add(m);
    }
    raw.activeMsgs = c.activeMsgs;
    raw.WriteTo(BasePath());
    const Bytes jhr = raw.jhr;
    const Bytes jdx = raw.jdx;

    ASSERT_TRUE(Open());
    EXPECT_EQ(base->NumberOfMsgs(), c.activeMsgs);
    EXPECT_EQ(base->GetHighMsgNum(), 10);
    for (int n = 1; n <= 10; ++n) {
      const bool exists = n != 3 && n != 7;
      EXPECT_EQ(base->MsgExists(n), exists) << n;
      EXPECT_EQ(Read(n), exists ? "Text" + std::to_string(n) + "\r" : std::string("<none>")) << n;
    }
    // Opened directly, a deleted number fails as a record pointing nowhere.
    base->SetMsgLoc(7);
    EXPECT_FALSE(base->OpenMsg());
    EXPECT_EQ(base->status, JamStatusBadHeaderOffset);
    std::vector<int32_t> seen;
    for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) seen.push_back(base->GetMsgNum());
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 4, 5, 6, 8, 9, 10}));
    seen.clear();
    for (base->SetMsgLoc(11), base->SeekPrior(); base->SeekFound(); base->SeekPrior()) seen.push_back(base->GetMsgNum());
    EXPECT_EQ(seen, (std::vector<int32_t>{10, 9, 8, 6, 5, 4, 2, 1}));
    Close();
    EXPECT_EQ(FileBytes("jdx"), jdx);
    EXPECT_EQ(FileBytes("jhr"), jhr);
  }
}

// A torn last record is no message; the next message is stored over it.
TEST_F(JamBaseTest, TornIndexTailIsNoMessage) {
  RawBase raw;
  raw.Add(SimpleMsg("Bob", "Text1\r"));
  raw.Add(SimpleMsg("Bob", "Text2\r"));
  raw.jdx.resize(12);  // half of the second record
  raw.activeMsgs = 1;
  raw.WriteTo(BasePath());
  ASSERT_TRUE(Open());
  EXPECT_EQ(base->GetHighMsgNum(), 1);
  // The torn record is cut by the repair on open.
  EXPECT_EQ(FileBytes("jdx").size(), 8u);
  EXPECT_EQ(Read(1), "Text1\r");
  EXPECT_FALSE(base->MsgExists(2));
  ASSERT_TRUE(Store("Carl", "Text3\r"));
  EXPECT_EQ(FileBytes("jdx").size(), 16u);
  EXPECT_EQ(Read(2), "Text3\r");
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

// The JAM deletion: the header's deleted bit and a deleted index record;
// nothing moves, the counts follow, every other byte stays.
TEST_F(JamBaseTest, KillMsgMarksTheMessageDeleted) {
  WriteBase(3);
  Bytes jhr = FileBytes("jhr");
  Bytes jdx = FileBytes("jdx");
  Bytes jdt = FileBytes("jdt");
  ASSERT_TRUE(Open());
  base->SeekMsg(2);
  ASSERT_TRUE(base->OpenMsg());
  base->CloseMsg();
  EXPECT_TRUE(base->KillMsg());
  EXPECT_EQ(base->NumberOfMsgs(), 2);
  EXPECT_EQ(base->GetHighMsgNum(), 3);
  EXPECT_EQ(base->GetMsgNum(), 2);
  EXPECT_FALSE(base->MsgExists(2));
  EXPECT_FALSE(base->KillMsg());  // nothing located since the deletion
  base->SeekNext();
  EXPECT_EQ(base->GetMsgNum(), 3);
  EXPECT_EQ(Read(3), "Text3\r");
  EXPECT_EQ(Read(2), "<none>");
  // A message stored afterwards takes a new number, never the deleted one.
  ASSERT_TRUE(Store("Carl", "Text4\r"));
  EXPECT_EQ(base->GetHighMsgNum(), 4);
  EXPECT_EQ(Read(4), "Text4\r");
  Close();

  // Headers of 76 + 53 bytes at 1024, 1153 and 1282; the second is deleted.
  Bytes jdxAfter = FileBytes("jdx");
  ASSERT_EQ(jdxAfter.size(), 32u);
  EXPECT_TRUE(std::equal(jdx.begin(), jdx.begin() + 8, jdxAfter.begin()));
  EXPECT_EQ(At32(jdxAfter, 8), 0xFFFFFFFFu);
  EXPECT_EQ(At32(jdxAfter, 12), 0xFFFFFFFFu);
  EXPECT_TRUE(std::equal(jdx.begin() + 16, jdx.end(), jdxAfter.begin() + 16));
  Bytes jdtAfter = FileBytes("jdt");
  EXPECT_TRUE(std::equal(jdt.begin(), jdt.end(), jdtAfter.begin()));
  Bytes jhrAfter = FileBytes("jhr");
  EXPECT_EQ(At32(jhrAfter, 8), 2u);   // ModCounter: one store, one deletion
  EXPECT_EQ(At32(jhrAfter, 12), 3u);  // ActiveMsgs
  EXPECT_EQ(At32(jhrAfter, 1153 + 52), 0x80000000u);
  jhr[1153 + 55] = 0x80;
  EXPECT_TRUE(std::equal(jhr.begin() + 1024, jhr.end(), jhrAfter.begin() + 1024));
  EXPECT_EQ(At32(jhrAfter, 1411 + 48), 4u);  // MessageNumber of the new one
}

// A walk that deletes what it visits sees every message once, with deleted
// records before and after the position, whatever ActiveMsgs said (the
// compacting deletion once moved the later messages down by two here while
// the position went down by one, and one message was never scanned).
TEST_F(JamBaseTest, WalkGoesOnAfterADeletion) {
  for (int32_t active : {5, 4}) {  // counting the deleted record, and not
    SCOPED_TRACE(active);
    RemoveBase();
    RawBase raw;
    raw.Add(SimpleMsg("Bob", "Text1\r"));
    raw.AddDeleted();
    raw.Add(SimpleMsg("Bob", "Text3\r"));
    raw.Add(SimpleMsg("Bob", "Text4\r"));
    raw.Add(SimpleMsg("Bob", "Text5\r"));
    raw.activeMsgs = active;
    raw.WriteTo(BasePath());
    ASSERT_TRUE(Open());
    std::vector<std::string> seen;
    for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) {
      ASSERT_TRUE(base->OpenMsg());
      seen.push_back(Text());
      base->CloseMsg();
      if (base->GetMsgNum() == 3 || base->GetMsgNum() == 4) {
        EXPECT_TRUE(base->KillMsg());
      }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Text1\r", "Text3\r", "Text4\r", "Text5\r"}));
    // ActiveMsgs is counted from the index under the lock of each change,
    // so a count that took in the deleted record is mended.
    EXPECT_EQ(base->NumberOfMsgs(), 2);
    EXPECT_EQ(Read(5), "Text5\r");
    EXPECT_EQ(FileBytes("jdx").size(), 40u);
  }
}

// The transfer drops a copy that was not stored with KillMsg: a message
// that never reached the index deletes nothing, and the last one stays.
TEST_F(JamBaseTest, KillMsgOfAMessageNeverStoredDeletesNothing) {
  WriteBase(3);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(base->CreateMsg());
  base->CloseMsg();
  EXPECT_FALSE(base->KillMsg());
  Close();
  Bytes jdx = FileBytes("jdx");
  ASSERT_EQ(jdx.size(), 24u);
  EXPECT_NE(At32(jdx, 20), 0xFFFFFFFFu);
  ASSERT_TRUE(Open());
  EXPECT_EQ(Read(3), "Text3\r");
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

// Another program making the base while we open it: its header file is
// there (empty) and the others appear while our first look at it waits;
// the base header comes last. The open waits for that too, instead of
// taking the empty header file for no base.
namespace {
DataFileFactory madeBy = nullptr;
std::string makingBase;
Bytes makerHeader;
int headerOpens = 0;
DataFile* MakerAtWork(const std::string& name, int32_t mode) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (lower(name) == lower(makingBase + ".jhr") && (mode & 0xFF) == FileReadWrite) {
    ++headerOpens;
    // The first look: the maker has made the other files meanwhile.
    if (headerOpens == 1) {
      WriteFileBytes(makingBase + ".jdx", {});
      WriteFileBytes(makingBase + ".jdt", {});
    }
    // A later look: the maker has written the base header.
    if (headerOpens == 3) WriteFileBytes(makingBase + ".jhr", makerHeader);
  }
  return madeBy(name, mode);
}
}  // namespace

TEST_F(JamBaseTest, OpenWaitsForTheBaseHeaderOfABaseInTheMaking) {
  WriteBase(0);
  makerHeader = FileBytes("jhr");
  RemoveBase();
  WriteFileBytes(FilePath("jhr"), {});
  makingBase = BasePath();
  headerOpens = 0;
  madeBy = NewDataFile;
  NewDataFile = MakerAtWork;
  const bool opened = Open();
  NewDataFile = madeBy;
  EXPECT_TRUE(opened);
  EXPECT_GE(headerOpens, 3);
  EXPECT_EQ(base->NumberOfMsgs(), 0);
}
