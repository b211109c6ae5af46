// Another program holding the base lock as the peers take it: a child
// process with a classic fcntl write lock on byte 0, length 1 (crashmail,
// the husky library). POSIX only.
#pragma once

#include <sys/types.h>

#include <string>

// The child takes the lock on `name`, says so, and holds it until it ends:
// after `holdMs`, or when Release is called. It never unlocks on its own:
// the lock goes with the process.
class PeerLockHolder {
 public:
  PeerLockHolder(const std::string& name, int holdMs);
  ~PeerLockHolder();
  PeerLockHolder(const PeerLockHolder&) = delete;
  PeerLockHolder& operator=(const PeerLockHolder&) = delete;

  // The child got the lock.
  bool held() const { return held_; }
  // Ends the child and waits for it.
  void Release();

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// Whether another process finds byte 0 of `name` locked (F_GETLK, as a
// peer that tests the lock before waiting would).
bool PeerSeesLock(const std::string& name);
