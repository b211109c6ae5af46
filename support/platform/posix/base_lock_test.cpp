// The base lock against another process that locks as the peers do (a
// classic fcntl write lock on byte 0, length 1): waiting, giving up, the
// lock going with the process, and the peers seeing ours.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/platform/base_lock.h"
#include "support/platform/platform.h"
#include "tests/peer_lock.h"
#include "tests/test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class BaseLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    name = dir.File("base.jhr");
    WriteFileBytes(name, Bytes(64, 'j'));
    file.reset(NewDataFile(name, FileReadWrite));
    ASSERT_EQ(file->Status, StreamOk);
  }
  void TearDown() override { LockWaitSeconds = DefaultLockWaitSeconds; }

  TempDir dir;
  std::string name;
  DataFilePtr file;
};

TEST_F(BaseLockTest, WaitsForAPeerAndGivesUpAfterTheWait) {
  PeerLockHolder peer(name, 20000);
  ASSERT_TRUE(peer.held());
  EXPECT_EQ(file->TryLockFirstByte(), LockBusy);
  EXPECT_TRUE(FirstByteLockedByOther(name));
  LockWaitSeconds = 1;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(WaitForLock(*file));
  EXPECT_GE(SecondsSince(start), 0.95);
  // The file is as it was: nothing was written while waiting.
  EXPECT_EQ(ReadFileBytes(name), Bytes(64, 'j'));
}

TEST_F(BaseLockTest, AWaitEndsWhenThePeerEnds) {
  // The peer never unlocks: its exit releases the lock.
  PeerLockHolder peer(name, 400);
  ASSERT_TRUE(peer.held());
  LockWaitSeconds = 30;
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(WaitForLock(*file));
  EXPECT_GE(SecondsSince(start), 0.3);
  EXPECT_TRUE(PeerSeesLock(name));
  file->UnlockFirstByte();
  EXPECT_FALSE(PeerSeesLock(name));
  EXPECT_FALSE(FirstByteLockedByOther(name));
}

TEST_F(BaseLockTest, PeersSeeOurLockUntilReleasedOrClosed) {
  LockWaitSeconds = 0;
  ASSERT_TRUE(WaitForLock(*file));
  EXPECT_TRUE(PeerSeesLock(name));
  {
    // A peer that wants it meanwhile must wait.
    PeerLockHolder peer(name, 0);
    EXPECT_FALSE(peer.held());
  }
  // Another object of ours on the same file, opened and closed, does not
  // take our lock with it.
  DataFile* other = NewDataFile(name, FileReadOnly);
  other->Done();
  EXPECT_TRUE(PeerSeesLock(name));
  file.reset();
  EXPECT_FALSE(PeerSeesLock(name));
}

TEST_F(BaseLockTest, TakingTheLockDropsWhatWasBufferedBeforeIt) {
  uint8_t before[4] = {};
  file->Read(before, 4);
  EXPECT_EQ(before[0], 'j');
  // A peer changes the file after our read.
  Bytes changed(64, 'j');
  changed[0] = 'P';
  changed[60] = 'Q';
  WriteFileBytes(name, changed);
  // Our write goes out before the buffer is dropped.
  file->Seek(10);
  file->Write("w", 1);
  ASSERT_EQ(file->TryLockFirstByte(), LockHeld);
  uint8_t now[64] = {};
  file->Seek(0);
  file->Read(now, 64);
  EXPECT_EQ(now[0], 'P');
  EXPECT_EQ(now[10], 'w');
  EXPECT_EQ(now[60], 'Q');
  file->UnlockFirstByte();
}

TEST_F(BaseLockTest, NoLockOnAMissingFileOrAnUnlockedOne) {
  EXPECT_FALSE(FirstByteLockedByOther(dir.File("none")));
  EXPECT_FALSE(FirstByteLockedByOther(name));
  DataFilePtr missing(NewDataFile(dir.File("none"), FileReadWrite));
  EXPECT_EQ(missing->TryLockFirstByte(), LockUnavailable);
  LockWaitSeconds = 5;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(WaitForLock(*missing));  // at once: there is nothing to wait for
  EXPECT_LT(SecondsSince(start), 4.0);
}

}  // namespace
