#include "msgbase/fido/fido_base.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include "msgbase/fido/fido_scan_cache.h"

#include "support/coding.h"
#include "support/dir_search.h"
#include "support/numbers.h"
#include "support/platform/platform.h"
#include "support/platform/commit_order.h"
#include "support/platform/system_error.h"
#include "support/text_z.h"

namespace {

constexpr int32_t MsgNameLength = 35;
constexpr int32_t MsgSubjectLength = 71;
// Highest user number whose lastread word still lies at a 32-bit position.
constexpr int32_t MaxLastReadUser = (INT32_MAX - MsgLastReadEntrySize) / MsgLastReadEntrySize;
// Temporary names tried by one CreateMsg before it gives up: each clash is
// a leftover of an earlier process of the same number.
constexpr int CreateAttempts = 64;
// While the number given is taken again and again by another program: the
// directory is read anew after so many clashes in a row, and the step to
// the next number tried doubles each time, up to this.
constexpr int ClashesBeforeListing = 8;
constexpr int64_t MaxClashStep = 1024;
// A message file shorter than its header that was written less than this
// many seconds ago is taken for one that a tosser is still writing.
constexpr int64_t BeingWrittenSeconds = 60;

// ".MSG" in any case.
bool IsMsgExtension(std::string_view ext) {
  static const char msg[] = ".MSG";
  if (ext.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = ext[i] >= 'a' && ext[i] <= 'z' ? static_cast<char>(ext[i] - 'a' + 'A') : ext[i];
    if (c != msg[i]) return false;
  }
  return true;
}

// The number of a message file name: a number 1 .. 2^31 - 1 in canonical
// form (no sign, no leading zero or blank) followed by ".MSG" in any case,
// the name that CreateMsg would give that number. Everything else (0005.msg,
// +6.msg, " 7.msg", 7.5.msg, readme.msg) is no message; 0 then.
int32_t MsgNumberOfName(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 10 || !IsMsgExtension(std::string_view(name).substr(dot)))
    return 0;
  if (name[0] == '0') return 0;
  int64_t number = 0;
  for (std::size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number <= FidoMaxMsgNum ? static_cast<int32_t>(number) : 0;
}

// False when the directory could not be read to its end.
bool ReadMsgDirectory(const std::string& dirPath, FidoScan& scan) {
  DirSearch* search = NewDirSearch();
  search->wantTimeAndSize = false;  // only the names count
  std::vector<int32_t> found;
  bool more = search->FindFirst(dirPath + "*.MSG", AttrReadOnly | AttrArchive);
  while (more) {
    const int32_t n = MsgNumberOfName(search->Name);
    if (n != 0) found.push_back(n);
    more = search->FindNext();
  }
  const bool whole = search->error == 0;
  search->FindClose();
  search->Done();

  std::sort(found.begin(), found.end());
  scan.present.clear();
  scan.shared.clear();
  for (const int32_t n : found) {
    if (!scan.present.empty() && scan.present.back() == n) {
      if (scan.shared.empty() || scan.shared.back() != n) scan.shared.push_back(n);
    } else {
      scan.present.push_back(n);
    }
  }
  scan.count = static_cast<int32_t>(found.size());
  scan.high = scan.present.empty() ? 0 : scan.present.back();
  return whole;
}

std::string NumberedName(const std::string& dirPath, int32_t number) {
  return dirPath + IntToStr(number) + ".MSG";
}

// The temporary file of a new message: "zorvel<process>-<count>.tmp", or
// "zorvel<process>-<count>-<tag>.tmp" with the tag of its original
// (MessageBase::copyOf), never a message name, so that what a crash leaves
// is never read as a message, and made exclusively, so that it is never
// another program's file. The next run tells by the process and the tag
// whether a leftover's writer is gone and whether its original is still
// there (app/leftover_copies.h).
std::string TempName(const std::string& dirPath, const std::string& tag) {
  static const std::string process = std::to_string(ProcessId());
  static uint64_t count = 0;
  return dirPath + "zorvel" + process + "-" + std::to_string(++count) + (tag.empty() ? "" : "-" + tag) + ".tmp";
}

void EraseTemp(const std::string& dirPath, const std::string& temp) {
  if (EraseFile(temp)) NoteOtherEntryChanged(dirPath);
}

// The group commit that names the copies now: the directory's stamp is
// checked once for all of them (0 without flushes, where each copy is named
// on its own and checks it).
unsigned long long NamingBatch() { return SyncEnabled() ? SyncGeneration() : 0; }

// Giving a whole new message its number: the number above every one that
// the directory holds (read again unless the kept scan is current: its
// stamp is checked at the first naming of a group commit, and our own
// changes since are in its numbers) and above `floor` (the highest that its
// area saw while open), never 1: crashmail and others keep their high-water
// mark in 1.msg, so the first message of an empty directory is 2.msg. The
// name is given exclusively: when another program took the number
// meanwhile, the next one above is tried at once, and while the clashes go
// on the directory is read anew and the steps grow, so that a program that
// takes number after number as fast as it can is passed in a few tries;
// however many numbers are taken, the search ends at a free one (or at the
// last number there is). Nothing acts on a number before it is given.
int32_t GiveMsgNumber(const std::string& dirPath, const std::string& temp, int32_t floor) {
  const unsigned long long batch = NamingBatch();
  int32_t high = 0;
  const FidoScan* kept = FindBatchNamingScan(dirPath, batch);
  if (kept == nullptr) {
    const FileStamp stamp = GetFileStamp(dirPath);
    kept = CheckNamingScan(dirPath, stamp, batch);
    if (kept == nullptr) {
      FidoScan scan;
      // A directory that cannot be listed gives no numbers to trust.
      if (!ReadMsgDirectory(dirPath, scan)) return 0;
      KeepScan(dirPath, stamp, scan, batch);
      high = scan.high;
    }
  }
  if (kept != nullptr) high = kept->high;
  int64_t number = std::max<int64_t>({high, floor, FidoHighWaterMsgNum}) + 1;
  int64_t step = 1;
  for (int clashes = 0; number <= FidoMaxMsgNum; ++clashes) {
    const PublishResult result = PublishFile(temp, NumberedName(dirPath, static_cast<int32_t>(number)));
    if (result == PublishResult::Done) {
      NoteMsgCreated(dirPath, static_cast<int32_t>(number));
      return static_cast<int32_t>(number);
    }
    if (result != PublishResult::NameTaken) break;
    // Taken since the directory was read: what we kept of it is old.
    ForgetKeptScan(dirPath);
    if (clashes % ClashesBeforeListing == ClashesBeforeListing - 1) {
      // The clash goes on: a fresh listing, and longer steps from here.
      FidoScan scan;
      if (!ReadMsgDirectory(dirPath, scan)) break;
      number = std::max<int64_t>(number, scan.high);
      step = std::min<int64_t>(step * 2, MaxClashStep);
    }
    number += step;
  }
  return 0;
}
}  // namespace

