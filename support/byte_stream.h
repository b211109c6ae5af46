// ByteStream: the abstract byte stream with its two kinds, DataFile (a
// buffered operating-system file, implemented by each platform layer) and
// TextBuffer (memory, support/text_buffer.h), so that a message text is copied
// between a file and memory with one operation.
//
// Streams are made by the factories of support/platform/platform.h. The
// caller owns the result; end it with Done (or hold it in a StreamPtr).
#pragma once

#include <cstdint>
#include <memory>

enum StreamStatus : int32_t {
  StreamOk = 0,
  StreamError = -1,       // the OS reported an error on read, write, seek, size
  StreamOpenError = -2,   // the file could not be opened or created
  StreamReadError = -3,   // a read reached the end of the file
  StreamWriteError = -4,  // the OS wrote fewer bytes than asked (disk full)
};

constexpr int32_t CopyPieceSize = 1024;

class ByteStream {
 public:
  int32_t Status = StreamOk;

  // Flushes and closes (file) or frees every block (memory), then frees the
  // object.
  virtual void Done() { delete this; }
  // Reads `count` bytes from `source` at its position and writes them here,
  // in pieces of at most CopyPieceSize bytes; a count <= 0 copies nothing.
  virtual void CopyFrom(ByteStream& source, int32_t count);
  virtual void Read(void* dest, uint16_t count) = 0;
  virtual void Write(const void* source, uint16_t count) = 0;
  virtual void Seek(int32_t position) = 0;
  virtual int32_t GetPos() = 0;
  virtual int32_t GetSize() = 0;
  virtual void Flush() = 0;
  virtual void Truncate() = 0;
  virtual void ResetStatus() { Status = StreamOk; }

 protected:
  virtual ~ByteStream() = default;
};

// Open modes of NewDataFile.
enum FileMode : int32_t {
  FileCreate = 1,     // create, emptying an existing file
  FileReadWrite = 2,  // existing file, read and write
  FileReadOnly = 3,
  FileWriteOnly = 4,
  // Create a file that does not exist yet, for reading and writing; fails
  // when the name is taken (never opens or empties an existing file).
  FileCreateNew = 5,
};
// Added to a mode that creates: a file that exists in no case is made under
// the last component exactly as given, where the platform would choose the
// case of new names itself (for a file named like the files beside it).
constexpr int32_t FileAsNamed = 0x100;

constexpr int32_t FileBufferSize = 2048;

// What shows a change of a file or directory: which entry it is, its size
// and its modification time. Two equal stamps of one file mean that nothing
// changed in between that the file system's clock can tell apart: a change
// made within the same tick of that clock as the one before it may leave the
// stamp as it was. `valid` is false when there is no such file.
struct FileStamp {
  bool valid = false;
  uint64_t device = 0;
  uint64_t entry = 0;
  int64_t size = 0;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// One try at the lock on a file's first byte (TryLockFirstByte).
enum LockResult : int32_t {
  LockHeld = 0,         // we hold it now
  LockBusy = 1,         // another program holds a lock on that byte
  LockUnavailable = 2,  // the system refused (no lock support, file not open)
};

// A buffered file. After every operation, the open included, Status holds the
// first error, latched until ResetStatus; while it is not 0 every operation
// but ResetStatus and Done does nothing: Read zero-fills the whole
// destination, GetPos and GetSize return -1.
class DataFile : public ByteStream {
 public:
  // The stamp of the open file, once what was written is in it; not valid
  // while Status is not 0 or when the system cannot tell.
  virtual FileStamp GetStamp() { return FileStamp(); }
  // Hands the buffer to the system and, when the run flushes at all
  // (TrackWrittenFiles, platform.h), waits until the file's data is on
  // stable storage; false (and Status set) when that failed.
  virtual bool Sync() { return Status == StreamOk; }
  // The size as this object last learnt it (from the system, or from its
  // own writes since), without asking the system again; other programs'
  // changes since then are not in it. GetSize where nothing is known.
  virtual int32_t GetSizeSeen() { return GetSize(); }
  // The stamp of the file as its open found it, in the form GetFileStamp
  // (platform.h) gives for its name, so that the two tell whether the name
  // still leads to this file; without asking the system again where the
  // open learnt it (what was written since is not in it).
  virtual FileStamp GetStampSeen() { return GetStamp(); }

  // The lock that FidoNet programs sharing a message base honour: a write
  // lock on byte 0, length 1 (a POSIX record lock, LockFileEx on Windows).
  // It is held until UnlockFirstByte or Done, and closing another object
  // of the same file does not drop it. Taking it drops what the buffer
  // held, so that what is read next is what the file holds under the lock;
  // releasing it writes out what was written first. A file that is no
  // operating-system file (memory, test wrappers) has no other user and
  // holds it at once. Waiting is support/platform/base_lock.h.
  virtual int32_t TryLockFirstByte() { return LockHeld; }
  virtual void UnlockFirstByte() {}
  // Writes out what was written and forgets the bytes read, so that the
  // next read sees what other programs wrote since.
  virtual void DropBuffer() {}
};

struct DoneDeleter {
  template <class T>
  void operator()(T* object) const {
    if (object != nullptr) object->Done();
  }
};
template <class T>
using DonePtr = std::unique_ptr<T, DoneDeleter>;
using DataFilePtr = DonePtr<DataFile>;
