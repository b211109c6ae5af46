// EraseFilesAsSeen on POSIX. The names are looked up and the kept directory
// listings (host_path.h) are brought up to date on the calling thread; only
// the status calls and the unlinks run on the helper threads. The kernel
// removes the entry under the directory's lock but frees the blocks of the
// file after it, so unlinks from several threads overlap exactly in the
// part that waits for the device. With io_uring the status calls of a
// batch go to the kernel in one submission and the unlinks of the files
// still as seen in a second; the kernel's own workers then wait for the
// device side by side, as the threads do.

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "support/platform/commit_order.h"
#include "support/platform/file_ops_watch.h"
#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"
#include "support/platform/posix/stat_stamp.h"
#include "support/platform/posix/uring.h"
#include "support/platform/system_error.h"

namespace {

// A batch smaller than this many files per thread is not worth a thread.
constexpr std::size_t FilesPerThread = 16;
// Removals waiting for the device at once; more gained nothing on a
// virtual disk with discards, and a sysop's machine may have two cores.
constexpr std::size_t MaxThreads = 8;

struct Removal {
  std::string host;
  std::string dir;
  std::string base;
  DirStamp before;
  FileStamp expected;
  EraseResult result = EraseResult::Failed;
  int error = 0;
};

struct Work {
  std::vector<Removal>* removals;
  std::atomic<std::size_t> next{0};
};

void RemoveOne(Removal& r) {
  if (r.expected.valid) {
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0 || StampOfStat(st) != r.expected) {
      r.result = EraseResult::Changed;
      return;
    }
  }
  if (unlink(r.host.c_str()) == 0) {
    r.result = EraseResult::Erased;
  } else {
    r.result = EraseResult::Failed;
    r.error = errno;
  }
}

void* RemoveShare(void* arg) {
  Work& work = *static_cast<Work*>(arg);
  std::vector<Removal>& removals = *work.removals;
  for (std::size_t i = work.next++; i < removals.size(); i = work.next++) RemoveOne(removals[i]);
  return nullptr;
}

#ifdef ZORVEL_HAVE_LIBURING
// False when there is no ring: the threads do the work.
bool RemoveThroughRing(std::vector<Removal>& removals) {
  const std::lock_guard<std::mutex> hold(SharedRingLock());
  io_uring* ring = SharedRing();
  if (ring == nullptr) return false;
  int results[SharedRingEntries];
  struct statx seen[SharedRingEntries];
  std::size_t asked[SharedRingEntries];
  for (std::size_t start = 0; start < removals.size(); start += SharedRingEntries) {
    const std::size_t end = std::min(removals.size(), start + SharedRingEntries);
    // The status of each file that must still be the one seen (followed
    // through a link, as stat does).
    unsigned queued = 0;
    for (std::size_t i = start; i < end; ++i) {
      if (!removals[i].expected.valid) continue;
      io_uring_sqe* sqe = io_uring_get_sqe(ring);
      io_uring_prep_statx(sqe, AT_FDCWD, removals[i].host.c_str(), 0, STATX_BASIC_STATS, &seen[queued]);
      io_uring_sqe_set_data64(sqe, queued);
      asked[queued++] = i;
    }
    if (queued > 0) SubmitAndReap(ring, queued, results);
    for (unsigned k = 0; k < queued; ++k) {
      Removal& r = removals[asked[k]];
      if (results[k] < 0 || StampOfStatx(seen[k]) != r.expected) r.result = EraseResult::Changed;
    }
    queued = 0;
    for (std::size_t i = start; i < end; ++i) {
      if (removals[i].result == EraseResult::Changed) continue;
      io_uring_sqe* sqe = io_uring_get_sqe(ring);
      io_uring_prep_unlinkat(sqe, AT_FDCWD, removals[i].host.c_str(), 0);
      io_uring_sqe_set_data64(sqe, queued);
      asked[queued++] = i;
    }
    if (queued > 0) SubmitAndReap(ring, queued, results);
    for (unsigned k = 0; k < queued; ++k) {
      Removal& r = removals[asked[k]];
      r.result = results[k] == 0 ? EraseResult::Erased : EraseResult::Failed;
      if (results[k] != 0) r.error = -results[k];
    }
  }
  return true;
}
#else
bool RemoveThroughRing(std::vector<Removal>&) { return false; }
#endif

}  // namespace

void EraseFilesAsSeen(const std::vector<EraseRequest>& files, std::vector<EraseResult>& results) {
  std::vector<Removal> removals(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    Removal& r = removals[i];
    r.host = ResolveHostPath(files[i].name);
    SplitHostPath(r.host, r.dir, r.base);
    r.before = DirChangeBefore(r.dir);
    r.expected = files[i].expected;
  }
  if (!RemoveThroughRing(removals)) {
    Work work;
    work.removals = &removals;
    std::vector<pthread_t> helpers;
    const std::size_t wanted = std::min(MaxThreads, removals.size() / FilesPerThread);
    for (std::size_t t = 1; t < wanted; ++t) {
      pthread_t helper;
      // Without a thread the others (this one at least) do its share.
      if (pthread_create(&helper, nullptr, RemoveShare, &work) != 0) break;
      helpers.push_back(helper);
    }
    RemoveShare(&work);
    for (pthread_t helper : helpers) pthread_join(helper, nullptr);
  }
  results.clear();
  results.reserve(removals.size());
  for (const Removal& r : removals) {
    if (r.result == EraseResult::Erased) {
      // Reported here, in the order given: removals of separate names by
      // the helpers in any order leave the same directory.
      ReportFileOp(FileOp::Unlink, r.host);
      DirChangeAfter(r.dir, r.before, r.base, false);
      // A deletion is flushed with the directory (commit_order.h).
      NoteEntryMade(r.dir);
    }
    if (r.result == EraseResult::Failed) NoteSystemError(r.error);
    results.push_back(r.result);
  }
}