// --- area ---------------------------------------------------------------

bool FidoMsgBase::SetDirPath(const std::string& path) {
  dirPath = path;
  if (dirPath.empty() || dirPath.back() != '\\') dirPath += '\\';
  // A directory that needs more than a counted string cannot be named
  // without cutting off the separator and mixing up message file names.
  return dirPath.size() <= MaxStringLength;
}

bool FidoMsgBase::OpenMsgBase(const std::string& path) {
  CloseMsgBase();
  // The area is a directory of exactly that name (in any case): an entry
  // that only begins with it, or a file of that name, is none.
  if (!SetDirPath(path) || !IsDirectory(dirPath)) {
    // Whether something else stands there; the look itself is no failure
    // with a reason of its own.
    const std::string name = dirPath.substr(0, dirPath.size() - 1);
    const int noted = LastSystemError();
    status = dirPath.size() <= MaxStringLength && !name.empty() && PathExists(name) ? FidoStatusNotDirectory
                                                                                     : FidoStatusNoDirectory;
    if (noted == 0) ClearSystemError();
    return false;
  }
  // A directory that cannot be listed is not an empty area.
  if (!ScanDirectory()) {
    status = FidoStatusCannotList;
    CloseMsgBase();
    return false;
  }
  open = true;
  return true;
}

