#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "support/platform/platform.h"

namespace {

// In a child process each: the handlers stay with the process.
TEST(StopSignalTest, TheFirstSignalOnlyAsksForAStop) {
  EXPECT_EXIT(
      {
        InstallStopHandlers();
        if (StopRequested() || StopExitCode() != 0) _exit(1);
        raise(SIGTERM);
        if (!StopRequested() || StopExitCode() != 143) _exit(2);
        raise(SIGINT);  // the first stop asked for is the one that counts
        if (StopExitCode() != 143) _exit(3);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        InstallStopHandlers();
        raise(SIGINT);
        _exit(StopExitCode());
      },
      ::testing::ExitedWithCode(130), "");
}

TEST(StopSignalTest, ASecondSignalOfAKindEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        InstallStopHandlers();
        raise(SIGINT);
        raise(SIGINT);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
