#include "msgbase/jam/jam_base.h"

#include "msgbase/base_making.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <utility>

#include "support/coding.h"
#include "support/date_time.h"
#include "support/dir_search.h"
#include "support/numbers.h"
#include "support/platform/base_lock.h"
#include "support/platform/commit_order.h"
#include "support/platform/platform.h"

namespace {

// Records moved per stream call when whole files are read or rewritten.
constexpr std::size_t BlockBytes = 32768;

// Live index records by index file (device and entry), with the stamp the
// file had when they were counted.
std::map<std::pair<uint64_t, uint64_t>, std::pair<FileStamp, int32_t>>& KnownLiveCounts() {
  static std::map<std::pair<uint64_t, uint64_t>, std::pair<FileStamp, int32_t>> counts;
  return counts;
}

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
  // The base lock went with the old descriptor of the header file.
  if (&file == &headerFile) WaitForLock(*file);
}

// Peers open the last-read file under the stem and extension case of the
// base's other files ("NETMAIL.jhr" goes with "NETMAIL.jlr"): the name is
// made from the header file's real name, each letter of the extension in
// the case of the header file's. Where the file system tells no case apart,
// or the header file is not found, it is path + "JLR".
std::string JamBase::LastReadName() {
  std::string found;
  DirSearch* search = NewDirSearch();
  search->wantTimeAndSize = false;
  // Of several names that differ in case only, the byte-wise smallest is the
  // one the header file is opened under.
  for (bool more = search->FindFirst(path + JamHeaderExt, AttrReadOnly | AttrArchive); more; more = search->FindNext()) {
    if (found.empty() || search->Name < found) found = search->Name;
  }
  search->FindClose();
  search->Done();
  const std::size_t extLength = std::char_traits<char>::length(JamLastReadExt);
  if (found.size() <= extLength) return path + JamLastReadExt;
  std::string ext = JamLastReadExt;
  for (std::size_t i = 0; i < extLength; ++i) {
    const char c = found[found.size() - extLength + i];
    if (c >= 'a' && c <= 'z') ext[i] = static_cast<char>(ext[i] - 'A' + 'a');
  }
  const std::size_t slash = path.find_last_of("\\/");
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return dir + found.substr(0, found.size() - extLength) + ext;
}

