// Whole runs over Squish bases that are odd but hold whole messages: a
// negative last-read value, a frame whose unused slack runs past the end of
// the data file, and a message whose kludge line is longer than 16,384
// characters. Each is sorted like any other message.

#include <gtest/gtest.h>

#include "tests/area_io.h"
#include "tests/base_check.h"
#include "tests/msg_fixture.h"
#include "tests/run_zorvel.h"
#include "tests/test_util.h"

namespace {

uint32_t Get32(const Bytes& b, std::size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
void Put32(Bytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

class SquishOddRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      messages.push_back(MakeNetmail("Ivan", {2, 5020, 100, 0}, i == 1 ? "Other" : "Sysop", {2, 5020, 999, 0},
                                     "letter " + std::to_string(i), 3));
    }
  }
  // The netmail area as written, read back before the run.
  void Write(const std::string& id) {
    ASSERT_TRUE(WriteArea(id, messages));
    stored.clear();
    ASSERT_TRUE(ReadArea(id, stored));
    ASSERT_EQ(stored.size(), messages.size());
  }
  RunResult Run(const std::string& source, const std::string& extra) {
    WriteFileText(dir.File("zorvel.cfg"), "NETMAIL " + source + "\nTO SYSOP,S" + ProgramPath(dir.File("sysop")) +
                                              "\nPRIORITY TO\nMOVE YES\n" + extra);
    return RunZorvel(dir.path(), {"zorvel.cfg"});
  }
  // The destination holds the messages to Sysop, once each.
  void ExpectSorted() {
    std::vector<AreaMessage> got;
    ASSERT_TRUE(ReadArea("S" + dir.File("sysop"), got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(SameMessage(got[0], stored[0]));
    EXPECT_TRUE(SameMessage(got[1], stored[2]));
    EXPECT_EQ(CheckStoredBase('S', dir.File("sysop")), "");
  }

  TempDir dir;
  std::vector<AreaMessage> messages;
  std::vector<AreaMessage> stored;
};

// The walk from a last-read value of -2,000,000,000 does not step through
// the negative numbers: the area is scanned from its first message at once.
TEST_F(SquishOddRun, ANegativeLastReadValueScansFromTheStart) {
  Write("S" + dir.File("netmail"));
  Bytes sql(8, 0);
  Put32(sql, 4, static_cast<uint32_t>(-2000000000));  // user 1
  WriteFileBytes(dir.File("netmail.sql"), sql);
  const RunResult run = Run("S" + ProgramPath(dir.File("netmail")), "USELASTREAD YES\nUSERNUMBER 1\n");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(Transcript("3 message(s) scanned\n2 message(s) founded\n")), std::string::npos)
      << run.output;
  ExpectSorted();
}

// The last frame claims more room than the data file has; the message
// itself is whole, so it is read and moved.
TEST_F(SquishOddRun, AFrameWhoseSlackRunsPastTheEndIsRead) {
  Write("S" + dir.File("netmail"));
  Bytes sqd = ReadFileBytes(dir.File("netmail.sqd"));
  const Bytes sqi = ReadFileBytes(dir.File("netmail.sqi"));
  const uint32_t last = Get32(sqi, 2 * 12);  // frameOffset of message 3
  Put32(sqd, last + 12, Get32(sqd, last + 16) + 10000);  // frameLength = msgLength + 10000
  WriteFileBytes(dir.File("netmail.sqd"), sqd);
  const RunResult run = Run("S" + ProgramPath(dir.File("netmail")), "");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  ExpectSorted();
}

// A kludge line of 20,000 characters: the copy is stored whole into Squish,
// every run, nothing cut.
TEST_F(SquishOddRun, AKludgeLongerThan16384IsStoredWhole) {
  MakeDirOnDisk(dir.File("netmail"));
  // Written by hand: our own writer would keep the line to 16383 characters.
  MsgFixture m;
  m.from = "Ivan";
  m.to = "Sysop";
  m.subject = "long flags";
  m.origNet = 5020;
  m.origNode = 100;
  m.destNet = 5020;
  m.destNode = 999;
  m.text = "\x01INTL 2:5020/999 2:5020/100\r\x01" "FLAGS " + std::string(20000, 'F') +
           "\r\x01MSGID: 2:5020/100 12345678\rHello\r";
  WriteFileBytes(dir.File("netmail/1.msg"), MakeMsgFile(m));
  std::vector<AreaMessage> source;
  ASSERT_TRUE(ReadArea("F" + dir.File("netmail"), source));
  const RunResult run = Run("F" + ProgramPath(dir.File("netmail")), "");
  EXPECT_EQ(run.output.find("Cannot write"), std::string::npos) << run.output;
  EXPECT_EQ(run.exitCode, 0);
  std::vector<AreaMessage> got;
  ASSERT_TRUE(ReadArea("S" + dir.File("sysop"), got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, source[0].text);
  EXPECT_EQ(CheckStoredBase('S', dir.File("sysop")), "");
  EXPECT_EQ(CreatedNames(dir.File("netmail")), std::vector<std::string>{"lastread"});
}

}  // namespace
