// JAM bases on a disk that fills up: for every byte budget, a WriteMsg that
// met a failing write reports false, and the base opens afterwards with
// every earlier message intact (and the new one whole when it was stored).

#include <gtest/gtest.h>

#include "msgbase/jam/jam_base.h"
#include "msgbase/jam/jam_test_fixture.h"
#include "tests/test_platform.h"

namespace {

using jamtest::JamFixture;

class JamFaultTest : public JamFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    RemoveFaultyFiles();
    JamFixture::TearDown();
  }

  const std::vector<std::string> earlier = {"First\r", "\x01PID: x\rSecond\r", "Third\r"};
  const std::string newText = "\x01MSGID: 2:123/456 1234abcd\rNew text\r" + std::string(3000, 'n') + "\r";

  void MakeBase() {
    RemoveBase();
    ASSERT_TRUE(Create());
    for (const std::string& t : earlier) ASSERT_TRUE(Store("Bob", t));
    Close();
  }
  void ExpectEarlierMessages() {
    ASSERT_TRUE(Open()) << base->status;
    ASSERT_GE(base->NumberOfMsgs(), 3);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(Read(n), earlier[n - 1]) << n;
  }
};

// What storing newText takes: the text without its MSGID line, 3010 bytes;
// the header, 76 bytes and subfields of 11 (SENDERNAME Ann) + 19 (OADDRESS
// 2:123/456.0) + 11 (RECEIVERNAME Bob) + 19 (DADDRESS, the origin again) +
// 10 (SUBJECT Hi) + 26 (MSGID) bytes; and the 8-byte index record.
constexpr int64_t StoreBytes = 3010 + 76 + 96 + 8;

std::vector<int64_t> Budgets() {
  std::vector<int64_t> budgets;
  for (int64_t b = 0; b < 300; ++b) budgets.push_back(b);
  for (int64_t b = 300; b < StoreBytes - 200; b += 37) budgets.push_back(b);
  for (int64_t b = StoreBytes - 200; b < StoreBytes + 30; ++b) budgets.push_back(b);
  for (int64_t b = StoreBytes + 30; b <= StoreBytes + 1100; b += 53) budgets.push_back(b);
  return budgets;
}

TEST_P(JamFaultTest, FailedWriteMsgReportsFalseAndKeepsTheBase) {
  const bool persistent = GetParam();
  for (int64_t budget : Budgets()) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    MakeBase();
    InstallFaultyFiles(budget, persistent);
    ASSERT_TRUE(Open());
    bool stored = Store("Bob", newText);
    if (!stored) base->KillMsg();  // as the transfer drops a failed copy
    Close();  // writes the base header, which may fail as well
    RemoveFaultyFiles();

    EXPECT_EQ(stored, budget >= StoreBytes);
    ExpectEarlierMessages();
    // The count reaches the file with the base header at close, which the
    // full disk may refuse; the messages do not depend on it.
    if (stored) {
      EXPECT_EQ(Read(4), newText);
    } else {
      EXPECT_EQ(base->NumberOfMsgs(), 3);
      EXPECT_FALSE(base->MsgExists(4));
    }
    // The base takes the next message as well as ever.
    EXPECT_TRUE(Store("Carl", "After\r"));
    EXPECT_EQ(Read(base->GetHighMsgNum()), "After\r");
    EXPECT_EQ(base->GetHighMsgNum(), stored ? 5 : 4);
    Close();
  }
}

INSTANTIATE_TEST_SUITE_P(DiskFull, JamFaultTest, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "Persistent" : "Transient"; });

TEST_F(JamFixture, CreateMsgBaseOnAFullDiskFails) {
  for (int64_t budget : {0, 1, 500, 1023}) {
    InstallFaultyFiles(budget, true);
    EXPECT_FALSE(Create()) << budget;
    EXPECT_EQ(base->status, JamStatusHeaderCreateFailed);
    EXPECT_FALSE(base->open);
    EXPECT_TRUE(ListDir(dir.path()).empty());  // no torn base is left
    Close();
    RemoveFaultyFiles();
  }
  InstallFaultyFiles(1024, true);
  EXPECT_TRUE(Create());
  Close();
  RemoveFaultyFiles();
}

TEST_F(JamFixture, KillMsgOnAFullDiskKeepsEveryMessageReadable) {
  for (int64_t budget = 0; budget <= 24; ++budget) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    RemoveBase();
    ASSERT_TRUE(Create());
    for (const char* t : {"One\r", "Two\r", "Three\r", "Four\r"}) ASSERT_TRUE(Store("Bob", t));
    Close();
    InstallFaultyFiles(budget, true);
    ASSERT_TRUE(Open());
    base->SeekMsg(2);
    ASSERT_TRUE(base->OpenMsg());
    base->CloseMsg();
    bool killed = base->KillMsg();
    Close();
    RemoveFaultyFiles();

    ASSERT_TRUE(Open());
    std::vector<std::string> texts;
    for (base->SeekMsg(1); base->SeekFound(); base->SeekNext()) {
      base->OpenMsg();
      texts.push_back(base->text != nullptr ? Text() : "<unreadable>");
      base->CloseMsg();
    }
    if (killed) {
      EXPECT_EQ(texts, (std::vector<std::string>{"One\r", "Three\r", "Four\r"}));
    } else {
      // Messages other than the one being deleted are never lost.
      for (const char* t : {"One\r", "Three\r", "Four\r"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
      }
    }
    Close();
  }
}

}  // namespace