bool FidoMsgBase::CreateMsgBase(const std::string& path) {
  CloseMsgBase();
  if (!SetDirPath(path)) return false;
  if (!MakeDirectory(dirPath)) return false;
  ScanDirectory();
  open = true;
  return true;
}

void FidoMsgBase::CloseMsgBase() {
  ForgetReadAhead();
  lastOpened_ = 0;
  eraseRights_ = EraseRights::Unknown;
  readNumber_ = 0;
  pendingKills_.clear();
  if (!pendingTemp_.empty()) DisposeMessage();
  dirPath.clear();
  presentNumbers.clear();
  msgCount = 0;
  highMsg = 0;
  open = false;
}

void FidoMsgBase::Done() {
  CloseMsg();
  CloseMsgBase();
  delete this;
}

void FidoMsgBase::TakeScan(const FidoScan& scan) {
  presentNumbers = scan.present;
  msgCount = scan.count;
  // Numbers are not reused while the area is open.
  highMsg = std::max(highMsg, scan.high);
}

bool FidoMsgBase::ScanDirectory(bool fresh) {
  // The stamp is taken before the read: a change during the read shows as a
  // newer stamp at the next look.
  const FileStamp stamp = GetFileStamp(dirPath);
  if (fresh) ForgetKeptScan(dirPath);
  if (const FidoScan* kept = FindKeptScan(dirPath, stamp)) {
    TakeScan(*kept);
    return true;
  }
  FidoScan scan;
  const bool whole = ReadDirectory(scan);
  TakeScan(scan);
  // A scan cut short is never kept: the next look reads again.
  if (whole) KeepScan(dirPath, stamp, scan);
  return whole;
}

bool FidoMsgBase::ReadDirectory(FidoScan& scan) { return ReadMsgDirectory(dirPath, scan); }

void FidoMsgBase::MarkPresent(int32_t number, bool present) {
  if (number < 1) return;
  auto at = std::lower_bound(presentNumbers.begin(), presentNumbers.end(), number);
  const bool there = at != presentNumbers.end() && *at == number;
  if (present && !there) presentNumbers.insert(at, number);
  if (!present && there) presentNumbers.erase(at);
}

bool FidoMsgBase::MsgExists(int32_t number) {
  if (number < 1) return false;
  return std::binary_search(presentNumbers.begin(), presentNumbers.end(), number);
}

void FidoMsgBase::SeekNext() {
  auto next = std::upper_bound(presentNumbers.begin(), presentNumbers.end(), current);
  current = next == presentNumbers.end() ? 0 : *next;
}

void FidoMsgBase::SeekPrior() {
  auto at = std::lower_bound(presentNumbers.begin(), presentNumbers.end(), current);
  current = at == presentNumbers.begin() ? 0 : *(at - 1);
}

int32_t FidoMsgBase::GetMsgNum() { return current; }
int32_t FidoMsgBase::GetMsgLoc() { return current; }
void FidoMsgBase::SetMsgLoc(int32_t token) { current = token; }
int32_t FidoMsgBase::GetHighMsgNum() { return highMsg; }
int32_t FidoMsgBase::NumberOfMsgs() { return msgCount; }

std::string FidoMsgBase::MsgFileName(int32_t number) const { return NumberedName(dirPath, number); }

// --- one message --------------------------------------------------------

void FidoMsgBase::DisposeMessage() {
  if (msgFile != nullptr) msgFile->Done();
  if (text != nullptr) text->Done();
  msgFile = nullptr;
  text = nullptr;
  readOnly_ = false;
  ownNumber_ = false;
  // Created and never stored whole: its temporary file goes, and it never
  // had a number.
  if (!pendingTemp_.empty()) EraseTemp(dirPath, pendingTemp_);
  pendingTemp_.clear();
}

