// The flushes of a group commit on POSIX (support/platform/commit_order.h):
// fdatasync of each file, fsync of each directory. The names of a round are
// flushed from a few threads at once, so that their waits for the device
// overlap and the file system takes them into one journal commit; nothing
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
// thread; a batch of new *.MSG copies keeps this many flushes in flight.
constexpr std::size_t MaxFlushThreads = 16;
constexpr std::size_t NamesPerThread = 2;

int OpenForSync(const std::string& host, bool directory) {
  int fd;
  do {
    fd = open(host.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A file that is gone (deleted since by us or by a peer) needs no flush.
bool FlushOne(const std::string& host, bool directory) {
  const int fd = OpenForSync(host, directory);
  if (fd < 0) return errno == ENOENT;
  const bool ok = (directory ? fsync(fd) : fdatasync(fd)) == 0 || errno == EINVAL;
  close(fd);
  return ok;
}

struct Work {
  const std::vector<std::string>* hosts;
  bool directories;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
};

void* FlushShare(void* arg) {
  Work& work = *static_cast<Work*>(arg);
  const std::vector<std::string>& hosts = *work.hosts;
  for (std::size_t i = work.next++; i < hosts.size(); i = work.next++)
    if (!FlushOne(hosts[i], work.directories)) work.ok = false;
  return nullptr;
}

}  // namespace

bool PlatformFlushNames(const std::vector<std::string>& hosts, bool directories) {
  Work work;
  work.hosts = &hosts;
  work.directories = directories;
  std::vector<pthread_t> helpers;
  const std::size_t wanted = std::min(MaxFlushThreads, hosts.size() / NamesPerThread);
  for (std::size_t t = 1; t < wanted; ++t) {
    pthread_t helper;
    // Without a thread the others (this one at least) do its share.
    if (pthread_create(&helper, nullptr, FlushShare, &work) != 0) break;
    helpers.push_back(helper);
  }
  FlushShare(&work);
  for (pthread_t helper : helpers) pthread_join(helper, nullptr);
  // Reported once all are done, on this thread (a round that failed in
  // part is reported as no flush at all).
  if (work.ok)
    for (const std::string& host : hosts) ReportFileOp(directories ? FileOp::SyncDirectory : FileOp::SyncData, host);
  return work.ok;
}

std::string HostDirectoryOf(const std::string& name) {
  std::string dir;
  std::string base;
  SplitHostPath(ResolveHostPath(name), dir, base);
  return dir;
}
