// A run that finds the journal of a batch that a crash cut short (the file
// zorvel.pending) first deletes the originals it names that are still there
// with their check value, and so does not copy them again: after it every
// message is in the netmail area or exactly once in its destination. An
// entry whose message changed is left alone, a journal that was not written
// whole deletes nothing, and a dry run only says what the real run will do.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/check_value.h"
#include "app/pending_deletions.h"
#include "app/text_utils.h"
#include "msgbase/area_id.h"
#include "msgbase/message_base.h"
#include "support/platform/platform.h"
#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

constexpr int MessageCount = 8;

class LeftOverBatch : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    InitPlatform();
    for (int i = 1; i <= MessageCount; ++i) {
      const FidoAddress orig{2, 5020, static_cast<uint16_t>(i), 0};
      const FidoAddress dest{2, 5020, 999, 0};
      // The odd ones go to the destination.
      messages_.push_back(MakeNetmail("Sender " + std::to_string(i), orig, i % 2 == 1 ? "Sysop" : "Other", dest,
                                      "Message " + std::to_string(i), 3 + i));
    }
    ASSERT_TRUE(WriteArea(Source(), messages_));
    ASSERT_TRUE(ReadArea(Source(), stored_));
    WriteFileText(dir_.File("zorvel.cfg"), "NETMAIL " + ConfiguredSource() + "\nTO SYSOP,S" +
                                               ProgramPath(dir_.File("sysop")) + "\nPRIORITY TO\nMOVE YES\n");
  }

  std::string Source() const { return Id(GetParam(), dir_.File("netmail")); }
  // As the configuration gives it (and the journal names it).
  std::string ConfiguredSource() const { return Id(GetParam(), ProgramPath(dir_.File("netmail"))); }
  std::string Destination() const { return Id('S', dir_.File("sysop")); }
  static std::string Id(char format, const std::string& path) {
    std::string id(1, format);
    id.append(path);
    return id;
  }

  // The check values of the netmail area's messages by number, read as a
  // run reads a netmail area.
  std::vector<std::string> CheckValues() {
    std::vector<std::string> values(MessageCount + 1);
    MessageBase* base = nullptr;
    if (!OpenArea(base, Source())) return values;
    base->SetAreaFlag(AreaEchomail | AreaLocal, false);
    base->SetAreaFlag(AreaNetmail, true);
    for (int n = 1; n <= MessageCount; ++n) {
      base->SeekMsg(n);
      if (!base->SeekFound() || base->GetMsgNum() != n || !base->OpenMsg()) continue;
      values[n] = BatchCheckValue(*base);
      base->CloseMsg();
    }
    CloseArea(base);
    return values;
  }

  // A crash left the batch of the messages 1, 3 and 5 flushed to the
  // destination and named in the journal, with message 1 already deleted.
  // The journal also names message 2 with a value it no longer has.
  std::string CrashedBatch() {
    const std::vector<std::string> checks = CheckValues();
    std::vector<AreaMessage> copies = {stored_[0], stored_[2], stored_[4]};
    EXPECT_TRUE(WriteArea(Destination(), copies));
    PendingBatch batch;
    batch.areaId = UpperCase(ConfiguredSource());
    batch.entries = {{1, checks[1]}, {2, "0123456789abcdef"}, {3, checks[3]}, {5, checks[5]}};
    MessageBase* base = nullptr;
    EXPECT_TRUE(OpenArea(base, Source()));
    base->SeekMsg(1);
    EXPECT_TRUE(base->OpenMsg());
    base->CloseMsg();
    EXPECT_TRUE(base->KillMsg());
    CloseArea(base);
    return EncodePendingBatch(batch);
  }

  // Each message to Sysop is `times` times in the destination and the
  // others stay where they are, once.
  void ExpectMoved(int times) {
    EXPECT_EQ(CheckStoredBase(GetParam(), dir_.File("netmail"), true), "");
    EXPECT_EQ(CheckStoredBase('S', dir_.File("sysop"), true), "");
    std::vector<AreaMessage> left;
    std::vector<AreaMessage> moved;
    ASSERT_TRUE(ReadArea(Source(), left));
    ASSERT_TRUE(ReadArea(Destination(), moved));
    for (const AreaMessage& m : stored_) {
      int inSource = 0;
      int inDest = 0;
      for (const AreaMessage& l : left) inSource += SameMessage(l, m);
      for (const AreaMessage& d : moved) inDest += SameMessage(d, m);
      EXPECT_EQ(inSource, m.to == "Sysop" ? 0 : 1) << m.subject;
      EXPECT_EQ(inDest, m.to == "Sysop" ? times : 0) << m.subject;
    }
  }

  TempDir dir_;
  std::vector<AreaMessage> messages_;
  std::vector<AreaMessage> stored_;
};