const WholeFileRead* FidoMsgBase::ReadAhead(int32_t number) {
  const auto now = std::chrono::steady_clock::now();
  const bool fresh = now - readAheadAt_ < ReadAheadMaxAge;
  while (aheadNext_ < ahead_.size() && aheadNumbers_[aheadNext_] < number) ++aheadNext_;
  if (fresh && aheadNext_ < ahead_.size() && aheadNumbers_[aheadNext_] == number) return &ahead_[aheadNext_++];
  // Only a walk in ascending order reads ahead: the message after the one
  // opened last. A wrapped file factory (fault injection, recording) sees
  // every file opened through it.
  const auto at = std::lower_bound(presentNumbers.begin(), presentNumbers.end(), number);
  const bool walking = lastOpened_ != 0 && at != presentNumbers.begin() && *(at - 1) == lastOpened_;
  if (!walking || NewDataFile != PlatformNewDataFile || !CanReadWholeFiles()) return nullptr;
  ahead_.clear();
  aheadNumbers_.clear();
  for (auto n = at; n != presentNumbers.end() && ahead_.size() < ReadAheadCount; ++n) {
    aheadNumbers_.push_back(*n);
    ahead_.emplace_back();
    ahead_.back().name = MsgFileName(*n);
  }
  ReadWholeFiles(ahead_, UINT16_MAX);
  readAheadAt_ = now;
  aheadNext_ = 0;
  if (ahead_.empty() || aheadNumbers_[0] != number) return nullptr;
  aheadNext_ = 1;
  return &ahead_[0];
}

void FidoMsgBase::ForgetReadAhead() {
  ahead_.clear();
  aheadNumbers_.clear();
  aheadNext_ = 0;
}

bool FidoMsgBase::OpenMsg() {
  if (!MsgExists(current)) {
    status = FidoStatusNoMessage;
    return false;
  }
  if (msgFile != nullptr || text != nullptr) CloseMsg();

  const WholeFileRead* ahead = ReadAhead(current);
  lastOpened_ = current;
  if (ahead != nullptr && ahead->read && ahead->data.size() >= MsgHeaderSize) {
    // Read with the messages before it, whole, and the same file before its
    // open and after its read: what the plain open below would find.
    readOnly_ = true;
    readNumber_ = current;
    readStamp_ = ahead->stamp;
    text = NewTextBuffer(TextSizeHint);
    header.DecodeFrom(ahead->data.data());
    if (ahead->data.size() > MsgHeaderSize)
      text->Write(ahead->data.data() + MsgHeaderSize, static_cast<uint16_t>(ahead->data.size() - MsgHeaderSize));
    DropFinalNul();
    return true;
  }

  // A link is never followed, a device never read: only a plain file is a
  // message (the read ahead above opens nothing else either).
  if (!IsPlainFileOrMissing(MsgFileName(current))) {
    DisposeMessage();
    status = FidoStatusNotPlainFile;
    return false;
  }
  // Reading needs no write access: a tosser's read-only files open too.
  msgFile = NewDataFile(MsgFileName(current), FileReadOnly);
  if (msgFile->Status != StreamOk) {
    DisposeMessage();
    // Taken by another program since the listing, or there and unreadable.
    status = PathExists(MsgFileName(current)) ? FidoStatusCannotOpen : FidoStatusGone;
    return false;
  }
  readOnly_ = true;
  readNumber_ = current;
  readStamp_ = msgFile->GetStampSeen();
  text = NewTextBuffer(TextSizeHint);
  if (text->Status != StreamOk) {
    DisposeMessage();
    status = FidoStatusCannotOpen;
    return false;
  }

  // The size the open learnt: no second status call.
  const int32_t fileSize = msgFile->GetSizeSeen();
  // A file shorter than its header holds no message (a torn write, or
  // something else of that name): it is never read as an empty one.
  if (fileSize < MsgHeaderSize) {
    // One that changed a moment ago is most likely a tosser's message that
    // is still being written (they take no lock on *.MSG files): it is left
    // for the next run rather than called damaged.
    const int64_t age = FileClockSeconds() - readStamp_.seconds;
    DisposeMessage();
    status = readStamp_.valid && age >= -2 && age < BeingWrittenSeconds ? FidoStatusBeingWritten : FidoStatusTooShort;
    return false;
  }
  msgFile->Seek(0);
  if (fileSize >= MsgHeaderSize && fileSize <= UINT16_MAX) {
    // The common message file: header and text in one read.
    static std::vector<uint8_t> whole;
    whole.resize(static_cast<std::size_t>(fileSize));
    msgFile->Read(whole.data(), static_cast<uint16_t>(fileSize));
    if (msgFile->Status == StreamOk) {
      header.DecodeFrom(whole.data());
      if (fileSize > MsgHeaderSize)
        text->Write(whole.data() + MsgHeaderSize, static_cast<uint16_t>(fileSize - MsgHeaderSize));
    }
  } else {
    uint8_t raw[MsgHeaderSize];
    msgFile->Read(raw, MsgHeaderSize);
    header.DecodeFrom(raw);
    // The text is everything after the header.
    const int32_t size = msgFile->Status == StreamOk ? fileSize : -1;
    text->CopyFrom(*msgFile, size - msgFile->GetPos());
  }
  if (msgFile->Status != StreamOk) {
    // A whole file that could not be read would pass on as a damaged copy.
    DisposeMessage();
    status = FidoStatusCannotOpen;
    return false;
  }
  DropFinalNul();
  return true;
}

