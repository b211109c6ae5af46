// DataFile on a POSIX descriptor: the shared buffer of buffered_file.h over
// pread, pwrite, fstat and ftruncate.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/platform/buffered_file.h"
#include "support/platform/file_ops_watch.h"
#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"
#include "support/platform/posix/stat_stamp.h"
#include "support/platform/commit_order.h"
#include "support/platform/system_error.h"

namespace {

// The one place where an OS error becomes a stream status.
int32_t StatusFromErrno(int error) {
  // The system's code is noted first, because the two statuses below no longer tell one cause from
  // another.
  NoteSystemError(error);
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return StreamWriteError;
    default:
      return StreamError;
  }
}

class PosixDataFile final : public BufferedFile {
 public:
  // A failed open still leaves an object: Status tells of it and fd_ stays -1, so the caller must
  // look at Status before using the file.
  PosixDataFile(const std::string& name, int32_t mode) { Open(name, mode); }

 protected:
  bool RawIsOpen() const override { return fd_ >= 0; }

  // The offset comes with each call, so the descriptor's own position plays no part. `got` may be
  // less than `count`, and is 0 at the end of the file; on failure it is left as it was.
  int32_t RawRead(int64_t offset, uint8_t* dest, int32_t count, int32_t& got) override {
    ssize_t n;
    do {
      n = pread(fd_, dest, static_cast<std::size_t>(count), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return StatusFromErrno(errno);
    got = static_cast<int32_t>(n);
    return StreamOk;
  }

  int32_t RawWrite(int64_t offset, const uint8_t* source, int32_t count, int32_t& put) override {
    ssize_t n;
    do {
      n = pwrite(fd_, source, static_cast<std::size_t>(count), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return StatusFromErrno(errno);
    put = static_cast<int32_t>(n);
    // Only the n bytes the system took are reported, which may be fewer than `count`.
    ReportFileOp(FileOp::Write, host_, offset, source, n);
    NoteWritten();
    return StreamOk;
  }

  int32_t RawSize(int64_t& size) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return StatusFromErrno(errno);
    size = st.st_size;
    return StreamOk;
  }

  bool RawStamp(FileStamp& stamp) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    stamp = StampOfStat(st);
    return true;
  }

  int32_t RawTruncate(int64_t size) override {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return StatusFromErrno(errno);
    ReportFileOp(FileOp::Truncate, host_, size);
    NoteWritten();
    return StreamOk;
  }

  int32_t RawSync() override {
    if (!SyncEnabled()) return StreamOk;
    if (fdatasync(fd_) != 0) return StatusFromErrno(errno);
    ReportFileOp(FileOp::SyncData, host_);
    return StreamOk;
  }

  void RawClose() override {
    close(fd_);
    fd_ = -1;
  }

  int32_t RawTryLock() override {
    const int32_t result = SetLock(F_WRLCK);
    locked_ = result == LockHeld;
    return result;
  }

  void RawUnlock() override {
    // Without a lock of ours this makes no system call.
    if (locked_) SetLock(F_UNLCK);
    locked_ = false;
  }

 private:
  ~PosixDataFile() override = default;

  // Once per group commit: this file holds data that is not yet flushed.
  void NoteWritten() {
    if (notedIn_ == SyncGeneration()) return;
    notedIn_ = SyncGeneration();
    NoteFileWritten(host_);
  }

  void Open(const std::string& name, int32_t modeAndFlags) {
    const bool asNamed = (modeAndFlags & FileAsNamed) != 0;
    const int32_t mode = modeAndFlags & ~FileAsNamed;
    // A program started by this process must not inherit the descriptor: an open-file-description
    // lock lasts until every copy of its descriptor is closed.
    int flags = O_CLOEXEC;
    switch (mode) {
      case FileCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
      case FileCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
      case FileReadWrite: flags |= O_RDWR; break;
      case FileReadOnly: flags |= O_RDONLY; break;
      case FileWriteOnly: flags |= O_WRONLY; break;
      default: Status = StreamOpenError; return;
    }
    const bool create = mode == FileCreate || mode == FileCreateNew;
    std::string host = ResolveHostPath(name, create);
    std::string dir;
    std::string base;
    SplitHostPath(host, dir, base);
    struct stat existing;
    // Only a name with no entry yet gets the spelling it was given; an existing entry keeps the
    // name it was found by. lstat also counts a dangling link as an entry. For example,
    // `Out\New.Pkt` resolved to `out/new.pkt` becomes `out/New.Pkt`: the directory stays as
    // resolved, only the last component changes.
    if (create && asNamed && lstat(host.c_str(), &existing) != 0) {
      std::string givenDir;
      SplitHostPath(ToHostSeparators(name), givenDir, base);
      host = (dir == "." && host.find('/') == std::string::npos) ? base : dir + (dir.ends_with('/') ? "" : "/") + base;
    }
    // Taken before the open, since creating the entry changes the directory itself.
    DirStamp before;
    if (create) before = DirChangeBefore(dir);
    int fd;
    do {
      fd = open(host.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      NoteSystemError(errno);
      Status = StreamOpenError;
      return;
    }
    fd_ = fd;
    host_ = host;
    if (create) {
      // Emptied, and no directory (which opens for reading only).
      SetSizeSeen(0);
    } else {
      struct stat st;
      if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        NoteSystemError(S_ISDIR(st.st_mode) ? EISDIR : errno);
        // fd_ was already set, so it goes back to -1 along with the close; otherwise RawIsOpen
        // would report a closed descriptor as open.
        close(fd);
        fd_ = -1;
        Status = StreamOpenError;
        return;
      }
      // Size and stamp come from the same fstat, so they describe one state of the file.
      SetSizeSeen(st.st_size);
      SetStampSeen(StampOfStat(st));
    }
    if (create) {
      ReportFileOp(FileOp::Create, host, (flags & O_TRUNC) != 0 ? 1 : 0);
      DirChangeAfter(dir, before, base, true);
      NoteEntryMade(dir);
      // Noted even before the first write, so that a file created and left empty is part of the
      // flush too.
      NoteWritten();
    }
  }

  // The lock on byte 0 as the peers take it. An open-file-description lock
  // is preferred: it conflicts with their fcntl locks the same way, and no
  // close of another descriptor of ours on the file drops it. A kernel
  // without them refuses the command with EINVAL; the classic fcntl lock is
  // taken instead.
  int32_t SetLock(short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // A length of 0 would lock to the end of the file instead of the single byte.
    lock.l_len = 1;
    int rc = -1;
#ifdef F_OFD_SETLK
    if (useOfd_) {
      rc = fcntl(fd_, F_OFD_SETLK, &lock);
      // The choice is remembered, so a later unlock uses the same kind of lock as the one that
      // took it.
      if (rc != 0 && errno == EINVAL) useOfd_ = false;
    }
#endif
    if (!useOfd_) {
      lock.l_pid = 0;
      rc = fcntl(fd_, F_SETLK, &lock);
    }
    if (rc == 0) return LockHeld;
    // Either code means that someone else holds the byte, and trying again may succeed. Anything
    // else, such as EBADF for a file that never opened, gives LockUnavailable, where waiting is of
    // no use.
    return errno == EAGAIN || errno == EACCES ? LockBusy : LockUnavailable;
  }

  int fd_ = -1;
  // The resolved path, under which writes, truncations and flushes are reported; empty if the open
  // failed.
  std::string host_;
  unsigned long long notedIn_ = 0;
  bool locked_ = false;
#ifdef F_OFD_SETLK
  bool useOfd_ = true;
#else
  bool useOfd_ = false;
#endif
};

}  // namespace

DataFile* PlatformNewDataFile(const std::string& name, int32_t mode) { return new PosixDataFile(name, mode); }
