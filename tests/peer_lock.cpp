/*
 * Forks children to take or test the lock, since fcntl locks belong to a process and never
 * conflict within it; one pipe reports the holder's result, the other ends its wait.
 */
#include "tests/peer_lock.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct flock FirstByte(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return lock;
}

}  // namespace

PeerLockHolder::PeerLockHolder(const std::string& name, int holdMs) {
  int ready[2];
  int release[2];
  if (pipe(ready) != 0) return;
  if (pipe(release) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    close(release[1]);
    const int fd = open(name.c_str(), O_RDWR);
    struct flock lock = FirstByte(F_WRLCK);
    const char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    // 1500 ms becomes 1 s and 500000 us.
    struct timeval wait = {holdMs / 1000, (holdMs % 1000) * 1000};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(release[0], &set);
    select(release[0] + 1, &set, nullptr, nullptr, &wait);
    _exit(0);
  }
  // With this end still open, the read below would block forever if the child died before writing
  // its byte.
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  char ok = 'n';
  held_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
  close(ready[0]);
}

PeerLockHolder::~PeerLockHolder() { Release(); }

void PeerLockHolder::Release() {
  // End of file on the pipe wakes the child's select before its time is up.
  if (release_ >= 0) close(release_);
  release_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool PeerSeesLock(const std::string& name) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(name.c_str(), O_RDWR);
    struct flock lock = FirstByte(F_WRLCK);
    if (fd < 0 || fcntl(fd, F_GETLK, &lock) != 0) _exit(2);
    _exit(lock.l_type == F_UNLCK ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit code 2, a failed open or query, counts as not locked.
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}
