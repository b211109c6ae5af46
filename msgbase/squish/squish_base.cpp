// SquishBase: opening, creating and closing a base, record access, navigation
// by number and unique id, the header fields of the current message and the
// last-read file.
#include "msgbase/squish/squish_base.h"

#include "msgbase/base_making.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "support/coding.h"
#include "support/platform/base_lock.h"
#include "support/platform/commit_order.h"
#include "support/numbers.h"
#include "support/platform/platform.h"
#include "support/text_z.h"

namespace {

constexpr int32_t kNameChars = SquishNameWidth - 1;
constexpr int32_t kSubjectChars = SquishSubjectWidth - 1;

// Generic attribute codes and their stored bits (MsgAttrTable).
uint32_t StoredAttr(int32_t generic) {
  const MsgAttrKind* kind = FindMsgAttr(generic);
  return kind != nullptr ? kind->squishBit : 0;
}

// Byte offset of index record k, or -1 when it lies outside what a file
// position can address.
int32_t IndexOffset(int64_t k) {
  int64_t offset = k * SquishIndexRecordSize;
  if (k < 0 || offset > std::numeric_limits<int32_t>::max() - SquishIndexRecordSize) return -1;
  return static_cast<int32_t>(offset);
}

// Neither file of the base can hold a message: the data file is missing or
// no longer than its header (no frame), the index is missing or empty.
bool NothingStored(const std::string& basePath) {
  const FileStamp data = GetFileStamp(basePath + "SQD");
  const FileStamp index = GetFileStamp(basePath + "SQI");
  return (!data.valid || data.size <= SquishBaseHeaderSize) && (!index.valid || index.size == 0);
}

}  // namespace

void SquishBase::Done() {
  CloseMsgBase();
  if (text != nullptr) {
    text->Done();
    text = nullptr;
  }
  delete this;
}

void SquishBase::FormBasePath(const std::string& path) { basePath = SquishBasePath(path); }

void SquishBase::FailOpen() {
  seenHeaderValid_ = false;
  if (dataFile != nullptr) dataFile->Done();
  if (indexFile != nullptr) indexFile->Done();
  dataFile = nullptr;
  indexFile = nullptr;
  basePath.clear();
}

bool SquishBase::OpenMsgBase(const std::string& path) {
  if (open) CloseMsgBase();
  repairs.clear();
  damage.clear();
  FormBasePath(path);
  if (!PathExists(basePath + "SQD")) {
    status = SquishStatusNoData;
    return false;
  }
  // The maker writes the header last: only an empty data file may be a
  // base in the making.
  if (!PathExists(basePath + "SQI") &&
      (GetFileStamp(basePath + "SQD").size != 0 || !WaitForCreator([&] { return PathExists(basePath + "SQI"); }))) {
    status = SquishStatusNoIndex;
    return false;
  }
  dataFile = NewDataFile(basePath + "SQD", FileReadWrite);
  if (dataFile->Status != StreamOk) {
    status = SquishStatusOpenData;
    FailOpen();
    return false;
  }
  indexFile = NewDataFile(basePath + "SQI", FileReadWrite);
  if (indexFile->Status != StreamOk) {
    status = SquishStatusOpenIndex;
    FailOpen();
    return false;
  }
  ResetFiles();
  // A data file too short for its base header is no Squish base: a header
  // of zeros would make every store fail, and writing it back at close
  // would damage the file further.
  uint8_t raw[SquishBaseHeaderSize];
  dataFile->Read(raw, SquishBaseHeaderSize);
  if (dataFile->Status != StreamOk) {
    // An empty one may be a base whose maker has not written its header yet.
    dataFile->ResetStatus();
    if (dataFile->GetSize() == 0) {
      WaitForCreator([&] {
        dataFile->ResetStatus();
        return dataFile->GetSize() >= SquishBaseHeaderSize;
      });
    }
    dataFile->ResetStatus();
    dataFile->DropBuffer();
    dataFile->Seek(0);
    dataFile->Read(raw, SquishBaseHeaderSize);
  }
  if (dataFile->Status != StreamOk) {
    status = SquishStatusOpenData;
    FailOpen();
    return false;
  }
  baseHeader.DecodeFrom(raw);
  indexCount_ = IndexRecordCount();
  keptIndexStamp_ = FileStamp();
  lastStored_ = StoredFrame();
  repeated_.clear();
  writerFrom_ = INT32_MAX;
  beingWritten = false;
  msgRead_ = false;
  open = true;
  if (!RepairOnOpen()) {
    const int32_t why = status;
    CloseMsgBase();
    FailOpen();
    status = why;
    return false;
  }
  return true;
}

