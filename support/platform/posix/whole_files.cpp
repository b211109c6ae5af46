// ReadWholeFiles on POSIX. With io_uring (liburing at build time, a kernel
// that lets us set up a ring) each file is one chain of five requests: the
// status of its name, the open into a slot of the ring's own file table,
// the read, the close and the status once more; the chains of a whole batch
// go to the kernel in one call, which also waits for them. The open, read
// and close are hard-linked, so that a failing or short read still closes
// its slot. Without io_uring nothing is read here: the caller opens each
// file itself, as before.

#include "support/platform/platform.h"

#ifdef ZORVEL_HAVE_LIBURING

#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "support/platform/posix/host_path.h"

namespace {

// Files in one submission, and the ring's file table (one slot each).
constexpr unsigned FilesPerRound = 32;
constexpr unsigned RequestsPerFile = 5;
constexpr unsigned RingEntries = 256;
static_assert(FilesPerRound * RequestsPerFile <= RingEntries);

enum Request : uint64_t { StatusBefore, Open, Read, Close, StatusAfter };

struct Ring {
  io_uring ring;
  bool usable = false;
  // FilesPerRound pieces of the largest read, not cleared: only the bytes
  // that a read put there are ever taken.
  std::unique_ptr<uint8_t[]> buffers;
  std::size_t pieceSize = 0;
};

// Set up at the first use; a kernel that refuses (too old, or io_uring
// turned off for us) leaves it unusable for the rest of the run.
// A child made by fork shares the parent's ring (its memory is mapped
// shared), and requests of both would overrun each other: a child sets
// up a ring of its own.
Ring& TheRing() {
  static Ring ring;
  static bool tried = false;
  static pid_t owner = 0;
  if (tried && owner != getpid()) {
    if (ring.usable) io_uring_queue_exit(&ring.ring);
    ring.usable = false;
    tried = false;
  }
  if (!tried) {
    tried = true;
    owner = getpid();
    if (io_uring_queue_init(RingEntries, &ring.ring, 0) == 0) {
      struct io_uring_probe* probe = io_uring_get_probe_ring(&ring.ring);
      const bool all = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_STATX) &&
                       io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
                       io_uring_opcode_supported(probe, IORING_OP_READ) &&
                       io_uring_opcode_supported(probe, IORING_OP_CLOSE);
      if (probe != nullptr) io_uring_free_probe(probe);
      if (all && io_uring_register_files_sparse(&ring.ring, FilesPerRound) == 0) {
        ring.usable = true;
      } else {
        io_uring_queue_exit(&ring.ring);
      }
    }
  }
  return ring;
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

struct Slot {
  std::string host;
  struct statx before;
  struct statx after;
  int results[RequestsPerFile];
};

void ReadRound(Ring& ring, WholeFileRead* files, unsigned count, std::size_t readSize) {
  Slot slots[FilesPerRound];
  io_uring* uring = &ring.ring;
  for (unsigned i = 0; i < count; ++i) {
    Slot& slot = slots[i];
    slot.host = ResolveHostPath(files[i].name);
    for (int& r : slot.results) r = -ECANCELED;
    uint8_t* buffer = ring.buffers.get() + i * ring.pieceSize;
    auto done = [i](io_uring_sqe* sqe, Request request, unsigned flags) {
      sqe->flags = static_cast<uint8_t>(flags);
      io_uring_sqe_set_data64(sqe, i * RequestsPerFile + request);
    };
    // A name that leads to a symbolic link is not followed: the status
    // says so, and the open of a link fails. (A slot of the ring's table
    // is no descriptor of the process: there is nothing to close on exec.)
    io_uring_sqe* sqe = io_uring_get_sqe(uring);
    io_uring_prep_statx(sqe, AT_FDCWD, slot.host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &slot.before);
    done(sqe, StatusBefore, IOSQE_IO_HARDLINK);
    sqe = io_uring_get_sqe(uring);
    io_uring_prep_openat_direct(sqe, AT_FDCWD, slot.host.c_str(), O_RDONLY | O_NOFOLLOW, 0, i);
    done(sqe, Open, IOSQE_IO_HARDLINK);
    sqe = io_uring_get_sqe(uring);
    io_uring_prep_read(sqe, static_cast<int>(i), buffer, static_cast<unsigned>(readSize), 0);
    done(sqe, Read, IOSQE_IO_HARDLINK | IOSQE_FIXED_FILE);
    sqe = io_uring_get_sqe(uring);
    io_uring_prep_close_direct(sqe, i);
    done(sqe, Close, IOSQE_IO_HARDLINK);
    sqe = io_uring_get_sqe(uring);
    io_uring_prep_statx(sqe, AT_FDCWD, slot.host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &slot.after);
    done(sqe, StatusAfter, 0);
  }
  const unsigned wanted = count * RequestsPerFile;
  int submitted;
  do {
    submitted = io_uring_submit_and_wait(uring, wanted);
  } while (submitted == -EINTR);
  unsigned seen = 0;
  while (seen < wanted) {
    io_uring_cqe* cqe = nullptr;
    if (io_uring_peek_cqe(uring, &cqe) != 0) {
      // The rest of the completions (the kernel answered the wait early).
      if (io_uring_wait_cqe(uring, &cqe) != 0) break;
    }
    const uint64_t data = cqe->user_data;
    if (data < wanted) slots[data / RequestsPerFile].results[data % RequestsPerFile] = cqe->res;
    io_uring_cqe_seen(uring, cqe);
    ++seen;
  }
  for (unsigned i = 0; i < count; ++i) {
    const Slot& slot = slots[i];
    WholeFileRead& file = files[i];
    file.read = false;
    if (slot.results[StatusBefore] < 0 || slot.results[StatusAfter] < 0 || slot.results[Open] < 0 ||
        slot.results[Read] < 0)
      continue;
    if (!S_ISREG(slot.before.stx_mode) || !S_ISREG(slot.after.stx_mode)) continue;
    const FileStamp stamp = StampOfStatx(slot.before);
    const auto got = static_cast<std::size_t>(slot.results[Read]);
    // The same file throughout, and all of it: a file as long as the read
    // may hold more, which its reader reads itself.
    if (StampOfStatx(slot.after) != stamp || got >= readSize || static_cast<int64_t>(got) != stamp.size) continue;
    const uint8_t* buffer = ring.buffers.get() + i * ring.pieceSize;
    file.data.assign(buffer, buffer + got);
    file.stamp = stamp;
    file.read = true;
  }
}

}  // namespace

bool CanReadWholeFiles() { return TheRing().usable; }

void ReadWholeFiles(std::vector<WholeFileRead>& files, int32_t maxSize) {
  for (WholeFileRead& file : files) file.read = false;
  Ring& ring = TheRing();
  if (!ring.usable || maxSize <= 0) return;
  // One byte more than the largest file taken, so that a larger file shows.
  const std::size_t readSize = static_cast<std::size_t>(maxSize) + 1;
  if (ring.pieceSize < readSize) {
    ring.pieceSize = readSize;
    ring.buffers.reset(new uint8_t[FilesPerRound * readSize]);
  }
  for (std::size_t start = 0; start < files.size(); start += FilesPerRound) {
    const auto count = static_cast<unsigned>(std::min<std::size_t>(FilesPerRound, files.size() - start));
    ReadRound(ring, files.data() + start, count, readSize);
  }
}

#else

void ReadWholeFiles(std::vector<WholeFileRead>& files, int32_t) {
  for (WholeFileRead& file : files) file.read = false;
}

bool CanReadWholeFiles() { return false; }

#endif
