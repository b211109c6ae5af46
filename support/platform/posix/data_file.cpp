// DataFile on a POSIX descriptor: the shared buffer of buffered_file.h over
// pread, pwrite, fstat and ftruncate.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/platform/buffered_file.h"
#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"
#include "support/platform/posix/write_sync.h"
#include "support/platform/system_error.h"

namespace {

// The one place where an OS error becomes a stream status.
int32_t StatusFromErrno(int error) {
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
  PosixDataFile(const std::string& name, int32_t mode) { Open(name, mode); }

 protected:
  bool RawIsOpen() const override { return fd_ >= 0; }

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
    stamp.valid = true;
    stamp.device = st.st_dev;
    stamp.entry = st.st_ino;
    stamp.size = st.st_size;
    stamp.seconds = st.st_mtim.tv_sec;
    stamp.nanoseconds = st.st_mtim.tv_nsec;
    return true;
  }

  int32_t RawTruncate(int64_t size) override {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return StatusFromErrno(errno);
    NoteWritten();
    return StreamOk;
  }

  int32_t RawSync() override {
    if (!SyncEnabled()) return StreamOk;
    return fdatasync(fd_) == 0 ? StreamOk : StatusFromErrno(errno);
  }

  void RawClose() override {
    close(fd_);
    fd_ = -1;
  }

 private:
  ~PosixDataFile() override = default;

  // Once per group commit: this file holds data that is not yet flushed.
  void NoteWritten() {
    if (notedIn_ == SyncGeneration()) return;
    notedIn_ = SyncGeneration();
    NoteFileWritten(host_, device_);
  }

  void Open(const std::string& name, int32_t modeAndFlags) {
    const bool asNamed = (modeAndFlags & FileAsNamed) != 0;
    const int32_t mode = modeAndFlags & ~FileAsNamed;
    int flags = O_CLOEXEC;
    switch (mode) {
      case FileCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
      case FileReadWrite: flags |= O_RDWR; break;
      case FileReadOnly: flags |= O_RDONLY; break;
      case FileWriteOnly: flags |= O_WRONLY; break;
      default: Status = StreamOpenError; return;
    }
    const bool create = mode == FileCreate;
    std::string host = ResolveHostPath(name, create);
    std::string dir;
    std::string base;
    SplitHostPath(host, dir, base);
    struct stat existing;
    if (create && asNamed && lstat(host.c_str(), &existing) != 0) {
      std::string givenDir;
      SplitHostPath(ToHostSeparators(name), givenDir, base);
      host = (dir == "." && host.find('/') == std::string::npos) ? base : dir + (dir.ends_with('/') ? "" : "/") + base;
    }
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
      // Emptied, and no directory (which opens for reading only); its file
      // system is that of its directory, noted with it.
      SetSizeSeen(0);
    } else {
      struct stat st;
      if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        NoteSystemError(S_ISDIR(st.st_mode) ? EISDIR : errno);
        close(fd);
        fd_ = -1;
        Status = StreamOpenError;
        return;
      }
      device_ = st.st_dev;
      SetSizeSeen(st.st_size);
    }
    if (create) {
      DirChangeAfter(dir, before, base, true);
      NoteEntryMade(dir);
      NoteWritten();
    }
  }

  int fd_ = -1;
  std::string host_;
  dev_t device_ = 0;
  unsigned long long notedIn_ = 0;
};

}  // namespace

DataFile* PlatformNewDataFile(const std::string& name, int32_t mode) { return new PosixDataFile(name, mode); }
