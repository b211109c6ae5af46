#include "msgbase/jam/jam_base.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "support/date_time.h"
#include "support/numbers.h"
#include "support/platform/platform.h"

namespace {

// Records moved per stream call when whole files are read or rewritten.
constexpr std::size_t BlockBytes = 32768;

void Release(DataFile*& file) {
  if (file != nullptr) file->Done();
  file = nullptr;
}

}  // namespace

void JamBase::ReadBlock(ByteStream& stream, uint8_t* dest, std::size_t count) {
  while (count > 0) {
    std::size_t piece = std::min(count, BlockBytes);
    stream.Read(dest, static_cast<uint16_t>(piece));
    dest += piece;
    count -= piece;
  }
}

void JamBase::WriteBlock(ByteStream& stream, const uint8_t* source, std::size_t count) {
  while (count > 0) {
    std::size_t piece = std::min(count, BlockBytes);
    stream.Write(source, static_cast<uint16_t>(piece));
    source += piece;
    count -= piece;
  }
}

void JamBase::Done() {
  CloseMsg();
  CloseMsgBase();
  delete this;
}

void JamBase::FlushAll() {
  for (DataFile* file : {indexFile, textFile, headerFile, lastReadFile}) {
    if (file == nullptr) continue;
    file->ResetStatus();
    file->Flush();
  }
}

bool JamBase::FilesGood() const {
  for (DataFile* file : {indexFile, textFile, headerFile, lastReadFile}) {
    if (file == nullptr || file->Status != StreamOk) return false;
  }
  return true;
}

void JamBase::ReleaseFiles() {
  Release(textFile);
  Release(indexFile);
  Release(headerFile);
  Release(lastReadFile);
}

void JamBase::ReopenIfFailed(DataFile*& file, const char* ext) {
  if (file == nullptr || file->Status == StreamOk) return;
  file->Done();
  file = NewDataFile(path + ext, FileReadWrite);
}

bool JamBase::OpenMsgBase(const std::string& basePath) {
  if (headerFile != nullptr) CloseMsgBase();
  path = JamBasePath(basePath);

  struct Part {
    const char* ext;
    int32_t missing;
    int32_t openFailed;
    DataFile** file;
  };
  const Part parts[] = {
      {JamHeaderExt, JamStatusNoHeaderFile, JamStatusHeaderOpenFailed, &headerFile},
      {JamIndexExt, JamStatusNoIndexFile, JamStatusIndexOpenFailed, &indexFile},
      {JamTextExt, JamStatusNoTextFile, JamStatusTextOpenFailed, &textFile},
      {JamLastReadExt, JamStatusNoLastReadFile, JamStatusLastReadOpenFailed, &lastReadFile},
  };
  // Header, index and text must be there; nothing is opened before.
  for (const Part& part : parts) {
    if (part.file != &lastReadFile && !PathExists(path + part.ext)) {
      status = part.missing;
      path.clear();
      return false;
    }
  }
  // Other tossers leave the last-read file out until a reader writes one;
  // such a base is used with a new, empty one.
  if (!PathExists(path + JamLastReadExt)) {
    DataFile* made = NewDataFile(path + JamLastReadExt, FileCreate);
    bool good = made->Status == StreamOk;
    made->Done();
    if (!good) {
      status = JamStatusNoLastReadFile;
      path.clear();
      return false;
    }
  }

  headerFile = indexFile = textFile = lastReadFile = nullptr;
  for (const Part& part : parts) {
    *part.file = NewDataFile(path + part.ext, FileReadWrite);
    if ((*part.file)->Status != StreamOk) {
      status = part.openFailed;
      ReleaseFiles();
      path.clear();
      return false;
    }
  }

  // A header file too short for its base header is no JAM base; writing a
  // zeroed header back at close would damage it further.
  uint8_t raw[JamBaseHeaderSize];
  headerFile->Seek(0);
  headerFile->Read(raw, JamBaseHeaderSize);
  if (headerFile->Status != StreamOk) {
    status = JamStatusHeaderOpenFailed;
    ReleaseFiles();
    path.clear();
    return false;
  }
  baseHeader.DecodeFrom(raw);

  indexClean = false;
  newMsgPending = false;
  indexOffset = -1;
  keptIndexStamp = FileStamp();
  int32_t indexSize = indexFile->GetSize();
  if (indexSize % JamIndexRecordSize != 0 || indexSize / JamIndexRecordSize != baseHeader.activeMsgs) {
    if (!CompactIndex(0)) {
      status = JamStatusIndexOpenFailed;
      ReleaseFiles();
      path.clear();
      return false;
    }
  }
  open = true;
  return true;
}