bool JamBase::OpenMsgBase(const std::string& basePath) {
  if (headerFile != nullptr) CloseMsgBase();
  repairs.clear();
  damage.clear();
  beingWritten = false;
  unfinishedFrom_ = INT64_MAX;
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
  // Header, index and text must be there; nothing is opened before. An
  // empty header file without the others may be a base that another
  // program is making (the maker writes the header last): it is looked at
  // again once that program's lock is free.
  bool waited = false;
  for (const Part& part : parts) {
    if (part.file == &lastReadFile || PathExists(path + part.ext)) continue;
    if (!waited && part.file != &headerFile && PathExists(path + JamHeaderExt) &&
        GetFileStamp(path + JamHeaderExt).size == 0) {
      waited = true;
      if (WaitForCreator([&] { return PathExists(path + part.ext); })) continue;
    }
    status = part.missing;
    path.clear();
    return false;
  }
  // Other tossers leave the last-read file out until a reader writes one;
  // such a base is used with a new, empty one, named as its header file is
  // (never emptying one that another program made meanwhile).
  const std::string lastReadName = LastReadName();
  if (!PathExists(lastReadName)) {
    DataFile* made = NewDataFile(lastReadName, FileCreateNew | FileAsNamed);
    bool good = made->Status == StreamOk || PathExists(lastReadName);
    made->Done();
    if (!good) {
      status = JamStatusNoLastReadFile;
      path.clear();
      return false;
    }
  }

  headerFile = indexFile = textFile = lastReadFile = nullptr;
  for (const Part& part : parts) {
    *part.file = NewDataFile(part.file == &lastReadFile ? lastReadName : path + part.ext, FileReadWrite);
    if ((*part.file)->Status != StreamOk) {
      status = part.openFailed;
      ReleaseFiles();
      path.clear();
      return false;
    }
  }

  // A header file too short for its base header is no JAM base (or one
  // whose maker has not written it yet); writing a zeroed header back
  // would damage it further.
  uint8_t raw[JamBaseHeaderSize];
  headerFile->Seek(0);
  headerFile->Read(raw, JamBaseHeaderSize);
  if (headerFile->Status != StreamOk) {
    // An empty one may be a base whose maker has not written it yet (also
    // after a wait for its other files: the maker makes them before it
    // writes the header, and a look between the two sees them already).
    headerFile->ResetStatus();
    if (headerFile->GetSize() == 0) {
      WaitForCreator([&] {
        headerFile->ResetStatus();
        return headerFile->GetSize() >= JamBaseHeaderSize;
      });
    }
    headerFile->ResetStatus();
    headerFile->DropBuffer();
    headerFile->Seek(0);
    headerFile->Read(raw, JamBaseHeaderSize);
  }
  if (headerFile->Status != StreamOk) {
    status = JamStatusHeaderOpenFailed;
    ReleaseFiles();
    path.clear();
    return false;
  }
  baseHeader.DecodeFrom(raw);

  // The base is used as it stands: deleted records stay where they are
  // (their numbers are never given again) and nothing is written at open.
  newMsgPending = false;
  indexOffset = -1;
  readNumber = 0;
  readForKill.clear();
  CountIndexRecords();
  liveStamp = FileStamp();
  open = true;
  RepairOnOpen();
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
  // leaves: a header file with at most its base header, an empty or missing
  // index and text file) are made anew.
  const FileStamp headerStamp = GetFileStamp(path + JamHeaderExt);
  const FileStamp indexStamp = GetFileStamp(path + JamIndexExt);
  const FileStamp textStamp = GetFileStamp(path + JamTextExt);
  const bool nothingStored = (!headerStamp.valid || headerStamp.size <= JamBaseHeaderSize) &&
                             (!indexStamp.valid || indexStamp.size == 0) && (!textStamp.valid || textStamp.size == 0);
  for (const Part& part : parts) {
    if (part.file != &lastReadFile && PathExists(path + part.ext) && !nothingStored) {
      status = part.createFailed;
      path.clear();
      return false;
    }
  }
  // Opening waited for a maker already; what is left is nobody's, unless a
  // maker has only just made its header file: it is removed only under its
  // lock, when it still holds nothing.
  if (headerStamp.valid && nothingStored &&
      !EraseUnmadeBase(path + JamHeaderExt, {}, [&] {
        const FileStamp made = GetFileStamp(path + JamHeaderExt);
        // A base made whole meanwhile (every file there, its header
        // written) is another program's, empty or not.
        const FileStamp index = GetFileStamp(path + JamIndexExt);
        const FileStamp texts = GetFileStamp(path + JamTextExt);
        const bool whole = made.valid && made.size >= JamBaseHeaderSize && index.valid && texts.valid;
        return !whole && (!made.valid || made.size <= JamBaseHeaderSize) && index.size <= 0 && texts.size <= 0;
      })) {
    status = JamStatusHeaderCreateFailed;
    path.clear();
    return false;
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
  // The header file is made only when it does not exist yet: another
  // program making the same base at the same moment wins, and this one
  // opens what it made. The maker holds the base lock until the header is
  // written and the other files are there.
  for (const Part& part : parts) {
    *part.file = NewDataFile(path + part.ext, part.file == &headerFile ? FileCreateNew : FileCreate);
    if ((*part.file)->Status != StreamOk) {
      if (part.file == &headerFile) {
        status = part.createFailed;
        ReleaseFiles();
        path.clear();
        return false;
      }
      return fail(part.createFailed);
    }
    ++made;
    if (part.file == &headerFile && !WaitForLock(*headerFile)) return fail(JamStatusLocked);
    if (part.file == &headerFile && !StillNamed(*headerFile, path + JamHeaderExt)) {
      // Taken for a leftover and removed before we had the lock: the name
      // is somebody else's now, and so is what it holds.
      status = JamStatusHeaderCreateFailed;
      ReleaseFiles();
      path.clear();
      return false;
    }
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
  // Whole on the disk, entries included, before a message is stored in it.
  if (!CommitNewFiles({headerFile, indexFile, textFile, lastReadFile},
                      {path + JamHeaderExt, path + JamIndexExt, path + JamTextExt, path + JamLastReadExt}))
    return fail(JamStatusHeaderCreateFailed);
  headerFile->UnlockFirstByte();
  newMsgPending = false;
  indexOffset = -1;
  indexCount = 0;
  liveStamp = FileStamp();
  open = true;
  return true;
}

// Every change wrote the base header under the lock; one written now would
// put back what was read at the last change over what other programs did
// since.
void JamBase::CloseMsgBase() {
  if (kept_.Kept() && headerFile != nullptr) {
    kept_.Resume();
    EndRun();
  }
  if (headerFile == nullptr || indexFile == nullptr || textFile == nullptr || lastReadFile == nullptr) return;
  FlushAll();
  indexFile->Flush();
  textFile->Flush();
  lastReadFile->Flush();
  ReleaseFiles();
  readNumber = 0;
  readForKill.clear();
  open = false;
}

bool JamBase::WaitForCreator(const std::function<bool()>& whole) {
  constexpr int kLooks = 5;
  for (int look = 0; look < kLooks; ++look) {
    {
      DataFilePtr file(NewDataFile(path + JamHeaderExt, FileReadWrite));
      if (file->Status == StreamOk && WaitForLock(*file)) file->UnlockFirstByte();
    }
    if (whole()) return true;
    PauseMilliseconds(LockRetryMaxMs);
  }
  return whole();
}

bool JamBase::LockBase() {
  conflict = ConflictNone;
  if (kept_.Kept()) {
    // Nobody else can have changed the base since our last store.
    kept_.Resume();
    resumed_ = true;
    return true;
  }
  resumed_ = false;
  if (!WaitForLock(*headerFile)) {
    status = JamStatusLocked;
    conflict = ConflictLocked;
    return false;
  }
  for (DataFile* file : {indexFile, textFile, lastReadFile}) {
    file->ResetStatus();
    file->DropBuffer();
  }
  uint8_t raw[JamBaseHeaderSize];
  headerFile->ResetStatus();
  headerFile->Seek(0);
  headerFile->Read(raw, JamBaseHeaderSize);
  if (headerFile->Status != StreamOk) {
    status = JamStatusHeaderOpenFailed;
    headerFile->ResetStatus();
    headerFile->UnlockFirstByte();
    return false;
  }
  baseHeader.DecodeFrom(raw);
  // One status call gives both the record count and the stamp that
  // LiveRecords checks its count against.
  indexFile->ResetStatus();
  lockIndexStamp_ = indexFile->GetStamp();
  if (lockIndexStamp_.valid) {
    const int64_t size = std::min<int64_t>(lockIndexStamp_.size, INT32_MAX);
    indexCount = size > 0 ? size / JamIndexRecordSize : 0;
  } else {
    indexFile->ResetStatus();
    CountIndexRecords();
  }
  if (keepLock) kept_.Started();
  return true;
}

int32_t JamBase::LiveRecords(const FileStamp* taken) {
  indexFile->ResetStatus();
  FileStamp now = taken != nullptr && taken->valid ? *taken : indexFile->GetStamp();
  if (now.valid && now == liveStamp) return liveCount;
  // A destination is opened again for every copy: the count of an earlier
  // object of this process holds while the index file shows no change.
  const auto known = KnownLiveCounts().find({now.device, now.entry});
  if (now.valid && known != KnownLiveCounts().end() && known->second.first == now) {
    liveStamp = now;
    return liveCount = known->second.second;
  }
  std::vector<uint8_t> all(static_cast<std::size_t>(IndexRecords()) * JamIndexRecordSize);
  indexFile->Seek(0);
  ReadBlock(*indexFile, all.data(), all.size());
  if (indexFile->Status != StreamOk) {
    // Unknown: what the header said is kept.
    indexFile->ResetStatus();
    liveStamp = FileStamp();
    return liveCount = baseHeader.activeMsgs;
  }
  int32_t live = 0;
  for (std::size_t at = 0; at < all.size(); at += JamIndexRecordSize) {
    JamIndexRecord record;
    record.DecodeFrom(all.data() + at);
    if (record.hdrOffset != JamDeleted) ++live;
  }
  // A header with the deleted bit is never counted; its record is marked
  // deleted now, as the deletion that a crash cut short would have.
  const int32_t completed = CompleteDeletedUnderLive(all, true);
  if (completed > 0) {
    live -= completed;
    indexFile->ResetStatus();
    now = indexFile->GetStamp();
  }
  liveStamp = now;
  if (now.valid) KnownLiveCounts()[{now.device, now.entry}] = {now, live};
  return liveCount = live;
}

// The reserved bytes are on disk as they were read; only the fields before
// them are ours to write.
bool JamBase::WriteBaseHeaderFields() {
  uint8_t raw[JamBaseHeaderSize];
  baseHeader.EncodeTo(raw);
  headerFile->ResetStatus();
  headerFile->Seek(0);
  headerFile->Write(raw, JamBaseFieldsSize);
  headerFile->Flush();
  return headerFile->Status == StreamOk;
}

void JamBase::UnlockBase(bool writeHeader, bool mayKeep) {
  headerPending_ = headerPending_ || writeHeader;
  if (mayKeep && keepLock && FilesGood() && kept_.Keep()) {
    // The message is in the files for readers that take no lock.
    FlushAll();
    return;
  }
  EndRun();
}

void JamBase::EndRun() {
  if (headerPending_) {
    // Counted from the index (LiveRecords, and our change), so that a stale
    // count another program wrote back is mended.
    baseHeader.activeMsgs = liveCount;
    WriteBaseHeaderFields();
    headerPending_ = false;
  }
  FlushAll();
  if (liveStampPending_) {
    liveStampPending_ = false;
    KeepLiveStamp();
  }
  headerFile->UnlockFirstByte();
  kept_.Ended();
  resumed_ = false;
}

bool JamBase::FindCurrentAgain(bool asRead) {
  const int64_t k = indexOffset / JamIndexRecordSize;
  JamIndexRecord onDisk;
  bool found = indexOffset >= 0 && ReadIndexRecord(k, onDisk) && onDisk.hdrOffset != JamDeleted &&
               onDisk.hdrOffset == indexRecord.hdrOffset;
  if (found && asRead) {
    std::array<uint8_t, JamMsgHeaderSize> now{};
    headerFile->ResetStatus();
    headerFile->Seek(static_cast<int32_t>(onDisk.hdrOffset));
    headerFile->Read(now.data(), JamMsgHeaderSize);
    found = headerFile->Status == StreamOk && now == readHeader;
  }
  indexFile->ResetStatus();
  headerFile->ResetStatus();
  if (!found) {
    status = JamStatusMsgChanged;
    conflict = ConflictChanged;
  }
  return found;
}

void JamBase::NoteLiveChange(int32_t live) {
  FlushAll();
  liveCount = std::max(live, 0);
  if (kept_.Kept()) {
    // Taken once, at the end of the run, after its last write.
    liveStampPending_ = true;
    return;
  }
  KeepLiveStamp();
}

void JamBase::KeepLiveStamp() {
  liveStamp = indexFile->GetStamp();
  if (liveStamp.valid) KnownLiveCounts()[{liveStamp.device, liveStamp.entry}] = {liveStamp, liveCount};
}

int64_t JamBase::IndexRecords() { return indexCount; }

void JamBase::CountIndexRecords() {
  indexCount = 0;
  if (indexFile == nullptr) return;
  indexFile->ResetStatus();
  const int32_t size = indexFile->GetSize();
  indexCount = size > 0 ? size / JamIndexRecordSize : 0;
  indexFile->ResetStatus();
}

bool JamBase::ReadIndexRecord(int64_t k, JamIndexRecord& record) {
  if (indexFile == nullptr || k < 0) return false;
  const int64_t offset = k * JamIndexRecordSize;
  if (offset > INT32_MAX - JamIndexRecordSize) return false;
  indexFile->ResetStatus();
  indexFile->Seek(static_cast<int32_t>(offset));
  uint8_t raw[JamIndexRecordSize];
  indexFile->Read(raw, JamIndexRecordSize);
  if (indexFile->Status != StreamOk) return false;
  record.DecodeFrom(raw);
  return true;
}

bool JamBase::LiveRecord(int64_t k) {
  JamIndexRecord record;
  if (!ReadIndexRecord(k, record) || record.hdrOffset == JamDeleted) return false;
  const int64_t at = static_cast<int64_t>(record.hdrOffset) + JamMsgAttributeOffset;
  if (at > INT32_MAX - 4) return true;
  // Past the end of the file the read fails and leaves the verdict to
  // OpenMsg; no size is asked for, as every message of a walk comes here.
  uint8_t raw[4];
  headerFile->ResetStatus();
  headerFile->Seek(static_cast<int32_t>(at));
  headerFile->Read(raw, sizeof raw);
  if (headerFile->Status != StreamOk) {
    headerFile->ResetStatus();
    return true;
  }
  return (GetU32(raw) & JamAttrDeleted) == 0;
}

bool JamBase::MsgExists(int32_t number) {
  if (indexFile == nullptr) return false;
  const int64_t k = static_cast<int64_t>(number) - baseHeader.baseMsgNum;
  if (k < 0 || k >= IndexRecords() || k >= unfinishedFrom_) return false;
  return LiveRecord(k);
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
  int64_t high = static_cast<int64_t>(baseHeader.baseMsgNum) + IndexRecords() - 1;
  return static_cast<int32_t>(std::clamp<int64_t>(high, INT32_MIN, INT32_MAX));
}

void JamBase::SetFrom(const std::string& name) { fromName = CutString(name); }
void JamBase::SetTo(const std::string& name) { toName = CutString(name); }
void JamBase::SetSubj(const std::string& subj) { subject = CutString(subj); }

void JamBase::GetOrig(FidoAddress& orig) {
  FidoAddress o = origAddr;
  ApplyOrigKludges(o);
  orig = o;
}

void JamBase::GetDest(FidoAddress& dest) {
  FidoAddress d = destAddr;
  ApplyDestKludges(d);
  dest = d;
}

void JamBase::GetOrigDest(FidoAddress& orig, FidoAddress& dest) {
  FidoAddress o = origAddr;
  FidoAddress d = destAddr;
  ApplyAddressKludges(o, d);
  orig = o;
  dest = d;
}

void JamBase::SetOrig(const FidoAddress& orig, bool newSerial) {
  MessageBase::SetOrig(orig, newSerial);
  origAddr = orig;
}

void JamBase::SetDest(const FidoAddress& dest) {
  MessageBase::SetDest(dest);
  destAddr = dest;
}

void JamBase::SetOrigDest(const FidoAddress& orig, const FidoAddress& dest) {
  MessageBase::SetOrigDest(orig, dest);
  origAddr = orig;
  destAddr = dest;
}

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
  if (!LockBase()) return false;
  const bool found = FindCurrentAgain(true);
  const int32_t live = found ? LiveRecords() : 0;
  const bool killed = found && KillLocked();
  if (killed) NoteLiveChange(live - 1);
  if (!found) {
    indexOffset = -1;
    newMsgPending = false;
  }
  UnlockBase(killed);
  return killed;
}

bool JamBase::KillLocked() {
  FlushAll();
  const int64_t k = indexOffset / JamIndexRecordSize;
  JamIndexRecord onDisk;
  // The record must still be the one located: a message that was never
  // stored, or that is gone already, is not deleted again.
  if (!ReadIndexRecord(k, onDisk) || onDisk.hdrOffset == JamDeleted || onDisk.hdrOffset != indexRecord.hdrOffset) {
    indexOffset = -1;
    newMsgPending = false;
    return false;
  }

  // The header first: a reader that meets a deleted header treats the
  // message as deleted whatever the index says, so a stop between the two
  // writes leaves the message deleted, not half so.
  const int64_t at = static_cast<int64_t>(onDisk.hdrOffset) + JamMsgAttributeOffset;
  headerFile->ResetStatus();
  const int32_t headerSize = headerFile->GetSize();
  if (onDisk.hdrOffset >= static_cast<uint32_t>(JamBaseHeaderSize) && at + 4 <= headerSize) {
    uint8_t raw[4];
    headerFile->Seek(static_cast<int32_t>(at));
    headerFile->Read(raw, sizeof raw);
    PutU32(raw, GetU32(raw) | JamAttrDeleted);
    headerFile->Seek(static_cast<int32_t>(at));
    headerFile->Write(raw, sizeof raw);
    headerFile->Flush();
    if (headerFile->Status != StreamOk) {
      // What the file still holds is this write alone: it is dropped.
      ReopenIfFailed(headerFile, JamHeaderExt);
      return false;
    }
    header.attribute |= JamAttrDeleted;
    // On the disk before the index forgets the message (commit_order.h).
    if (!WriteBarrier({headerFile})) {
      ReopenIfFailed(headerFile, JamHeaderExt);
      return false;
    }
  }

  indexRecord = {JamDeleted, JamDeleted};
  uint8_t raw[JamIndexRecordSize];
  indexRecord.EncodeTo(raw);
  indexFile->Seek(indexOffset);
  indexFile->Write(raw, JamIndexRecordSize);
  indexFile->Flush();
  // And the index record before the base header counts the message out.
  const bool written = indexFile->Status == StreamOk && WriteBarrier({indexFile});
  if (written) {
    if (baseHeader.activeMsgs > 0) baseHeader.activeMsgs -= 1;
    // A counter of changes: it wraps around.
    baseHeader.modCounter = static_cast<int32_t>(static_cast<uint32_t>(baseHeader.modCounter) + 1u);
  }
  newMsgPending = false;
  indexOffset = -1;
  readNumber = 0;
  return written;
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
  if (lastReadFile == nullptr || !LockBase()) return;
  StoreLastRead(user, msgNum);
  UnlockBase(false);
}

void JamBase::StoreLastRead(int32_t user, int32_t msgNum) {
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