void FidoMsgBase::DropFinalNul() {
  // The NUL that ends a message file is no text; a file written without
  // one keeps its last text byte.
  const int32_t textSize = text->GetSize();
  if (textSize > 0) {
    uint8_t last = 0xFF;
    text->Seek(textSize - 1);
    text->Read(&last, 1);
    if (last == 0) {
      text->Seek(textSize - 1);
      text->Truncate();
    }
  }
  text->Seek(0);
}

bool FidoMsgBase::CloseMsg() {
  if (msgFile == nullptr && text == nullptr) {
    status = FidoStatusNotOpen;
    return false;
  }
  DisposeMessage();
  return true;
}

bool FidoMsgBase::WriteMsg() {
  if (text == nullptr) return false;
  if (msgFile == nullptr && ownNumber_) {
    // A new message written again after it got its number: in that file.
    DataFile* writable = NewDataFile(MsgFileName(current), FileReadWrite);
    if (writable->Status != StreamOk) {
      writable->Done();
      status = FidoStatusCannotWrite;
      return false;
    }
    msgFile = writable;
  }
  if (msgFile == nullptr && !readOnly_) {
    // Handed on to get its number after the next flush: it is stored.
    status = FidoStatusCannotWrite;
    return false;
  }
  if (readOnly_) {
    // A message read by OpenMsg (with no file left open when it was read
    // ahead) is opened for writing only now.
    DataFile* writable = NewDataFile(MsgFileName(current), FileReadWrite);
    if (writable->Status != StreamOk) {
      writable->Done();
      status = FidoStatusCannotWrite;
      return false;
    }
    if (msgFile != nullptr) msgFile->Done();
    msgFile = writable;
    readOnly_ = false;
    ForgetReadAhead();
  }
  msgFile->ResetStatus();
  msgFile->Seek(0);
  const int32_t textSize = text->GetSize();
  text->Seek(0);
  if (textSize <= UINT16_MAX - MsgHeaderSize - 1) {
    // Header, text and NUL in one piece: one write of the whole file.
    static std::vector<uint8_t> whole;
    whole.resize(static_cast<std::size_t>(MsgHeaderSize + textSize + 1));
    header.EncodeTo(whole.data());
    if (textSize > 0) text->Read(whole.data() + MsgHeaderSize, static_cast<uint16_t>(textSize));
    whole.back() = 0;
    msgFile->Write(whole.data(), static_cast<uint16_t>(whole.size()));
  } else {
    uint8_t raw[MsgHeaderSize];
    header.EncodeTo(raw);
    msgFile->Write(raw, MsgHeaderSize);
    // Through the file's own Write, so that a failing piece latches there.
    msgFile->CopyFrom(*text, textSize);
    const uint8_t terminator = 0;
    msgFile->Write(&terminator, 1);
  }
  // A shorter message must leave nothing of a longer one behind; the
  // temporary file of a new one was made empty and is written once.
  if (pendingTemp_.empty()) msgFile->Truncate();
  msgFile->Flush();
  if (msgFile->Status != StreamOk) return false;
  return pendingTemp_.empty() || NameCreated();
}

