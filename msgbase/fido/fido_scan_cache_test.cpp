#include "msgbase/fido/fido_scan_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/fido/fido_base.h"
#include "support/platform/platform.h"
#include "tests/test_util.h"

namespace {

struct AreaState {
  std::vector<int32_t> numbers;
  int32_t count = 0;
  int32_t high = 0;
  bool operator==(const AreaState&) const = default;
};

class FidoScanCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    ForgetKeptScans();
    area = tmp.File("area");
    MakeDirOnDisk(area);
  }
  void TearDown() override { ForgetKeptScans(); }

  // What an opening finds, with the kept scans as they are or, with `fresh`,
  // forgotten first (the directory read as every opening did before).
  AreaState Open(bool fresh) {
    if (fresh) ForgetKeptScans();
    FidoMsgBase* base = new FidoMsgBase();
    EXPECT_TRUE(base->OpenMsgBase(area));
    AreaState state{base->presentNumbers,
                    base->NumberOfMsgs(), base->GetHighMsgNum()};
    base->Done();
    return state;
  }

  // One copy into the area as the transfer makes it: open, create, write,
  // close. Returns the number given.
  int32_t Store(const std::string& body) {
    FidoMsgBase* base = new FidoMsgBase();
    EXPECT_TRUE(base->OpenMsgBase(area));
    EXPECT_TRUE(base->CreateMsg());
    base->SetTo("Sysop");
    base->GetTextBuffer()->Write(body.data(), static_cast<uint16_t>(body.size()));
    EXPECT_TRUE(base->WriteMsg());
    const int32_t number = base->GetMsgNum();
    base->CloseMsg();
    base->Done();
    return number;
  }

  void Kill(int32_t number) {
    FidoMsgBase* base = new FidoMsgBase();
    EXPECT_TRUE(base->OpenMsgBase(area));
    base->SeekMsg(number);
    EXPECT_TRUE(base->KillMsg());
    base->Done();
  }

  // The kept scan and a fresh read agree; the kept one is left in place.
  void ExpectKeptMatchesFresh(const char* step) {
    const AreaState kept = Open(false);
    const AreaState fresh = Open(true);
    EXPECT_TRUE(kept == fresh) << step << ": kept " << kept.count << "/" << kept.high << ", read " << fresh.count
                               << "/" << fresh.high;
  }

  TempDir tmp;
  std::string area;
};

TEST_F(FidoScanCacheTest, KeptScanFollowsOurStoresAndKillsExactly) {
  // Names a scan counts in odd ways: a number with leading zeros beside the
  // same number, a name that is no number, a directory with a message name.
  WriteFileText(area + "/3.msg", "x");
  WriteFileText(area + "/0007.MSG", "x");
  WriteFileText(area + "/7.msg", "x");
  WriteFileText(area + "/README.MSG", "x");
  MakeDirOnDisk(area + "/5.msg");
  ExpectKeptMatchesFresh("start");
  for (int i = 0; i < 4; ++i) {
    Store("hello\r");
    ExpectKeptMatchesFresh("store");
  }
  Kill(8);   // the first stored
  ExpectKeptMatchesFresh("kill 8");
  Kill(11);  // the highest
  ExpectKeptMatchesFresh("kill 11");
  Kill(7);   // one of two files of number 7
  ExpectKeptMatchesFresh("kill 7");
  Kill(3);
  ExpectKeptMatchesFresh("kill 3");
  // The kept highest number is that of a fresh scan: the next store takes 11
  // again, as it did when every opening read the directory.
  EXPECT_EQ(Store("again\r"), 11);
  ExpectKeptMatchesFresh("store after kills");
}

TEST_F(FidoScanCacheTest, ChangesByOthersAreSeenAtTheNextOpening) {
  Store("one\r");
  Store("two\r");
  Open(false);
  WriteFileText(area + "/40.msg", "theirs");
  EXPECT_EQ(Open(false).high, 40);
  ASSERT_EQ(unlink((area + "/40.msg").c_str()), 0);
  ASSERT_EQ(unlink((area + "/3.msg").c_str()), 0);  // the second stored (2.msg is the first)
  const AreaState state = Open(false);
  EXPECT_EQ(state.high, 2);
  EXPECT_EQ(state.count, 1);
}

TEST_F(FidoScanCacheTest, FileMadeUnseenInTheSameClockTickIsNeverEmptied) {
  Store("one\r");
  Open(false);
  // Another program makes 2.MSG, and the directory's time stays as it was:
  // as when both changes fall into one tick of a coarse clock.
  struct stat before;
  ASSERT_EQ(stat(area.c_str(), &before), 0);
  WriteFileText(area + "/2.msg", "theirs");
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, area.c_str(), times, 0), 0);
  struct stat after;
  ASSERT_EQ(stat(area.c_str(), &after), 0);
  if (after.st_size != before.st_size) GTEST_SKIP() << "directory size changed: the stamp sees the change anyway";

  EXPECT_EQ(Store("ours\r"), 3);
  EXPECT_EQ(ReadFileText(area + "/2.msg"), "theirs");
  ExpectKeptMatchesFresh("after the race");
}

}  // namespace