bool SquishBase::CreateMsgBase(const std::string& path) {
  if (open) CloseMsgBase();
  open = false;
  FormBasePath(path);
  // Creating over what is left of a base (one file missing or not opening)
  // would empty the other and lose its messages: only a base with neither
  // file is made. A last-read file alone is kept as it is.
  // Files that hold no message (what a crash right after an earlier create
  // leaves: a data file with at most its header, an empty or missing index)
  // are made anew.
  const bool leftovers = PathExists(basePath + "SQD") || PathExists(basePath + "SQI");
  if (leftovers && !NothingStored(basePath)) {
    status = PathExists(basePath + "SQD") ? SquishStatusCreateData : SquishStatusCreateIndex;
    basePath.clear();
    return false;
  }
  // Opening waited for a maker already; what is left is nobody's, unless a
  // maker has only just made its data file: it is removed only under its
  // lock, when it still holds nothing.
  // A base made whole meanwhile (both files there, its header written) is
  // another program's, empty or not.
  const auto unmade = [&] {
    const FileStamp data = GetFileStamp(basePath + "SQD");
    const bool whole = data.valid && data.size >= SquishBaseHeaderSize && PathExists(basePath + "SQI");
    return !whole && NothingStored(basePath);
  };
  if (leftovers && !EraseUnmadeBase(basePath + "SQD", {basePath + "SQI"}, unmade)) {
    status = SquishStatusCreateData;
    basePath.clear();
    return false;
  }
  // A base that could not be made whole leaves none of its files behind:
  // every later open would refuse them, and every create too.
  const std::string made = basePath;
  int filesMade = 0;
  auto fail = [&](int32_t code) {
    status = code;
    FailOpen();
    if (filesMade > 0) EraseFile(made + "SQD");
    if (filesMade > 1) EraseFile(made + "SQI");
    return false;
  };
  // The data file is made only when it does not exist yet: another program
  // making the same base at the same moment wins, and this one opens what
  // it made. The maker holds the base lock until header and index are
  // there.
  dataFile = NewDataFile(basePath + "SQD", FileCreateNew);
  if (dataFile->Status != StreamOk) {
    status = SquishStatusCreateData;
    FailOpen();
    return false;
  }
  ++filesMade;
  if (!WaitForLock(*dataFile)) return fail(SquishStatusLocked);
  if (!StillNamed(*dataFile, basePath + "SQD")) {
    // Taken for a leftover and removed before we had the lock: the name is
    // somebody else's now, and so is what it holds.
    status = SquishStatusCreateData;
    FailOpen();
    return false;
  }
  indexFile = NewDataFile(basePath + "SQI", FileCreate);
  if (indexFile->Status != StreamOk) return fail(SquishStatusCreateIndex);
  ++filesMade;
  ResetFiles();
  baseHeader = SquishBaseHeader::NewBase();
  if (!WriteBaseHeader()) return fail(SquishStatusCreateData);
  // Whole on the disk, entries included, before a message is stored in it.
  if (!CommitNewFiles({dataFile, indexFile}, {basePath + "SQD", basePath + "SQI"}))
    return fail(SquishStatusCreateData);
  dataFile->UnlockFirstByte();
  indexCount_ = 0;
  keptIndexStamp_ = FileStamp();
  lastStored_ = StoredFrame();
  msgRead_ = false;
  open = true;
  return true;
}

