// Whole runs on a JAM netmail base that other programs share: messages keep
// their numbers through deletions (ours and a reader's), the last-read
// pointer resumes across the gaps, and another user's last-read record goes
// on naming the same message.

#include <gtest/gtest.h>

#include "msgbase/jam/jam_base.h"
#include "support/platform/platform.h"
#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

uint32_t At32(const Bytes& b, std::size_t at) {
  return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

class JamNumbering : public ::testing::Test {
 protected:
  std::string Base() const { return dir.File("netmail"); }
  std::string Id() const { return "J" + Base(); }
  void Add(const std::string& to, int n) {
    ASSERT_TRUE(WriteArea(Id(), {MakeNetmail("Sender " + std::to_string(n), {2, 5020, static_cast<uint16_t>(n), 0}, to,
                                             {2, 5020, 999, 0}, "Message " + std::to_string(n), 1)}));
  }
  // What a reader does to message n: the JAM deletion.
  void ReaderDeletes(int32_t n) {
    InitPlatform();
    auto* base = new JamBase();
    ASSERT_TRUE(base->OpenMsgBase(Base()));
    base->SeekMsg(n);
    ASSERT_EQ(base->GetMsgNum(), n);
    ASSERT_TRUE(base->OpenMsg());
    base->CloseMsg();
    ASSERT_TRUE(base->KillMsg());
    base->Done();
  }
  // The from-name of message n, or "" when n does not exist.
  std::string FromOf(int32_t n) {
    InitPlatform();
    auto* base = new JamBase();
    std::string from;
    if (base->OpenMsgBase(Base())) {
      base->SetAreaFlag(AreaNetmail, true);
      base->SeekMsg(n);
      if (base->GetMsgNum() == n && base->OpenMsg()) from = base->GetFrom();
    }
    base->Done();
    return from;
  }
  int32_t LastRead(int32_t user) {
    InitPlatform();
    auto* base = new JamBase();
    int32_t value = base->OpenMsgBase(Base()) ? base->GetLastRead(user) : -99;
    base->Done();
    return value;
  }
  RunResult Run() {
    WriteFileText(dir.File("zorvel.cfg"), "NETMAIL J" + ProgramPath(Base()) + "\nTO Sysop,J" +
                                              ProgramPath(dir.File("sysop")) +
                                              "\nPRIORITY TO\nMOVE YES\nUSELASTREAD YES\nUSERNUMBER 1\n");
    return RunZorvel(dir.path(), {"zorvel.cfg"});
  }
  std::string Report(int scanned, int founded) {
    return Transcript(BannerText + "Scanning " + ProgramPath(Base()) + "\n" + std::to_string(scanned) +
                      " message(s) scanned\n" + std::to_string(founded) + " message(s) founded\n\n");
  }

  TempDir dir;
};

TEST_F(JamNumbering, NumbersStayThroughMovesAndReaderDeletions) {
  for (int n = 1; n <= 4; ++n) Add(n % 2 == 1 ? "Sysop" : "Other", n);
  // Another user read up to message 4.
  InitPlatform();
  {
    auto* base = new JamBase();
    ASSERT_TRUE(base->OpenMsgBase(Base()));
    base->SetLastRead(7, 4);
    base->Done();
  }

  RunResult run = Run();
  EXPECT_EQ(run.output, Report(4, 2));
  EXPECT_EQ(CheckStoredBase('J', Base()), "");
  // 1 and 3 moved out; 2 and 4 keep their numbers; user 7 still names 4.
  EXPECT_EQ(FromOf(1), "");
  EXPECT_EQ(FromOf(2), "Sender 2");
  EXPECT_EQ(FromOf(3), "");
  EXPECT_EQ(FromOf(4), "Sender 4");
  EXPECT_EQ(LastRead(1), 4);
  EXPECT_EQ(LastRead(7), 4);
  Bytes jhr = ReadFileBytes(Base() + ".jhr");
  EXPECT_EQ(At32(jhr, 12), 2u);  // ActiveMsgs
  EXPECT_EQ(ReadFileBytes(Base() + ".jdx").size(), 32u);

  // A reader deletes message 2 and the tosser adds two more: the scan goes
  // on after 4 over the gaps, and the new messages take 5 and 6.
  ReaderDeletes(2);
  Add("Sysop", 5);
  Add("Other", 6);
  run = Run();
  EXPECT_EQ(run.output, Report(2, 1));
  EXPECT_EQ(FromOf(4), "Sender 4");
  EXPECT_EQ(FromOf(5), "");
  EXPECT_EQ(FromOf(6), "Sender 6");
  EXPECT_EQ(LastRead(1), 6);
  EXPECT_EQ(LastRead(7), 4);
  EXPECT_EQ(CheckStoredBase('J', Base()), "");

  // The tosser adds one more, and a reader deletes it before the next run:
  // nothing follows the last-read message.
  Add("Other", 7);
  ReaderDeletes(7);
  run = Run();
  EXPECT_EQ(run.output, Transcript(BannerText + "Scanning " + ProgramPath(Base()) + "\n\nNothing to scan !\n"));

  std::vector<AreaMessage> moved;
  ASSERT_TRUE(ReadArea("J" + dir.File("sysop"), moved));
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0].from, "Sender 1");
  EXPECT_EQ(moved[1].from, "Sender 3");
  EXPECT_EQ(moved[2].from, "Sender 5");
}

// A base where an earlier Zorvel compacted the index (records moved up,
// headers keep their old MessageNumber) opens and sorts as it stands.
TEST_F(JamNumbering, BaseCompactedEarlierSortsAsItIs) {
  for (int n = 1; n <= 4; ++n) Add(n == 4 ? "Sysop" : "Other", n);
  // What the compaction left after deleting message 1: records 2, 3, 4
  // moved up, ActiveMsgs 3, headers unchanged.
  Bytes jdx = ReadFileBytes(Base() + ".jdx");
  jdx.erase(jdx.begin(), jdx.begin() + 8);
  WriteFileBytes(Base() + ".jdx", jdx);
  Bytes jhr = ReadFileBytes(Base() + ".jhr");
  jhr[12] = 3;
  WriteFileBytes(Base() + ".jhr", jhr);
  const Bytes headersBefore(jhr.begin() + 1024, jhr.end());

  const RunResult run = Run();
  EXPECT_EQ(run.output, Report(3, 1));
  EXPECT_EQ(FromOf(1), "Sender 2");
  EXPECT_EQ(FromOf(2), "Sender 3");
  EXPECT_EQ(FromOf(3), "");
  EXPECT_EQ(LastRead(1), 2);
  EXPECT_EQ(CheckStoredBase('J', Base()), "");
  // Only the deleted bit of the moved message changed among the headers.
  const Bytes after = ReadFileBytes(Base() + ".jhr");
  std::size_t changed = 0;
  for (std::size_t i = 0; i < headersBefore.size(); ++i) changed += headersBefore[i] != after[1024 + i];
  EXPECT_EQ(changed, 1u);
}

}  // namespace
