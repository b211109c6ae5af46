/*
 * Tracks the locks this process holds on to between uses in one process-wide list, so that they
 * can all be released before a wait. Started begins the count and the clock, Keep lists the lock
 * while neither limit is reached, and Resume takes it off again.
 */
#include "support/platform/kept_lock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

std::vector<KeptLock*>& Listed() {
  static std::vector<KeptLock*> listed;
  return listed;
}

void Unlist(KeptLock* lock) {
  auto& listed = Listed();
  listed.erase(std::remove(listed.begin(), listed.end(), lock), listed.end());
}

}  // namespace

KeptLock::~KeptLock() { Resume(); }

void KeptLock::Started() {
  Resume();
  kept_ = true;
  changes_ = 0;
  taken_ = std::chrono::steady_clock::now();
}

bool KeptLock::Due() const {
  return changes_ >= KeptLockMaxChanges ||
         std::chrono::steady_clock::now() - taken_ >= std::chrono::milliseconds(KeptLockMaxMs);
}

bool KeptLock::Keep() {
  if (!kept_) return false;
  // The present change counts before the test, so change number KeptLockMaxChanges is already
  // refused.
  ++changes_;
  if (Due()) return false;
  if (!listed_) Listed().push_back(this);
  listed_ = true;
  return true;
}

void KeptLock::Resume() {
  if (listed_) Unlist(this);
  listed_ = false;
}

void KeptLock::Ended() {
  Resume();
  kept_ = false;
  changes_ = 0;
}

void LetGoKeptLocks() {
  // Letting go unlists the lock; the list is taken over first.
  std::vector<KeptLock*> all;
  all.swap(Listed());
  for (KeptLock* lock : all) {
    // The swap emptied the shared list, so this only clears listed_.
    lock->Resume();
    lock->letGo_();
  }
}

void LetGoKeptLocksIfDue() {
  if (Listed().empty()) return;
  // The due locks are collected first, because Resume erases from the list and would upset a loop
  // over it.
  std::vector<KeptLock*> due;
  for (KeptLock* lock : Listed()) {
    if (lock->Due()) due.push_back(lock);
  }
  for (KeptLock* lock : due) {
    lock->Resume();
    lock->letGo_();
  }
}

bool KeepingLocks() { return !Listed().empty(); }
