// DataFile on a POSIX descriptor: one buffer of FileBufferSize bytes that
// holds a run of the file's bytes starting at bufStart_, either read from the
// file or written by us (the dirty range), never both out of step: the buffer
// only ever holds bytes that are contiguous from bufStart_.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"

namespace {

// The one place where an OS error becomes a stream status.
int32_t StatusFromErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return StreamWriteError;
    default:
      return StreamError;
  }
}

class PosixDataFile final : public DataFile {
 public:
  PosixDataFile(const std::string& name, int32_t mode) { Open(name, mode); }

  void Done() override {
    // Done is not subject to the latch: bytes written before a later failure
    // still reach the file.
    if (fd_ >= 0) {
      WriteOut();
      close(fd_);
      fd_ = -1;
    }
    delete this;
  }

  void Read(void* dest, uint16_t count) override {
    auto* out = static_cast<uint8_t*>(dest);
    if (!Usable()) {
      std::memset(out, 0, count);
      return;
    }
    int32_t done = 0;
    while (done < count) {
      if (bufPos_ == bufLen_ && count - done >= FileBufferSize) {
        // A large rest goes straight into the destination, not through the
        // buffer piece by piece.
        if (!ReadDirect(out + done, count - done)) std::memset(out, 0, count);
        return;
      }
      if (bufPos_ == bufLen_ && !Refill()) {
        std::memset(out, 0, count);
        return;
      }
      const int32_t take = std::min<int32_t>(bufLen_ - bufPos_, count - done);
      std::memcpy(out + done, buffer_ + bufPos_, static_cast<std::size_t>(take));
      bufPos_ += take;
      done += take;
    }
  }

  void Write(const void* source, uint16_t count) override {
    if (!Usable()) return;
    const auto* in = static_cast<const uint8_t*>(source);
    if (count >= FileBufferSize) {
      // A large block goes to the file at once; what the buffer held is
      // written out first and then dropped, since the block may cover it.
      if (!WriteOut()) return;
      bufStart_ += bufPos_;
      bufPos_ = 0;
      bufLen_ = 0;
      WriteDirect(in, count);
      return;
    }
    int32_t done = 0;
    while (done < count) {
      if (bufPos_ == FileBufferSize) {
        if (!WriteOut()) return;
        bufStart_ += bufPos_;
        bufPos_ = 0;
        bufLen_ = 0;
      }
      const int32_t take = std::min<int32_t>(FileBufferSize - bufPos_, count - done);
      std::memcpy(buffer_ + bufPos_, in + done, static_cast<std::size_t>(take));
      dirtyFrom_ = std::min(dirtyFrom_, bufPos_);
      bufPos_ += take;
      dirtyTo_ = std::max(dirtyTo_, bufPos_);
      bufLen_ = std::max(bufLen_, bufPos_);
      done += take;
    }
  }

  void Seek(int32_t position) override {
    if (!Usable()) return;
    if (position >= bufStart_ && position <= bufStart_ + bufLen_) {
      bufPos_ = static_cast<int32_t>(position - bufStart_);
      return;
    }
    if (!WriteOut()) return;
    bufStart_ = position;
    bufPos_ = 0;
    bufLen_ = 0;
  }

  int32_t GetPos() override {
    if (!Usable()) return -1;
    return static_cast<int32_t>(bufStart_ + bufPos_);
  }

