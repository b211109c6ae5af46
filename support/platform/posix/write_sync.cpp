// The flushes of a group commit on POSIX (support/platform/commit_order.h):
// fdatasync of each file, fsync of each directory. The names of a round are
// flushed from a few threads at once, each file's writeback started before
// the first flush, so that their waits for the device overlap and the file
// system takes them into one journal commit; nothing
// flushes the whole file system, so a round waits only for what this run
// wrote, not for other programs' writes.

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "support/platform/commit_order.h"
#include "support/platform/file_ops_watch.h"
#include "support/platform/posix/host_path.h"

namespace {

// Flushes waiting for the device at once. A round of a few files needs no
// thread; a batch of new *.MSG copies keeps this many flushes in flight
// (threads that only wait: the device merges the cache flushes that they
// ask for at the same moment into one).
constexpr std::size_t MaxFlushThreads = 64;
constexpr std::size_t NamesPerThread = 2;

int OpenForSync(const std::string& host, bool directory) {
  int fd;
  do {
    fd = open(host.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Descriptors held open at once by a round; more names are flushed in
// parts of this many.
constexpr std::size_t MaxOpenAtOnce = 256;

struct Work {
  std::vector<int> fds;  // -1: gone since (deleted by us or a peer), nothing to flush
  bool directories;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
};

void* FlushShare(void* arg) {
  Work& work = *static_cast<Work*>(arg);
  for (std::size_t i = work.next++; i < work.fds.size(); i = work.next++) {
    const int fd = work.fds[i];
    if (fd < 0) continue;
    if ((work.directories ? fsync(fd) : fdatasync(fd)) != 0 && errno != EINVAL) work.ok = false;
  }
  return nullptr;
}

// One part: every file's writeback is started first (sync_file_range, which
// does not wait), so that the file system allocates and writes them all
// before the first flush commits its journal; that one commit then covers
// the others, whose flushes find their metadata on the disk already. Then
// the flushes themselves, from a few threads.
bool FlushPart(const std::string* hosts, std::size_t count, bool directories) {
  Work work;
  work.directories = directories;
  work.fds.reserve(count);
  bool opened = true;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = OpenForSync(hosts[i], directories);
    if (fd < 0 && errno != ENOENT) opened = false;
#ifdef SYNC_FILE_RANGE_WRITE
    if (fd >= 0 && !directories) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    work.fds.push_back(fd);
  }
  std::vector<pthread_t> helpers;
  const std::size_t wanted = std::min(MaxFlushThreads, count / NamesPerThread);
  for (std::size_t t = 1; t < wanted; ++t) {
    pthread_t helper;
    // Without a thread the others (this one at least) do its share.
    if (pthread_create(&helper, nullptr, FlushShare, &work) != 0) break;
    helpers.push_back(helper);
  }
  FlushShare(&work);
  for (pthread_t helper : helpers) pthread_join(helper, nullptr);
  for (const int fd : work.fds)
    if (fd >= 0) close(fd);
  return opened && work.ok;
}

}  // namespace

bool PlatformFlushNames(const std::vector<std::string>& hosts, bool directories) {
  bool ok = true;
  for (std::size_t at = 0; at < hosts.size(); at += MaxOpenAtOnce)
    ok = FlushPart(hosts.data() + at, std::min(MaxOpenAtOnce, hosts.size() - at), directories) && ok;
  // Reported once all are done, on this thread (a round that failed in
  // part is reported as no flush at all).
  if (ok)
    for (const std::string& host : hosts) ReportFileOp(directories ? FileOp::SyncDirectory : FileOp::SyncData, host);
  return ok;
}

std::string HostDirectoryOf(const std::string& name) {
  std::string dir;
  std::string base;
  SplitHostPath(ResolveHostPath(name), dir, base);
  return dir;
}