TEST_P(LeftOverBatch, IsFinishedBeforeTheScan) {
  WriteFileText(dir_.File("zorvel.pending"), CrashedBatch());
  const RunResult run = RunZorvel(dir_.path(), {"zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string line = Transcript("Finished an interrupted batch in " + ConfiguredSource() +
                                      ": 2 original(s) deleted, 2 no longer there or changed\nScanning ");
  EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
  // Message 7 is the only one left to move.
  EXPECT_NE(run.output.find(Transcript("\n1 message(s) founded\n")), std::string::npos) << run.output;
  EXPECT_FALSE(FileExistsOnDisk(dir_.File("zorvel.pending")));
  ExpectMoved(1);
}

// A journal cut short was never flushed, so no deletion of its batch began:
// it names nothing, goes, and the scan moves every message as usual.
TEST_P(LeftOverBatch, ATornJournalDeletesNothing) {
  const std::vector<std::string> checks = CheckValues();
  PendingBatch batch;
  batch.areaId = UpperCase(ConfiguredSource());
  batch.entries = {{1, checks[1]}, {3, checks[3]}, {5, checks[5]}};
  const std::string bytes = EncodePendingBatch(batch);
  WriteFileText(dir_.File("zorvel.pending"), bytes.substr(0, bytes.size() - 1));
  const RunResult run = RunZorvel(dir_.path(), {"zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("interrupted batch"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(Transcript("\n4 message(s) founded\n")), std::string::npos) << run.output;
  EXPECT_FALSE(FileExistsOnDisk(dir_.File("zorvel.pending")));
  ExpectMoved(1);
}

// The journal of another configuration's area (one this configuration no
// longer scans) deletes nothing.
TEST_P(LeftOverBatch, AnAreaNotScannedIsLeftAlone) {
  const std::vector<std::string> checks = CheckValues();
  PendingBatch batch;
  batch.areaId = UpperCase(Id(GetParam(), ProgramPath(dir_.File("elsewhere"))));
  batch.entries = {{1, checks[1]}, {3, checks[3]}};
  WriteFileText(dir_.File("zorvel.pending"), EncodePendingBatch(batch));
  const RunResult run = RunZorvel(dir_.path(), {"zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string line = Transcript("An interrupted batch in " + batch.areaId +
                                      " is left as it is: not a netmail area of this configuration\n");
  EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
  EXPECT_FALSE(FileExistsOnDisk(dir_.File("zorvel.pending")));
  ExpectMoved(1);
}

TEST_P(LeftOverBatch, ADryRunOnlySaysSo) {
  const std::string journal = CrashedBatch();
  WriteFileText(dir_.File("zorvel.pending"), journal);
  const RunResult run = RunZorvel(dir_.path(), {"-n", "zorvel.cfg"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string line = Transcript("An interrupted batch in " + ConfiguredSource() +
                                      ": the next run first deletes up to 4 original(s) whose copies are stored\n");
  EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
  EXPECT_EQ(ReadFileText(dir_.File("zorvel.pending")), journal);
  std::vector<AreaMessage> left;
  ASSERT_TRUE(ReadArea(Source(), left));
  EXPECT_EQ(left.size(), stored_.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, LeftOverBatch, ::testing::Values('F', 'S', 'J'), [](const auto& p) {
  return std::string(p.param == 'F' ? "Msg" : p.param == 'S' ? "Squish" : "Jam");
});

}  // namespace
