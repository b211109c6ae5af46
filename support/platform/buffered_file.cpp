/*
 * Keeps the file position as bufStart_ + bufPos_ and moves bytes between the caller, the buffer
 * and the raw operations of the platform layer. Written bytes only mark a dirty range; WriteOut
 * brings them to the file, and it has to succeed before the buffer is refilled or moved elsewhere.
 * The first failure stays in Status, and while it stands Usable turns reads, writes and seeks
 * away. Done, locking and unlocking test for an open file instead, so they still work after a
 * failure.
 */
#include "support/platform/buffered_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

void BufferedFile::Done() {
  // Done is not subject to the latch: bytes written before a later failure
  // still reach the file.
  if (RawIsOpen()) {
    WriteOut();
    RawClose();
  }
  // The object frees itself, so it must come from new and must not be touched after Done.
  delete this;
}

// A read gives all of its bytes or zeros. With 4 bytes left in the file, a read of 10 copies 4,
// fails on the next load, and then clears all 10, so no caller sees a half-filled record.
void BufferedFile::Read(void* dest, uint16_t count) {
  auto* out = static_cast<uint8_t*>(dest);
  if (!Usable()) {
    std::memset(out, 0, count);
    return;
  }
  int32_t done = 0;
  while (done < count) {
    // The buffer must be used up first, or its unread bytes would be skipped.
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

void BufferedFile::Write(const void* source, uint16_t count) {
  if (!Usable()) return;
  const auto* in = static_cast<const uint8_t*>(source);
  if (count >= FileBufferSize) {
    // A large block goes to the file at once; what the buffer held is
    // written out first and then dropped, since the block may cover it.
    if (!WriteOut()) return;
    // The position moves into bufStart_ before the buffer is emptied, so the sum of bufStart_ and
    // bufPos_ does not change.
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
    // There is one dirty range, so a second write may widen it over bytes that were only read.
    // Writing 0..10 and then 50..55 makes it 0..55; the bytes between are valid because bufPos_
    // never passes bufLen_.
    dirtyFrom_ = std::min(dirtyFrom_, bufPos_);
    bufPos_ += take;
    dirtyTo_ = std::max(dirtyTo_, bufPos_);
    bufLen_ = std::max(bufLen_, bufPos_);
    done += take;
  }
}

void BufferedFile::Seek(int32_t position) {
  if (!Usable()) return;
  // The end counts as inside: with bufStart_ 100 and bufLen_ 20, positions 100 to 120 keep the
  // buffer, so appending can go on without a write.
  if (position >= bufStart_ && position <= bufStart_ + bufLen_) {
    bufPos_ = static_cast<int32_t>(position - bufStart_);
    return;
  }
  if (!WriteOut()) return;
  bufStart_ = position;
  bufPos_ = 0;
  bufLen_ = 0;
}

int32_t BufferedFile::GetPos() {
  if (!Usable()) return -1;
  return static_cast<int32_t>(bufStart_ + bufPos_);
}

int32_t BufferedFile::GetSize() {
  if (!Usable() || !WriteOut()) return -1;
  int64_t size = 0;
  const int32_t status = RawSize(size);
  if (status != StreamOk) {
    Fail(status);
    return -1;
  }
  sizeSeen_ = size;
  return static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
}

// Answers from memory when a size is known, without writing out or asking the system, so growth by
// another program is not noticed. Buffered bytes count: a known size of 100 and 30 bytes written
// at offset 90 give 120.
int32_t BufferedFile::GetSizeSeen() {
  if (!Usable()) return -1;
  if (sizeSeen_ < 0) return GetSize();
  const int64_t size = std::max<int64_t>(sizeSeen_, bufStart_ + bufLen_);
  return static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
}

FileStamp BufferedFile::GetStampSeen() {
  if (!Usable()) return FileStamp();
  return stampSeen_.valid ? stampSeen_ : GetStamp();
}

void BufferedFile::Flush() {
  if (Usable()) WriteOut();
}

bool BufferedFile::Sync() {
  if (!Usable() || !WriteOut()) return false;
  // The buffer had to be written out first, since the system can only sync bytes it was given.
  const int32_t status = RawSync();
  if (status != StreamOk) {
    Fail(status);
    return false;
  }
  return true;
}

// Cuts the file at the current position. Dirty bytes go out before the cut; written afterwards,
// those beyond the position would make the file grow again.
void BufferedFile::Truncate() {
  if (!Usable() || !WriteOut()) return;
  const int32_t status = RawTruncate(bufStart_ + bufPos_);
  if (status != StreamOk) {
    Fail(status);
    return;
  }
  bufLen_ = bufPos_;
  if (sizeSeen_ >= 0) sizeSeen_ = bufStart_ + bufPos_;
}

// Writing out comes first because it can change the stamp. A failing RawStamp gives an invalid
// stamp but leaves Status alone.
FileStamp BufferedFile::GetStamp() {
  FileStamp stamp;
  if (!Usable() || !WriteOut() || !RawStamp(stamp)) return FileStamp();
  return stamp;
}

int32_t BufferedFile::TryLockFirstByte() {
  if (!RawIsOpen()) return LockUnavailable;
  const int32_t result = RawTryLock();
  // Another program may have changed the file before the lock was had, so what was read earlier is
  // dropped and the next read comes from the file.
  if (result == LockHeld) DropBuffer();
  return result;
}

void BufferedFile::UnlockFirstByte() {
  if (!RawIsOpen()) return;
  // Our bytes must be in the file before the lock goes, or the next holder would read old data.
  if (Status == StreamOk) WriteOut();
  RawUnlock();
}

void BufferedFile::DropBuffer() {
  if (Status == StreamOk && !WriteOut()) return;
  if (dirtyFrom_ < dirtyTo_) return;  // bytes the disk refused stay until Done
  bufStart_ += bufPos_;
  bufPos_ = 0;
  bufLen_ = 0;
}

bool BufferedFile::Usable() {
  if (Status != StreamOk) return false;
  if (!RawIsOpen()) {
    Status = StreamOpenError;
    return false;
  }
  return true;
}

void BufferedFile::Fail(int32_t status) {
  // The first failure is kept, so that Status names the cause and not a later consequence.
  if (Status == StreamOk) Status = status;
}

bool BufferedFile::Refill() {
  if (!WriteOut()) return false;
  bufStart_ += bufPos_;
  bufPos_ = 0;
  bufLen_ = 0;
  int32_t got = 0;
  const int32_t status = RawRead(bufStart_, buffer_, FileBufferSize, got);
  if (status != StreamOk) {
    Fail(status);
    return false;
  }
  // No bytes means the end of the file, which counts as a read error; a shorter load than asked
  // for is fine.
  if (got == 0) {
    Fail(StreamReadError);
    return false;
  }
  bufLen_ = got;
  return true;
}

bool BufferedFile::ReadDirect(uint8_t* dest, int32_t count) {
  if (!WriteOut()) return false;
  bufStart_ += bufPos_;
  bufPos_ = 0;
  bufLen_ = 0;
  int32_t done = 0;
  while (done < count) {
    int32_t got = 0;
    const int32_t status = RawRead(bufStart_ + done, dest + done, count - done, got);
    if (status != StreamOk || got == 0) {
      // As through the buffer: the position stays where the read stopped.
      bufStart_ += done;
      Fail(status != StreamOk ? status : StreamReadError);
      return false;
    }
    done += got;
  }
  bufStart_ += done;
  return true;
}

// The raw write may take only part of the block, hence the loop. A write that takes nothing counts
// as an error, or the loop would never end.
void BufferedFile::WriteDirect(const uint8_t* source, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t put = 0;
    const int32_t status = RawWrite(bufStart_ + done, source + done, count - done, put);
    if (status != StreamOk || put <= 0) {
      Fail(status != StreamOk ? status : StreamWriteError);
      return;
    }
    done += put;
  }
  Grew(bufStart_ + done);
  bufStart_ += done;
}

bool BufferedFile::WriteOut() {
  while (dirtyFrom_ < dirtyTo_) {
    int32_t put = 0;
    const int32_t status = RawWrite(bufStart_ + dirtyFrom_, buffer_ + dirtyFrom_, dirtyTo_ - dirtyFrom_, put);
    if (status != StreamOk || put <= 0) {
      Fail(status != StreamOk ? status : StreamWriteError);
      return false;
    }
    // Moving the start after each write keeps exactly the unwritten rest dirty: if 60 of 100 bytes
    // went out before a failure, 60..100 remains for Done to try again.
    dirtyFrom_ += put;
    Grew(bufStart_ + dirtyFrom_);
  }
  // This is the empty range: with these values the min and max in Write start a new range at the
  // next bytes.
  dirtyFrom_ = FileBufferSize;
  dirtyTo_ = 0;
  return true;
}