bool JamBase::CreateMsgBase(const std::string& basePath) {
  if (headerFile != nullptr) CloseMsgBase();
  path = JamBasePath(basePath);
  headerFile = indexFile = textFile = lastReadFile = nullptr;

  struct Part {
    const char* ext;
    int32_t createFailed;
    DataFile** file;
  };
  const Part parts[] = {
      {JamHeaderExt, JamStatusHeaderCreateFailed, &headerFile},
      {JamIndexExt, JamStatusIndexCreateFailed, &indexFile},
      {JamTextExt, JamStatusTextCreateFailed, &textFile},
      {JamLastReadExt, JamStatusLastReadCreateFailed, &lastReadFile},
  };
  // Creating over what is left of a base (a file missing or not opening)
  // would empty the others and lose their messages: only a base without
  // header, index and text file is made. A last-read file alone is emptied.
  // Files that hold no message (what a crash right after an earlier create
  // leaves: a header file without its whole base header, an empty index and
  // text file) are made anew.
  const FileStamp header = GetFileStamp(path + JamHeaderExt);
  const FileStamp index = GetFileStamp(path + JamIndexExt);
  const FileStamp textStamp = GetFileStamp(path + JamTextExt);
  const bool nothingStored = (!header.valid || header.size < JamBaseHeaderSize) && (!index.valid || index.size == 0) &&
                             (!textStamp.valid || textStamp.size == 0);
  for (const Part& part : parts) {
    if (part.file != &lastReadFile && PathExists(path + part.ext) && !nothingStored) {
      status = part.createFailed;
      path.clear();
      return false;
    }
  }
  // A base that could not be made whole leaves no files behind: a later
  // run would take a torn header file for a damaged base.
  // Only the files made here are removed.
  std::size_t made = 0;
  auto fail = [&](int32_t code) {
    status = code;
    ReleaseFiles();
    for (std::size_t i = 0; i < made; ++i) EraseFile(path + parts[i].ext);
    return false;
  };
  for (const Part& part : parts) {
    *part.file = NewDataFile(path + part.ext, FileCreate);
    if ((*part.file)->Status != StreamOk) return fail(part.createFailed);
    ++made;
  }

  FlushAll();
  baseHeader = JamBaseHeader{};
  baseHeader.signature = {'J', 'A', 'M', 0};
  DateTimeRec now;
  GetCurrentDateTime(now);
  baseHeader.dateCreated = DateTimeToUnix(now);
  baseHeader.modCounter = 0;
  baseHeader.activeMsgs = 0;
  baseHeader.passwordCrc = 0xFFFFFFFF;
  baseHeader.baseMsgNum = 1;

  uint8_t raw[JamBaseHeaderSize];
  baseHeader.EncodeTo(raw);
  headerFile->Seek(0);
  headerFile->Write(raw, JamBaseHeaderSize);
  headerFile->Flush();
  if (headerFile->Status != StreamOk) return fail(JamStatusHeaderCreateFailed);
  FlushAll();
  indexClean = true;
  newMsgPending = false;
  indexOffset = -1;
  keptIndexStamp = FileStamp();
  open = true;
  return true;
}

void JamBase::CloseMsgBase() {
  if (headerFile == nullptr || indexFile == nullptr || textFile == nullptr || lastReadFile == nullptr) return;
  FlushAll();
  // The reserved bytes are on disk as they were read; only the fields
  // before them can have changed.
  uint8_t raw[JamBaseHeaderSize];
  baseHeader.EncodeTo(raw);
  headerFile->Seek(0);
  headerFile->Write(raw, JamBaseFieldsSize);
  headerFile->Flush();
  indexFile->Flush();
  textFile->Flush();
  lastReadFile->Flush();
  ReleaseFiles();
  open = false;
}

