// A base lock kept after a store for the stores that follow it: a
// destination that receives one copy after another takes its lock once for
// a short run of them instead of once per copy. The run is short: the lock
// goes after KeptLockMaxChanges stores or KeptLockMaxMs since it was taken,
// whichever comes first (checked at every store and between messages), so
// that another program waiting for it waits no longer than that. Every lock
// kept goes before this process waits for any lock that is busy
// (WaitWhile), before a flush and before deletions: a process never waits
// while it keeps a lock, so two of them can never wait for each other.
//
// The owner (a base) takes the lock itself and calls Keep after a change it
// may keep it for; while Kept, its next change resumes under the lock
// (Resume) without reading its state again, since nobody else can have
// changed it. The owner's end of the run writes what it left pending
// and releases the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

constexpr int32_t KeptLockMaxChanges = 64;
constexpr int32_t KeptLockMaxMs = 50;

class KeptLock {
 public:
  // `letGo`: the owner's end of the run; it writes what the run left
  // pending, releases the lock and calls Ended.
  explicit KeptLock(std::function<void()> letGo) : letGo_(std::move(letGo)) {}
  ~KeptLock();
  KeptLock(const KeptLock&) = delete;
  KeptLock& operator=(const KeptLock&) = delete;

  // After the lock was taken afresh: the run starts (its clock too).
  void Started();
  // After a change under the lock: true (and the lock listed as kept) when
  // the run may go on, false when the owner is to let go now.
  bool Keep();
  // A change begins under a kept lock: it is no longer listed, so that a
  // wait within that change cannot let it go beneath the owner.
  void Resume();
  // The lock was released (or lost); nothing is listed any more.
  void Ended();
  bool Kept() const { return kept_; }

 private:
  friend void LetGoKeptLocks();
  friend void LetGoKeptLocksIfDue();
  bool Due() const;

  std::function<void()> letGo_;
  bool kept_ = false;
  bool listed_ = false;
  int32_t changes_ = 0;
  std::chrono::steady_clock::time_point taken_;
};

// Every lock kept by this process goes now.
void LetGoKeptLocks();
// Those kept longer than KeptLockMaxMs go now.
void LetGoKeptLocksIfDue();
// True while some lock is kept.
bool KeepingLocks();