bool FidoMsgBase::NameCreated() {
  // Whole now: the file is closed (a file open here cannot be renamed on
  // every system) and gets its number, with the flushes on only once its
  // data is on the disk, so that no number ever shows a part of a message.
  msgFile->Done();
  msgFile = nullptr;
  struct Naming {
    bool ran = false;
    int32_t number = 0;  // 0: none could be given, and the file is gone
  };
  auto naming = std::make_shared<Naming>();
  std::string temp;
  temp.swap(pendingTemp_);
  const std::string dir = dirPath;
  const int32_t floor = highMsg;
  const bool handed = AfterDataFlushed([dir, temp, floor, naming](bool flushed) {
    naming->ran = true;
    if (flushed) naming->number = GiveMsgNumber(dir, temp, floor);
    // Not on the disk, or no number: the original keeps the message.
    if (naming->number == 0) EraseTemp(dir, temp);
    return naming->number != 0;
  });
  if (!naming->ran) return handed;  // stored; its number comes after the flush
  if (naming->number == 0) {
    status = FidoStatusCannotWrite;
    return false;
  }
  current = naming->number;
  highMsg = std::max(highMsg, current);
  MarkPresent(current, true);
  ownNumber_ = true;
  return true;
}

int32_t FidoMsgBase::AdoptWholeFile(const std::string& file) {
  if (!open) return 0;
  const int32_t number = GiveMsgNumber(dirPath, file, highMsg);
  if (number == 0) return 0;
  highMsg = std::max(highMsg, number);
  MarkPresent(number, true);
  return number;
}

bool FidoMsgBase::CreateMsg() {
  if (msgFile != nullptr || text != nullptr) CloseMsg();
  // No number yet: WriteMsg gives one to the whole message.
  current = 0;
  if (highMsg >= FidoMaxMsgNum) {
    status = FidoStatusCannotCreate;
    return false;
  }
  for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
    const std::string temp = TempName(dirPath, copyOf);
    DataFile* made = NewDataFile(temp, FileCreateNew);
    if (made->Status == StreamOk) {
      NoteOtherEntryChanged(dirPath);
      msgFile = made;
      pendingTemp_ = temp;
      text = NewTextBuffer(TextSizeHint);
      if (text->Status != StreamOk) {
        DisposeMessage();
        break;
      }
      header.Clear();
      return true;
    }
    made->Done();
    // A name of a leftover of this process number (an earlier run's, or a
    // forked child's): the next count. Any other failure ends the try.
    if (!NameTaken(temp)) break;
  }
  status = FidoStatusCannotCreate;
  return false;
}

void FidoMsgBase::EraseAsRead(const std::vector<std::pair<int32_t, FileStamp>>& messages,
                              std::vector<int32_t>& deleted) {
  deleted.clear();
  // *.MSG has no lock: a file replaced under its number since the read is
  // told by its entry, size and modification time (what is left is the
  // moment between that look and the erase). The whole batch is handed to
  // the platform at once: removing many files costs far less that way.
  std::vector<int32_t> asked;
  std::vector<EraseRequest> files;
  asked.reserve(messages.size());
  files.reserve(messages.size());
  for (const auto& [n, read] : messages) {
    if (!MsgExists(n)) continue;
    asked.push_back(n);
    files.push_back({MsgFileName(n), read});
  }
  // Messages read ahead that are erased here are read again when opened.
  if (aheadNext_ < aheadNumbers_.size() && !asked.empty() &&
      *std::max_element(asked.begin(), asked.end()) >= aheadNumbers_[aheadNext_])
    ForgetReadAhead();
  std::vector<EraseResult> results;
  EraseFilesAsSeen(files, results);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (results[i] == EraseResult::Changed) {
      status = FidoStatusMsgChanged;
      conflict = ConflictChanged;
    }
    if (results[i] != EraseResult::Erased) continue;
    NoteMsgErased(dirPath, asked[i]);
    MarkPresent(asked[i], false);
    deleted.push_back(asked[i]);
  }
}

