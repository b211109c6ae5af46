#include "support/platform/base_lock.h"

#include <chrono>

#include "support/platform/kept_lock.h"
#include "support/platform/platform.h"

int32_t LockWaitSeconds = DefaultLockWaitSeconds;

namespace {

// The pauses vary within their range, so that two waiters that started
// together do not keep trying at the same moments.
int32_t Pause(int32_t attempt) {
  return LockRetryMinMs + (attempt * 37) % (LockRetryMaxMs - LockRetryMinMs + 1);
}

}  // namespace

bool WaitWhile(const std::function<bool()>& busy) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(LockWaitSeconds < 0 ? 0 : LockWaitSeconds);
  bool keptGone = false;
  for (int32_t attempt = 0;; ++attempt) {
    if (!busy()) return true;
    // Nothing is waited for while this process keeps a lock: the one we
    // want may be kept by a program that waits for one of ours. What we
    // keep goes first, and the lock is tried again at once (it may be one
    // of our own).
    if (!keptGone && KeepingLocks()) {
      keptGone = true;
      LetGoKeptLocks();
      --attempt;
      continue;
    }
    if (Clock::now() >= end || StopRequested()) return false;
    PauseMilliseconds(Pause(attempt));
  }
}

bool WaitForLock(DataFile& file) {
  int32_t result = LockBusy;
  WaitWhile([&] {
    result = file.TryLockFirstByte();
    return result == LockBusy;
  });
  return result == LockHeld;
}
