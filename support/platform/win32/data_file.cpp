// DataFile on a Win32 file handle: the shared buffer of buffered_file.h over
// ReadFile, WriteFile, SetFilePointer, GetFileSize and SetEndOfFile. Every
// file is opened deny none, so that a tosser or editor may read and write
// the same base while we run; no open is retried. The base lock is
// LockFileEx on byte 0, as the peers' Windows builds take it.

#include "support/numbers.h"
#include "support/platform/buffered_file.h"
#include "support/platform/platform.h"
#include "support/platform/system_error.h"
#include "support/platform/win32/win32_api.h"
#include "support/platform/commit_order.h"

namespace {

// The one place where a system error becomes a stream status.
int32_t StatusFromError(DWORD error) {
  NoteSystemError(static_cast<int>(error));
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return StreamWriteError;
    default:
      return StreamError;
  }
}

class Win32DataFile final : public BufferedFile {
 public:
  Win32DataFile(const std::string& name, int32_t mode) { Open(name, mode); }

 protected:
  bool RawIsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

  int32_t RawRead(int64_t offset, uint8_t* dest, int32_t count, int32_t& got) override {
    const int32_t status = MoveTo(offset);
    if (status != StreamOk) return status;
    DWORD read = 0;
    if (!ReadFile(handle_, dest, static_cast<DWORD>(count), &read, nullptr)) return StatusFromError(GetLastError());
    got = static_cast<int32_t>(read);
    return StreamOk;
  }

  int32_t RawWrite(int64_t offset, const uint8_t* source, int32_t count, int32_t& put) override {
    const int32_t status = MoveTo(offset);
    if (status != StreamOk) return status;
    DWORD written = 0;
    if (!WriteFile(handle_, source, static_cast<DWORD>(count), &written, nullptr))
      return StatusFromError(GetLastError());
    put = static_cast<int32_t>(written);
    NoteWritten();
    return StreamOk;
  }

  int32_t RawSize(int64_t& size) override {
    DWORD high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = GetFileSize(handle_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return StatusFromError(GetLastError());
    size = (static_cast<int64_t>(high) << 32) | low;
    return StreamOk;
  }

  // The handle's stamp names the file by its volume and index, which
  // GetFileStamp of a name does not know: asked by the name while the file
  // is open, which keeps it from being deleted or renamed.
  FileStamp GetStampSeen() override { return Status != StreamOk ? FileStamp() : GetFileStamp(name_); }

  bool RawStamp(FileStamp& stamp) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_, &info)) return false;
    const int64_t written = (static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                            static_cast<int64_t>(info.ftLastWriteTime.dwLowDateTime);  // 100 ns units
    stamp.valid = true;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.entry = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | static_cast<int64_t>(info.nFileSizeLow);
    stamp.seconds = written / 10000000;
    stamp.nanoseconds = written % 10000000 * 100;
    return true;
  }

  int32_t RawTruncate(int64_t size) override {
    const int32_t status = MoveTo(size);
    if (status != StreamOk) return status;
    if (!SetEndOfFile(handle_)) return StatusFromError(GetLastError());
    NoteWritten();
    return StreamOk;
  }

  int32_t RawSync() override {
    if (!SyncEnabled()) return StreamOk;
    return FlushFileBuffers(handle_) ? StreamOk : StatusFromError(GetLastError());
  }

  void RawClose() override {
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    locked_ = false;
  }

  int32_t RawTryLock() override {
    if (locked_) return LockHeld;
    OVERLAPPED at = {};
    if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      locked_ = true;
      return LockHeld;
    }
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockBusy : LockUnavailable;
  }

  void RawUnlock() override {
    if (!locked_) return;
    OVERLAPPED at = {};
    UnlockFileEx(handle_, 0, 1, 0, &at);
    locked_ = false;
  }

 private:
  ~Win32DataFile() override = default;

  // Once per group commit: this file holds data that is not yet flushed.
  void NoteWritten() {
    if (notedIn_ == SyncGeneration()) return;
    notedIn_ = SyncGeneration();
    NoteFileWritten(name_);
  }

  void Open(const std::string& name, int32_t modeAndFlags) {
    // Names keep the case they are given here: FileAsNamed changes nothing.
    const int32_t mode = modeAndFlags & ~FileAsNamed;
    DWORD access = 0;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
      case FileCreate:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
      case FileCreateNew:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_NEW;
        break;
      case FileReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
      case FileReadOnly: access = GENERIC_READ; break;
      case FileWriteOnly: access = GENERIC_WRITE; break;
      default: Status = StreamOpenError; return;
    }
    // A longer name is no name of ours: cutting it could open another file.
    if (name.empty() || name.size() > MaxStringLength) {
      Status = StreamOpenError;
      return;
    }
    // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS.
    handle_ = CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      NoteSystemError(static_cast<int>(GetLastError()));
      Status = StreamOpenError;
      return;
    }
    name_ = name;
    if (mode == FileCreate) NoteWritten();
  }

  int32_t MoveTo(int64_t offset) {
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle_, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return StatusFromError(GetLastError());
    return StreamOk;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string name_;
  unsigned long long notedIn_ = 0;
  bool locked_ = false;
};

}  // namespace

DataFile* PlatformNewDataFile(const std::string& name, int32_t mode) { return new Win32DataFile(name, mode); }