// Every change wrote its header under the lock; one written now would put
// back what was read at the last change over what other programs did since.
void SquishBase::CloseMsgBase() {
  if (open && kept_.Kept()) {
    kept_.Resume();
    EndRun();
  }
  seenHeaderValid_ = false;
  if (!open) return;
  open = false;
  dataFile->Done();
  indexFile->Done();
  dataFile = nullptr;
  indexFile = nullptr;
  msgRead_ = false;
}

bool SquishBase::WaitForCreator(const std::function<bool()>& whole) {
  constexpr int kLooks = 5;
  for (int look = 0; look < kLooks; ++look) {
    {
      DataFilePtr file(NewDataFile(basePath + "SQD", FileReadWrite));
      if (file->Status == StreamOk && WaitForLock(*file)) file->UnlockFirstByte();
    }
    if (whole()) return true;
    PauseMilliseconds(LockRetryMaxMs);
  }
  return whole();
}

bool SquishBase::LockBase() {
  conflict = ConflictNone;
  if (kept_.Kept()) {
    // Nobody else can have changed the base since our last store: its
    // header is the one that store wrote (CreateMsg took a unique id from
    // the copy in memory since), the index and the data file as it left them.
    kept_.Resume();
    baseHeader.DecodeFrom(seenHeader_.data());
    stateAsLeft_ = seenHeaderValid_;
    return true;
  }
  if (!WaitForLock(*dataFile)) {
    status = SquishStatusLocked;
    conflict = ConflictLocked;
    return false;
  }
  indexFile->DropBuffer();
  uint8_t raw[SquishBaseHeaderSize];
  dataFile->ResetStatus();
  dataFile->Seek(0);
  dataFile->Read(raw, SquishBaseHeaderSize);
  if (dataFile->Status != StreamOk) {
    status = SquishStatusOpenData;
    dataFile->ResetStatus();
    dataFile->UnlockFirstByte();
    return false;
  }
  stateAsLeft_ = seenHeaderValid_ && std::memcmp(raw, seenHeader_.data(), SquishBaseHeaderSize) == 0;
  baseHeader.DecodeFrom(raw);
  if (!stateAsLeft_) indexCount_ = IndexRecordCount();
  std::memcpy(seenHeader_.data(), raw, SquishBaseHeaderSize);
  seenHeaderValid_ = indexFile->Status == StreamOk;
  if (keepLock) kept_.Started();
  return true;
}

void SquishBase::UnlockBase(bool mayKeep) {
  indexFile->Flush();
  // A change that failed somewhere may have left the files other than we
  // think: the next lock reads their sizes again.
  if (ioFailed_ || indexFile->Status != StreamOk || dataFile->Status != StreamOk) seenHeaderValid_ = false;
  if (mayKeep && keepLock && seenHeaderValid_ && kept_.Keep()) {
    // The message is in the files for readers that take no lock.
    dataFile->Flush();
    return;
  }
  EndRun();
}

void SquishBase::EndRun() {
  indexFile->Flush();
  stateAsLeft_ = false;
  dataFile->UnlockFirstByte();
  kept_.Ended();
}

int32_t SquishBase::DataSizeUnderLock() {
  return stateAsLeft_ ? dataFile->GetSizeSeen() : dataFile->GetSize();
}

int32_t SquishBase::UsableCount() const {
  return std::max<int32_t>(0, std::min({baseHeader.msgCount, indexCount_, writerFrom_}));
}

bool SquishBase::MsgExists(int32_t number) {
  if (number < 1 || number > UsableCount()) return false;
  const auto k = static_cast<std::size_t>(number - 1);
  return k >= repeated_.size() || !repeated_[k];
}

int32_t SquishBase::GetMsgNum() { return current; }

int32_t SquishBase::GetHighMsgNum() { return UsableCount(); }

int32_t SquishBase::NumberOfMsgs() { return UsableCount(); }

// ---- record access ----

