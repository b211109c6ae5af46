#include "support/platform/posix/uring.h"

#ifdef ZORVEL_HAVE_LIBURING

#include <errno.h>
#include <sys/sysmacros.h>
#include <pthread.h>

namespace {

// Set in a child made by fork: the ring it inherited is the parent's.
bool forked = false;

void NoteForked() { forked = true; }

}  // namespace

io_uring* SharedRing() {
  static io_uring ring;
  static bool usable = false;
  static bool tried = false;
  // A ring is shared with a child made by fork (its memory and its
  // completions): the child, which must never take the parent's answers,
  // makes one of its own and leaves the inherited one alone.
  if (!tried || forked) {
    if (!tried) pthread_atfork(nullptr, nullptr, NoteForked);
    tried = true;
    forked = false;
    usable = false;
    if (io_uring_queue_init(SharedRingEntries, &ring, 0) == 0) {
      struct io_uring_probe* probe = io_uring_get_probe_ring(&ring);
      bool all = probe != nullptr;
      for (const int op : {IORING_OP_STATX, IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE, IORING_OP_UNLINKAT})
        all = all && io_uring_opcode_supported(probe, op);
      if (probe != nullptr) io_uring_free_probe(probe);
      if (all && io_uring_register_files_sparse(&ring, SharedRingFileSlots) == 0) {
        usable = true;
      } else {
        io_uring_queue_exit(&ring);
      }
    }
  }
  return usable ? &ring : nullptr;
}

std::mutex& SharedRingLock() {
  static std::mutex lock;
  return lock;
}

FileStamp StampOfStatx(const struct statx& st) {
  FileStamp stamp;
  stamp.valid = true;
  stamp.device = makedev(st.stx_dev_major, st.stx_dev_minor);
  stamp.entry = st.stx_ino;
  stamp.size = static_cast<int64_t>(st.stx_size);
  stamp.seconds = st.stx_mtime.tv_sec;
  stamp.nanoseconds = st.stx_mtime.tv_nsec;
  return stamp;
}

void SubmitAndReap(io_uring* ring, unsigned count, int* results) {
  for (unsigned i = 0; i < count; ++i) results[i] = -ECANCELED;
  int submitted;
  do {
    submitted = io_uring_submit_and_wait(ring, count);
  } while (submitted == -EINTR);
  for (unsigned seen = 0; seen < count; ++seen) {
    io_uring_cqe* cqe = nullptr;
    // What the wait did not wait for (a signal cut it short) is waited for
    // here, one by one.
    if (io_uring_peek_cqe(ring, &cqe) != 0 && io_uring_wait_cqe(ring, &cqe) != 0) break;
    const uint64_t data = io_uring_cqe_get_data64(cqe);
    if (data < count) results[data] = cqe->res;
    io_uring_cqe_seen(ring, cqe);
  }
}

#endif