// The records come from the index kept since our last compaction when the
// file's stamp shows that nobody changed it since (within the resolution of
// its clock, the same limit within which two programs changing one base can
// damage it anyway), else from the file, read whole and kept for the next.
bool JamBase::CompactIndex(int64_t from) {
  int32_t size = indexFile->GetSize();
  if (size < 0) return false;
  int64_t records = size / JamIndexRecordSize;
  from = std::clamp<int64_t>(from - from % JamIndexRecordSize, 0, records * JamIndexRecordSize);

  const auto whole = static_cast<std::size_t>(records * JamIndexRecordSize);
  const FileStamp now = indexFile->GetStamp();
  const bool fromKept = now.valid && now == keptIndexStamp && keptIndex.size() == whole;
  keptIndexStamp = FileStamp();
  if (!fromKept) {
    keptIndex.assign(whole, 0);
    indexFile->Seek(0);
    ReadBlock(*indexFile, keptIndex.data(), keptIndex.size());
    if (indexFile->Status != StreamOk) return false;
  }

  auto tail = keptIndex.begin() + from;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < whole - static_cast<std::size_t>(from); at += JamIndexRecordSize) {
    JamIndexRecord record;
    record.DecodeFrom(&tail[static_cast<std::ptrdiff_t>(at)]);
    if (record.hdrOffset == JamDeleted) continue;
    if (kept != at) std::memmove(&tail[static_cast<std::ptrdiff_t>(kept)], &tail[static_cast<std::ptrdiff_t>(at)], JamIndexRecordSize);
    kept += JamIndexRecordSize;
  }
  int64_t end = from + static_cast<int64_t>(kept);
  keptIndex.resize(static_cast<std::size_t>(end));
  if (end != size) {
    indexFile->Seek(static_cast<int32_t>(from));
    WriteBlock(*indexFile, keptIndex.data() + from, kept);
    indexFile->Seek(static_cast<int32_t>(end));
    indexFile->Truncate();
    indexFile->Flush();
  }
  baseHeader.activeMsgs = static_cast<int32_t>(end / JamIndexRecordSize);
  if (indexFile->Status != StreamOk) return false;
  indexClean = true;
  keptIndexStamp = indexFile->GetStamp();
  return true;
}

bool JamBase::MsgExists(int32_t number) {
  if (indexFile == nullptr) return false;
  int64_t k = static_cast<int64_t>(number) - baseHeader.baseMsgNum;
  if (k < 0 || k >= baseHeader.activeMsgs) return false;
  int64_t offset = k * JamIndexRecordSize;
  if (offset > INT32_MAX - JamIndexRecordSize) return false;
  indexFile->ResetStatus();
  indexFile->Seek(static_cast<int32_t>(offset));
  if (indexFile->Status != StreamOk) return false;
  uint8_t raw[JamIndexRecordSize];
  indexFile->Read(raw, JamIndexRecordSize);
  if (indexFile->Status != StreamOk) return false;
  JamIndexRecord record;
  record.DecodeFrom(raw);
  return record.hdrOffset != JamDeleted;
}

void JamBase::SeekNext() {
  if (static_cast<int64_t>(current) < static_cast<int64_t>(baseHeader.baseMsgNum) - 1) current = baseHeader.baseMsgNum - 1;
  MessageBase::SeekNext();
}

void JamBase::SeekPrior() {
  const int64_t low = std::max<int64_t>(1, baseHeader.baseMsgNum);
  int64_t n = std::min<int64_t>(current, static_cast<int64_t>(GetHighMsgNum()) + 1);
  for (--n; n >= low; --n) {
    if (MsgExists(static_cast<int32_t>(n))) {
      current = static_cast<int32_t>(n);
      return;
    }
  }
  current = 0;
}

int32_t JamBase::GetHighMsgNum() {
  int64_t high = static_cast<int64_t>(baseHeader.baseMsgNum) + baseHeader.activeMsgs - 1;
  return static_cast<int32_t>(std::clamp<int64_t>(high, INT32_MIN, INT32_MAX));
}

void JamBase::SetFrom(const std::string& name) { fromName = CutString(name); }
void JamBase::SetTo(const std::string& name) { toName = CutString(name); }
void JamBase::SetSubj(const std::string& subj) { subject = CutString(subj); }

bool JamBase::IsAttr(int32_t attr) {
  uint32_t bit = MapAttr(attr);
  return bit != 0 && (header.attribute & bit) != 0;
}