bool SquishBase::ReadIndexRecord(int32_t k, SquishIndexRecord& record) {
  status = SquishStatusIndexAccess;
  int32_t offset = IndexOffset(k);
  if (offset < 0) return false;
  indexFile->ResetStatus();
  indexFile->Seek(offset);
  uint8_t raw[SquishIndexRecordSize] = {};
  if (indexFile->Status == StreamOk) indexFile->Read(raw, SquishIndexRecordSize);
  if (indexFile->Status != StreamOk) {
    if (indexFile->Status != StreamReadError) ioFailed_ = true;
    return false;
  }
  record.DecodeFrom(raw);
  return true;
}

bool SquishBase::WriteIndexRecord(int32_t k, const SquishIndexRecord& record) {
  status = SquishStatusIndexAccess;
  keptIndexStamp_ = FileStamp();
  int32_t offset = IndexOffset(k);
  if (offset < 0) {
    ioFailed_ = true;
    return false;
  }
  indexFile->ResetStatus();
  indexFile->Seek(offset);
  if (indexFile->Status == StreamOk) {
    uint8_t raw[SquishIndexRecordSize];
    record.EncodeTo(raw);
    indexFile->Write(raw, SquishIndexRecordSize);
    indexFile->Flush();
  }
  if (indexFile->Status != StreamOk) {
    ioFailed_ = true;
    return false;
  }
  indexCount_ = std::max(indexCount_, k + 1);
  return true;
}

bool SquishBase::TruncateIndex(int32_t k) {
  keptIndexStamp_ = FileStamp();
  indexFile->ResetStatus();
  indexFile->Seek(std::max(0, IndexOffset(k)));
  indexFile->Truncate();
  indexFile->Flush();
  if (indexFile->Status != StreamOk) {
    ioFailed_ = true;
    return false;
  }
  indexCount_ = k;
  return true;
}

int32_t SquishBase::IndexRecordCount() {
  indexFile->ResetStatus();
  int32_t size = indexFile->GetSize();
  return size < 0 ? 0 : size / SquishIndexRecordSize;
}

bool SquishBase::ReadFrameHeader(int32_t offset, SquishFrameHeader& header) {
  status = SquishStatusFrameAccess;
  if (offset <= 0) return false;
  if (frameCache_ != nullptr) {
    auto cached = frameCache_->find(offset);
    if (cached != frameCache_->end()) {
      header = cached->second;
      return true;
    }
  }
  if (prefetched_ != nullptr) {
    auto known = prefetched_->find(offset);
    if (known != prefetched_->end()) {
      header = known->second;
      return true;
    }
  }
  if (trustedFrame_ != nullptr && trustedFrame_->offset == offset) {
    header = trustedFrame_->header;
    return true;
  }
  dataFile->ResetStatus();
  dataFile->Seek(offset);
  uint8_t raw[SquishFrameHeaderSize] = {};
  if (dataFile->Status == StreamOk) dataFile->Read(raw, SquishFrameHeaderSize);
  if (dataFile->Status != StreamOk) {
    if (dataFile->Status != StreamReadError) ioFailed_ = true;
    return false;
  }
  header.DecodeFrom(raw);
  return true;
}

bool SquishBase::WriteFrameHeader(int32_t offset, const SquishFrameHeader& header) {
  status = SquishStatusFrameAccess;
  if (offset < SquishBaseHeaderSize) {
    ioFailed_ = true;
    return false;
  }
  if (frameCache_ != nullptr) {
    (*frameCache_)[offset] = header;
    return true;
  }
  if (offset == lastStored_.offset) lastStored_ = StoredFrame();
  dataFile->ResetStatus();
  dataFile->Seek(offset);
  if (dataFile->Status == StreamOk) {
    uint8_t raw[SquishFrameHeaderSize];
    header.EncodeTo(raw);
    dataFile->Write(raw, SquishFrameHeaderSize);
    dataFile->Flush();
  }
  if (dataFile->Status != StreamOk) {
    ioFailed_ = true;
    return false;
  }
  return true;
}

