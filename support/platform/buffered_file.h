// The DataFile of every build: one buffer of FileBufferSize bytes over an
// operating-system file, which each platform layer reaches through a few raw
// operations at explicit offsets. The buffer holds a run of the file's bytes
// starting at bufStart_, either read from the file or written by us (the
// dirty range), never both out of step: it only ever holds bytes that are
// contiguous from bufStart_. It is written out before any seek outside it,
// before GetSize and Truncate, by Flush and by Done. Blocks of at least its
// size go between the file and the caller directly, in one raw operation.
#pragma once

#include <cstdint>

#include "support/byte_stream.h"

class BufferedFile : public DataFile {
 public:
  void Done() override;
  void Read(void* dest, uint16_t count) override;
  void Write(const void* source, uint16_t count) override;
  void Seek(int32_t position) override;
  int32_t GetPos() override;
  int32_t GetSize() override;
  void Flush() override;
  void Truncate() override;
  FileStamp GetStamp() override;
  bool Sync() override;
  int32_t GetSizeSeen() override;
  FileStamp GetStampSeen() override;
  int32_t TryLockFirstByte() override;
  void UnlockFirstByte() override;
  void DropBuffer() override;

 protected:
  ~BufferedFile() override = default;

  // The layer's file. Each operation returns StreamOk, or the stream status
  // of the system's error.
  virtual bool RawIsOpen() const = 0;
  // Up to `count` bytes at `offset`; `got` is 0 at the end of the file.
  virtual int32_t RawRead(int64_t offset, uint8_t* dest, int32_t count, int32_t& got) = 0;
  // Some of the bytes at `offset`; `put` 0 means the disk took none.
  virtual int32_t RawWrite(int64_t offset, const uint8_t* source, int32_t count, int32_t& put) = 0;
  virtual int32_t RawSize(int64_t& size) = 0;
  virtual int32_t RawTruncate(int64_t size) = 0;
  virtual bool RawStamp(FileStamp& stamp) = 0;
  // The file's data to stable storage (when the run flushes at all).
  virtual int32_t RawSync() = 0;
  virtual void RawClose() = 0;
  // The size the layer learnt when it opened the file.
  void SetSizeSeen(int64_t size) { sizeSeen_ = size; }
  // The stamp the layer learnt when it opened the file.
  void SetStampSeen(const FileStamp& stamp) { stampSeen_ = stamp; }
  // One try at the write lock on byte 0, and its release (a LockResult).
  virtual int32_t RawTryLock() = 0;
  virtual void RawUnlock() = 0;

 private:
  // True when the operation may go ahead; a file that never opened fails
  // anew after ResetStatus.
  bool Usable();
  void Fail(int32_t status);
  // Loads the bytes that follow the buffer. False (and Status set) at the
  // end of the file or on an error.
  bool Refill();
  // Writes the dirty range of the buffer to the file.
  bool WriteOut();
  // Reads and writes of FileBufferSize bytes or more bypass the buffer: the
  // read at the position into `dest` once the buffer holds nothing more
  // (false, Status set, when the file ends before or fails), the write
  // after the buffer was written out and emptied.
  bool ReadDirect(uint8_t* dest, int32_t count);
  void WriteDirect(const uint8_t* source, int32_t count);

  uint8_t buffer_[FileBufferSize];
  int64_t bufStart_ = 0;  // file offset of buffer_[0]
  int32_t bufLen_ = 0;    // bytes of the buffer that hold file data
  int32_t bufPos_ = 0;    // the position, relative to bufStart_; <= bufLen_
  int32_t dirtyFrom_ = FileBufferSize;  // written but not yet in the file
  int32_t dirtyTo_ = 0;
  int64_t sizeSeen_ = -1;  // -1: not known
  FileStamp stampSeen_;    // not valid: not known
  void Grew(int64_t end) {
    if (sizeSeen_ >= 0 && end > sizeSeen_) sizeSeen_ = end;
  }
};