bool FidoMsgBase::KillMsg() {
  std::vector<int32_t> deleted;
  EraseAsRead({{current, current == readNumber_ ? readStamp_ : FileStamp()}}, deleted);
  return !deleted.empty();
}

void FidoMsgBase::NoteKillPending(int32_t number) {
  if (number == readNumber_ && readStamp_.valid) pendingKills_[number] = readStamp_;
}

void FidoMsgBase::KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted) {
  if (msgFile != nullptr || text != nullptr) CloseMsg();
  std::vector<std::pair<int32_t, FileStamp>> messages;
  messages.reserve(numbers.size());
  for (const int32_t n : numbers) {
    const auto noted = pendingKills_.find(n);
    messages.emplace_back(n, noted != pendingKills_.end() ? noted->second : FileStamp());
  }
  pendingKills_.clear();
  EraseAsRead(messages, deleted);
}

bool FidoMsgBase::CanKillMsg() {
  if (!MsgExists(current)) return false;
  // The directory is asked once while the area is open; only where it
  // leaves the answer to each file is every file asked.
  if (eraseRights_ == EraseRights::Unknown)
    eraseRights_ = EraseRightsOfDirectory(dirPath) ? EraseRights::Directory : EraseRights::PerFile;
  return eraseRights_ == EraseRights::Directory || CanEraseFile(MsgFileName(current));
}

// --- header fields ------------------------------------------------------

std::string FidoMsgBase::GetFrom() { return ZFieldToStr(header.fromUserName, MsgNameFieldSize); }
std::string FidoMsgBase::GetTo() { return ZFieldToStr(header.toUserName, MsgNameFieldSize); }
std::string FidoMsgBase::GetSubj() { return ZFieldToStr(header.subject, MsgSubjectFieldSize); }

void FidoMsgBase::SetFrom(const std::string& name) {
  StrToZField(CutString(name, MsgNameLength), header.fromUserName, MsgNameFieldSize);
}
void FidoMsgBase::SetTo(const std::string& name) {
  StrToZField(CutString(name, MsgNameLength), header.toUserName, MsgNameFieldSize);
}
void FidoMsgBase::SetSubj(const std::string& subject) {
  StrToZField(CutString(subject, MsgSubjectLength), header.subject, MsgSubjectFieldSize);
}

bool FidoMsgBase::IsAttr(int32_t attr) {
  uint16_t bit = MsgAttributeBit(attr);
  return bit != 0 && (header.attribute & bit) != 0;
}

void FidoMsgBase::SetAttr(int32_t attr, bool on) {
  uint16_t bit = MsgAttributeBit(attr);
  if (on) {
    header.attribute |= bit;
  } else {
    header.attribute &= static_cast<uint16_t>(~bit);
  }
}

void FidoMsgBase::GetDate(DateTimeRec& dt) {
  ParseMsgDate(ZFieldToStr(header.dateTime, MsgDateFieldSize), dt);
}

void FidoMsgBase::GetArrivedDate(DateTimeRec&) {}

void FidoMsgBase::SetDate(const DateTimeRec& dt) {
  StrToZField(FormatMsgDate(dt), header.dateTime, MsgDateFieldSize);
}

void FidoMsgBase::SetArrivedDate(const DateTimeRec&) {}