  int32_t GetSize() override {
    if (!Usable() || !WriteOut()) return -1;
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      Fail(StatusFromErrno(errno));
      return -1;
    }
    return static_cast<int32_t>(std::min<off_t>(st.st_size, std::numeric_limits<int32_t>::max()));
  }

  void Flush() override {
    if (Usable()) WriteOut();
  }

  void Truncate() override {
    if (!Usable() || !WriteOut()) return;
    if (ftruncate(fd_, bufStart_ + bufPos_) != 0) {
      Fail(StatusFromErrno(errno));
      return;
    }
    bufLen_ = bufPos_;
  }

 private:
  ~PosixDataFile() override = default;

  void Open(const std::string& name, int32_t mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
      case FileCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
      case FileReadWrite: flags |= O_RDWR; break;
      case FileReadOnly: flags |= O_RDONLY; break;
      case FileWriteOnly: flags |= O_WRONLY; break;
      default: Status = StreamOpenError; return;
    }
    const std::string host = ResolveHostPath(name, mode == FileCreate);
    std::string dir;
    std::string base;
    SplitHostPath(host, dir, base);
    DirStamp before;
    if (mode == FileCreate) before = DirChangeBefore(dir);
    int fd;
    do {
      fd = open(host.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      Status = StreamOpenError;
      return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      close(fd);
      Status = StreamOpenError;
      return;
    }
    fd_ = fd;
    if (mode == FileCreate) DirChangeAfter(dir, before, base, true);
  }

  // True when the operation may go ahead; a file that never opened fails
  // anew after ResetStatus.
  bool Usable() {
    if (Status != StreamOk) return false;
    if (fd_ < 0) {
      Status = StreamOpenError;
      return false;
    }
    return true;
  }

  void Fail(int32_t status) {
    if (Status == StreamOk) Status = status;
  }

  // Loads the bytes that follow the buffer. False (and Status set) at the
  // end of the file or on an error.
  bool Refill() {
    if (!WriteOut()) return false;
    bufStart_ += bufPos_;
    bufPos_ = 0;
    bufLen_ = 0;
    ssize_t got;
    do {
      got = pread(fd_, buffer_, FileBufferSize, bufStart_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      Fail(StreamError);
      return false;
    }
    if (got == 0) {
      Fail(StreamReadError);
      return false;
    }
    bufLen_ = static_cast<int32_t>(got);
    return true;
  }

  // Reads `count` bytes at the position into `dest`, bypassing the buffer
  // (which holds nothing beyond the position). False (and Status set) when
  // the file ends before or an error occurs.
  bool ReadDirect(uint8_t* dest, int32_t count) {
    if (!WriteOut()) return false;
    bufStart_ += bufPos_;
    bufPos_ = 0;
    bufLen_ = 0;
    int32_t done = 0;
    while (done < count) {
      const ssize_t got = pread(fd_, dest + done, static_cast<std::size_t>(count - done), bufStart_ + done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // As through the buffer: the position stays where the read stopped.
        bufStart_ += done;
        Fail(got == 0 ? StreamReadError : StreamError);
        return false;
      }
      done += static_cast<int32_t>(got);
    }
    bufStart_ += done;
    return true;
  }

  // Writes `count` bytes at the position, bypassing the (empty) buffer.
  void WriteDirect(const uint8_t* source, int32_t count) {
    int32_t done = 0;
    while (done < count) {
      const ssize_t put = pwrite(fd_, source + done, static_cast<std::size_t>(count - done), bufStart_ + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        Fail(put == 0 ? StreamWriteError : StatusFromErrno(errno));
        return;
      }
      done += static_cast<int32_t>(put);
    }
    bufStart_ += done;
  }

  // Writes the dirty range of the buffer to the file.
  bool WriteOut() {
    while (dirtyFrom_ < dirtyTo_) {
      const ssize_t put = pwrite(fd_, buffer_ + dirtyFrom_, static_cast<std::size_t>(dirtyTo_ - dirtyFrom_),
                                 bufStart_ + dirtyFrom_);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        Fail(put == 0 ? StreamWriteError : StatusFromErrno(errno));
        return false;
      }
      dirtyFrom_ += static_cast<int32_t>(put);
    }
    dirtyFrom_ = FileBufferSize;
    dirtyTo_ = 0;
    return true;
  }

  int fd_ = -1;
  uint8_t buffer_[FileBufferSize];
  off_t bufStart_ = 0;  // file offset of buffer_[0]
  int32_t bufLen_ = 0;  // bytes of the buffer that hold file data
  int32_t bufPos_ = 0;  // the position, relative to bufStart_; <= bufLen_
  int32_t dirtyFrom_ = FileBufferSize;  // written but not yet in the file
  int32_t dirtyTo_ = 0;
};

}  // namespace

DataFile* PlatformNewDataFile(const std::string& name, int32_t mode) { return new PosixDataFile(name, mode); }
