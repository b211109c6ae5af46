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
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "support/platform/posix/host_path.h"
#include "support/platform/posix/uring.h"

namespace {

// Files in one submission, one slot of the ring's file table each.
constexpr unsigned FilesPerRound = SharedRingFileSlots;
constexpr unsigned RequestsPerFile = 5;
static_assert(FilesPerRound * RequestsPerFile <= SharedRingEntries);

enum Request : uint64_t { StatusBefore, Open, Read, Close, StatusAfter };

// FilesPerRound pieces of the largest read, not cleared: only the bytes
// that a read put there are ever taken.
struct Buffers {
  std::unique_ptr<uint8_t[]> bytes;
  std::size_t pieceSize = 0;
};

struct Slot {
  std::string host;
  struct statx before;
  struct statx after;
  int results[RequestsPerFile];
};

void ReadRound(io_uring* uring, Buffers& ring, WholeFileRead* files, unsigned count, std::size_t readSize) {
  Slot slots[FilesPerRound];
  for (unsigned i = 0; i < count; ++i) {
    Slot& slot = slots[i];
    slot.host = ResolveHostPath(files[i].name);
    uint8_t* buffer = ring.bytes.get() + i * ring.pieceSize;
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
  int results[FilesPerRound * RequestsPerFile];
  SubmitAndReap(uring, count * RequestsPerFile, results);
  for (unsigned k = 0; k < count * RequestsPerFile; ++k) slots[k / RequestsPerFile].results[k % RequestsPerFile] = results[k];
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
    const uint8_t* buffer = ring.bytes.get() + i * ring.pieceSize;
    file.data.assign(buffer, buffer + got);
    file.stamp = stamp;
    file.read = true;
  }
}

}  // namespace

bool CanReadWholeFiles() {
  const std::lock_guard<std::mutex> hold(SharedRingLock());
  return SharedRing() != nullptr;
}

void ReadWholeFiles(std::vector<WholeFileRead>& files, int32_t maxSize) {
  for (WholeFileRead& file : files) file.read = false;
  const std::lock_guard<std::mutex> hold(SharedRingLock());
  io_uring* uring = SharedRing();
  if (uring == nullptr || maxSize <= 0) return;
  static Buffers buffers;
  // One byte more than the largest file taken, so that a larger file shows.
  const std::size_t readSize = static_cast<std::size_t>(maxSize) + 1;
  if (buffers.pieceSize < readSize) {
    buffers.pieceSize = readSize;
    buffers.bytes.reset(new uint8_t[FilesPerRound * readSize]);
  }
  for (std::size_t start = 0; start < files.size(); start += FilesPerRound) {
    const auto count = static_cast<unsigned>(std::min<std::size_t>(FilesPerRound, files.size() - start));
    ReadRound(uring, buffers, files.data() + start, count, readSize);
  }
}

#else

void ReadWholeFiles(std::vector<WholeFileRead>& files, int32_t) {
  for (WholeFileRead& file : files) file.read = false;
}

bool CanReadWholeFiles() { return false; }

#endif