// --- addresses ----------------------------------------------------------
// The header carries net and node only; zone and point live in the kludges.

FidoAddress FidoMsgBase::HeaderOrig() const {
  FidoAddress a;
  a.net = header.origNet;
  a.node = header.origNode;
  return a;
}

FidoAddress FidoMsgBase::HeaderDest() const {
  FidoAddress a;
  a.net = header.destNet;
  a.node = header.destNode;
  return a;
}

void FidoMsgBase::GetOrig(FidoAddress& orig) {
  orig = HeaderOrig();
  ApplyOrigKludges(orig);
}

void FidoMsgBase::GetDest(FidoAddress& dest) {
  dest = HeaderDest();
  ApplyDestKludges(dest);
}

void FidoMsgBase::GetOrigDest(FidoAddress& orig, FidoAddress& dest) {
  orig = HeaderOrig();
  dest = HeaderDest();
  ApplyAddressKludges(orig, dest);
}

void FidoMsgBase::SetOrig(const FidoAddress& orig, bool newSerial) {
  MessageBase::SetOrig(orig, newSerial);
  header.origNet = orig.net;
  header.origNode = orig.node;
}

void FidoMsgBase::SetDest(const FidoAddress& dest) {
  MessageBase::SetDest(dest);
  header.destNet = dest.net;
  header.destNode = dest.node;
}

void FidoMsgBase::SetOrigDest(const FidoAddress& orig, const FidoAddress& dest) {
  MessageBase::SetOrigDest(orig, dest);
  header.origNet = orig.net;
  header.origNode = orig.node;
  header.destNet = dest.net;
  header.destNode = dest.node;
}

void FidoMsgBase::AddAddressKludges(const FidoAddress& orig, const FidoAddress& dest) {
  if (!IsAreaFlag(AreaNetmail)) return;
  std::string line;
  const bool intl = GetKludge(KludgeIntl, line, MaxStringLength);
  const bool fmpt = GetKludge(KludgeFmpt, line, MaxStringLength);
  const bool topt = GetKludge(KludgeTopt, line, MaxStringLength);
  // Each missing line goes first: the last one first, so that INTL, FMPT and
  // TOPT lead the text in that order.
  if (!topt && dest.point != 0) SetKludge(KludgeTopt, ToptLine(dest.point));
  if (!fmpt && orig.point != 0) SetKludge(KludgeFmpt, FmptLine(orig.point));
  if (!intl && orig.zone != 0 && dest.zone != 0) SetKludge(KludgeIntl, IntlLine(dest, orig));
  SetTextPos(0);
}

// --- last-read pointers -------------------------------------------------

int32_t FidoMsgBase::GetLastRead(int32_t user) {
  if (user < 0 || user > MaxLastReadUser) return 0;
  DataFilePtr file(NewDataFile(dirPath + MsgLastReadName, FileReadOnly));
  if (file->Status != StreamOk) return 0;
  if ((user + 1) * MsgLastReadEntrySize > file->GetSize()) return 0;
  uint8_t raw[MsgLastReadEntrySize];
  file->Seek(user * MsgLastReadEntrySize);
  file->Read(raw, MsgLastReadEntrySize);
  return GetU16(raw);
}

void FidoMsgBase::SetLastRead(int32_t user, int32_t msgNum) {
  if (user < 0 || user > MaxLastReadUser) return;
  std::string name = dirPath + MsgLastReadName;
  DataFilePtr file(NewDataFile(name, FileWriteOnly));
  // A missing file is made, but never one that another program made in the
  // meantime: that one is opened again instead of being emptied.
  if (file->Status != StreamOk) file.reset(NewDataFile(name, FileCreateNew));
  if (file->Status != StreamOk) file.reset(NewDataFile(name, FileWriteOnly));
  if (file->Status != StreamOk) return;
  uint8_t raw[MsgLastReadEntrySize];
  PutU16(raw, static_cast<uint16_t>(msgNum));
  file->Seek(user * MsgLastReadEntrySize);
  file->Write(raw, MsgLastReadEntrySize);
}