// Does not reset the data file's status: after a failed write of the frame
// before it, the header that would point at that frame stays unwritten.
bool SquishBase::WriteBaseHeader() {
  uint8_t raw[SquishBaseHeaderSize];
  baseHeader.EncodeTo(raw);
  dataFile->Seek(0);
  dataFile->Write(raw, SquishBaseHeaderSize);
  dataFile->Flush();
  if (dataFile->Status != StreamOk) {
    ioFailed_ = true;
    seenHeaderValid_ = false;
    return false;
  }
  std::memcpy(seenHeader_.data(), raw, SquishBaseHeaderSize);
  return true;
}

void SquishBase::ResetFiles() {
  dataFile->ResetStatus();
  dataFile->Flush();
  indexFile->ResetStatus();
  indexFile->Flush();
}

// ---- position tokens ----

int32_t SquishBase::GetMsgLoc() {
  SquishIndexRecord record;
  if (current < 1 || !ReadIndexRecord(current - 1, record)) return 0;
  return static_cast<int32_t>(record.msgId);
}

void SquishBase::SetMsgLoc(int32_t token) {
  // The index is read in blocks; the search is linear from its start.
  constexpr int32_t kBlockRecords = 1024;
  std::vector<uint8_t> block(static_cast<std::size_t>(kBlockRecords) * SquishIndexRecordSize);
  int32_t count = IndexRecordCount();
  current = 0;
  status = SquishStatusIndexAccess;
  indexFile->ResetStatus();
  indexFile->Seek(0);
  for (int32_t k = 0; k < count && indexFile->Status == StreamOk;) {
    int32_t n = std::min(kBlockRecords, count - k);
    indexFile->Read(block.data(), static_cast<uint16_t>(n * SquishIndexRecordSize));
    if (indexFile->Status != StreamOk) return;
    for (int32_t i = 0; i < n; ++i) {
      SquishIndexRecord record;
      record.DecodeFrom(block.data() + static_cast<std::size_t>(i) * SquishIndexRecordSize);
      if (record.msgId == static_cast<uint32_t>(token)) {
        current = k + i + 1;
        return;
      }
    }
    k += n;
  }
}

// ---- header fields ----

std::string SquishBase::GetFrom() { return ZFieldToStr(msgHeader.fromName.data(), SquishNameWidth); }
std::string SquishBase::GetTo() { return ZFieldToStr(msgHeader.toName.data(), SquishNameWidth); }
std::string SquishBase::GetSubj() { return ZFieldToStr(msgHeader.subject.data(), SquishSubjectWidth); }

// Names longer than the field are cut to 35 (subject 71) characters.
void SquishBase::SetFrom(const std::string& name) {
  StrToZField(CutString(name, kNameChars), msgHeader.fromName.data(), SquishNameWidth);
}
void SquishBase::SetTo(const std::string& name) {
  StrToZField(CutString(name, kNameChars), msgHeader.toName.data(), SquishNameWidth);
}
void SquishBase::SetSubj(const std::string& subject) {
  StrToZField(CutString(subject, kSubjectChars), msgHeader.subject.data(), SquishSubjectWidth);
}

void SquishBase::GetOrig(FidoAddress& orig) {
  FidoAddress o = msgHeader.origAddress;
  ApplyOrigKludges(o);
  orig = o;
}

void SquishBase::GetDest(FidoAddress& dest) {
  FidoAddress d = msgHeader.destAddress;
  ApplyDestKludges(d);
  dest = d;
}

void SquishBase::GetOrigDest(FidoAddress& orig, FidoAddress& dest) {
  FidoAddress o = msgHeader.origAddress;
  FidoAddress d = msgHeader.destAddress;
  ApplyAddressKludges(o, d);
  orig = o;
  dest = d;
}

void SquishBase::SetOrig(const FidoAddress& orig, bool newSerial) {
  MessageBase::SetOrig(orig, newSerial);
  msgHeader.origAddress = orig;
}

void SquishBase::SetDest(const FidoAddress& dest) {
  MessageBase::SetDest(dest);
  msgHeader.destAddress = dest;
}