void JamBase::SetAttr(int32_t attr, bool on) {
  uint32_t bit = MapAttr(attr);
  if (bit == 0) return;
  if (on) {
    header.attribute |= bit;
  } else {
    header.attribute &= ~bit;
  }
}

void JamBase::GetDate(DateTimeRec& dt) { UnixToDateTime(header.dateWritten, dt); }
void JamBase::GetArrivedDate(DateTimeRec& dt) { UnixToDateTime(header.dateProcessed, dt); }
void JamBase::SetDate(const DateTimeRec& dt) { header.dateWritten = DateTimeToUnix(dt); }
void JamBase::SetArrivedDate(const DateTimeRec& dt) { header.dateProcessed = DateTimeToUnix(dt); }

bool JamBase::KillMsg() {
  if (indexFile == nullptr || indexOffset < 0) return false;
  FlushAll();
  // The kept index stays good through our own mark of the deleted record.
  const FileStamp stamp = indexFile->GetStamp();
  const bool fromKept = stamp.valid && stamp == keptIndexStamp &&
                        keptIndex.size() >= static_cast<std::size_t>(indexOffset) + JamIndexRecordSize;
  keptIndexStamp = FileStamp();
  indexRecord = {JamDeleted, JamDeleted};
  uint8_t raw[JamIndexRecordSize];
  indexRecord.EncodeTo(raw);
  indexFile->Seek(indexOffset);
  indexFile->Write(raw, JamIndexRecordSize);
  indexFile->Flush();
  bool written = indexFile->Status == StreamOk;
  if (written && fromKept) {
    std::memcpy(keptIndex.data() + indexOffset, raw, JamIndexRecordSize);
    keptIndexStamp = indexFile->GetStamp();
  }
  int32_t before = baseHeader.activeMsgs;
  baseHeader.activeMsgs -= 1;
  // Everything before a clean index's deleted record is live already.
  bool compacted = CompactIndex(indexClean ? indexOffset : 0);
  if (!compacted) baseHeader.activeMsgs = before;  // the index kept its records
  newMsgPending = false;
  indexOffset = -1;
  if (current > INT32_MIN) current -= 1;
  return written && compacted;
}

int32_t JamBase::GetLastRead(int32_t user) {
  if (lastReadFile == nullptr) return 0;
  FlushAll();
  int32_t size = lastReadFile->GetSize();
  if (size <= 0) return 0;
  std::vector<uint8_t> all(static_cast<std::size_t>(size / JamLastReadRecordSize) * JamLastReadRecordSize);
  lastReadFile->Seek(0);
  ReadBlock(*lastReadFile, all.data(), all.size());
  if (lastReadFile->Status != StreamOk) return 0;
  for (std::size_t at = 0; at < all.size(); at += JamLastReadRecordSize) {
    JamLastReadRecord record;
    record.DecodeFrom(all.data() + at);
    if (record.userId == user) return record.highReadMsg;
  }
  return 0;
}

void JamBase::SetLastRead(int32_t user, int32_t msgNum) {
  if (lastReadFile == nullptr) return;
  FlushAll();
  int32_t size = lastReadFile->GetSize();
  if (size < 0) return;
  std::vector<uint8_t> all(static_cast<std::size_t>(size / JamLastReadRecordSize) * JamLastReadRecordSize);
  lastReadFile->Seek(0);
  ReadBlock(*lastReadFile, all.data(), all.size());
  if (lastReadFile->Status != StreamOk) return;

  JamLastReadRecord record{user, user, msgNum, msgNum};
  std::size_t at = 0;
  for (; at < all.size(); at += JamLastReadRecordSize) {
    JamLastReadRecord found;
    found.DecodeFrom(all.data() + at);
    if (found.userId == user) {
      record = found;
      record.lastReadMsg = msgNum;
      record.highReadMsg = msgNum;
      break;
    }
  }
  // A new record goes after the last whole one, over any torn tail.
  uint8_t raw[JamLastReadRecordSize];
  record.EncodeTo(raw);
  lastReadFile->Seek(static_cast<int32_t>(at));
  lastReadFile->Write(raw, JamLastReadRecordSize);
  lastReadFile->Flush();
}