void SquishBase::SetOrigDest(const FidoAddress& orig, const FidoAddress& dest) {
  MessageBase::SetOrigDest(orig, dest);
  msgHeader.origAddress = orig;
  msgHeader.destAddress = dest;
}

bool SquishBase::IsAttr(int32_t attr) {
  uint32_t bit = StoredAttr(attr);
  return bit != 0 && (msgHeader.attributes & bit) != 0;
}

void SquishBase::CopyFormatFields(MessageBase& source) {
  auto* squish = dynamic_cast<SquishBase*>(&source);
  if (squish == nullptr || squish == this) return;
  msgHeader.attributes = squish->msgHeader.attributes | SquishAttrNewMsg;
}

void SquishBase::SetAttr(int32_t attr, bool on) {
  uint32_t bit = StoredAttr(attr);
  if (bit == 0) return;
  if (on)
    msgHeader.attributes |= bit;
  else
    msgHeader.attributes &= ~bit;
}

void SquishBase::GetDate(DateTimeRec& dt) { SquishDateToDateTime(msgHeader.dateWritten, dt); }
void SquishBase::GetArrivedDate(DateTimeRec& dt) { SquishDateToDateTime(msgHeader.dateArrived, dt); }
void SquishBase::SetDate(const DateTimeRec& dt) { msgHeader.dateWritten = SquishDateFromDateTime(dt); }
void SquishBase::SetArrivedDate(const DateTimeRec& dt) { msgHeader.dateArrived = SquishDateFromDateTime(dt); }

// ---- last-read file ----

int32_t SquishBase::GetStoredLastRead(int32_t user) {
  if (user < 0 || user > std::numeric_limits<int32_t>::max() / SquishLastReadSize - 1) return 0;
  DataFilePtr f(NewDataFile(basePath + "SQL", FileReadOnly));
  if (f->Status != StreamOk) return 0;
  if (f->GetSize() < (user + 1) * SquishLastReadSize) return 0;
  uint8_t raw[SquishLastReadSize] = {};
  f->Seek(user * SquishLastReadSize);
  f->Read(raw, SquishLastReadSize);
  return GetI32(raw);
}

int32_t SquishBase::GetLastRead(int32_t user) {
  const int32_t stored = GetStoredLastRead(user);
  if (stored <= 0 || !open) return stored;
  // The index holds the UMSGIDs in ascending order: the last record at or
  // below the value is the message, or the one before the gap it left.
  std::vector<uint8_t> index;
  const int32_t count = UsableCount();
  if (!ReadWholeIndex(count, index)) return 0;
  for (int32_t k = count; k > 0; --k) {
    SquishIndexRecord record;
    record.DecodeFrom(index.data() + static_cast<std::size_t>(k - 1) * SquishIndexRecordSize);
    if (record.frameOffset != 0 && record.msgId <= static_cast<uint32_t>(stored)) return k;
  }
  return 0;
}

void SquishBase::SetLastRead(int32_t user, int32_t msgNum) {
  if (user < 0 || user > std::numeric_limits<int32_t>::max() / SquishLastReadSize - 1) return;
  if (!open || !LockBase()) return;
  // The UMSGID of the message, read under the lock.
  uint32_t value = static_cast<uint32_t>(msgNum);
  if (msgNum > 0) {
    SquishIndexRecord record;
    if (msgNum > indexCount_ || !ReadIndexRecord(msgNum - 1, record) || record.frameOffset == 0) {
      UnlockBase();
      return;
    }
    value = record.msgId;
  }
  {
    DataFilePtr f(NewDataFile(basePath + "SQL", FileWriteOnly));
    if (f->Status != StreamOk) f.reset(NewDataFile(basePath + "SQL", FileCreate));
    if (f->Status == StreamOk) {
      uint8_t raw[SquishLastReadSize];
      PutU32(raw, value);
      f->Seek(user * SquishLastReadSize);
      f->Write(raw, SquishLastReadSize);
    }
  }
  UnlockBase();
}
