#include "msgbase/fido/fido_base.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "msgbase/fido/fido_scan_cache.h"

#include "support/coding.h"
#include "support/dir_search.h"
#include "support/numbers.h"
#include "support/platform/platform.h"
#include "support/text_z.h"

namespace {

constexpr int32_t MsgNameLength = 35;
constexpr int32_t MsgSubjectLength = 71;
// Highest user number whose lastread word still lies at a 32-bit position.
constexpr int32_t MaxLastReadUser = (INT32_MAX - MsgLastReadEntrySize) / MsgLastReadEntrySize;

// ".MSG" in any case: the name is the one CreateMsg would give that number.
bool IsMsgExtension(const std::string& ext) {
  static const char msg[] = ".MSG";
  if (ext.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = ext[i] >= 'a' && ext[i] <= 'z' ? static_cast<char>(ext[i] - 'a' + 'A') : ext[i];
    if (c != msg[i]) return false;
  }
  return true;
}

// The numbers of new messages that wait under their temporary names for the
// next group commit, per directory: no other new message may take them.
std::map<std::string, std::set<int32_t>>& WaitingNumbers() {
  static std::map<std::string, std::set<int32_t>> waiting;
  return waiting;
}

void StopWaiting(const std::string& dirPath, int32_t number) {
  auto& waiting = WaitingNumbers();
  auto found = waiting.find(dirPath);
  if (found == waiting.end()) return;
  found->second.erase(number);
  if (found->second.empty()) waiting.erase(found);
}

int32_t HighestWaiting(const std::string& dirPath) {
  auto& waiting = WaitingNumbers();
  auto found = waiting.find(dirPath);
  return found == waiting.end() ? 0 : *found->second.rbegin();
}

// The name a new message is written under before it is complete.
std::string TempFileName(const std::string& dirPath, int32_t number) {
  return dirPath + "ZORVEL" + IntToStr(number) + ".TMP";
}

void EraseTemp(const std::string& dirPath, const std::string& temp) {
  EraseFile(temp);
  // The number it held is free again: only a new scan tells it right.
  ForgetKeptScan(dirPath);
}

// Gives a complete new message its number: the one it was made for, or the
// next free one when another program took that meanwhile. Never over an
// existing file.
bool PublishMessage(const std::string& dirPath, int32_t number, const std::string& temp, bool flushed,
                    int32_t& given) {
  StopWaiting(dirPath, number);
  if (!flushed) {
    EraseTemp(dirPath, temp);
    return false;
  }
  constexpr int32_t MaxTries = 65536;
  for (int32_t n = number, tries = 0; n > 0 && tries < MaxTries; ++n, ++tries) {
    // A kept scan of the directory no longer tells it right.
    ForgetKeptScan(dirPath);
    switch (PublishFile(temp, dirPath + IntToStr(n) + ".MSG")) {
      case PublishResult::Done:
        given = n;
        return true;
      case PublishResult::NameTaken:
        continue;
      case PublishResult::Failed:
        break;
    }
    break;
  }
  EraseTemp(dirPath, temp);
  return false;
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
  open = false;
  // The directory test takes the path as the caller gave it: with a trailing
  // "\" it finds an entry inside, without one the directory in its parent.
  if (!SetDirPath(path) || !DirectoryExists(path)) {
    status = FidoStatusNoDirectory;
    return false;
  }
  ScanDirectory();
  open = true;
  return true;
}

bool FidoMsgBase::CreateMsgBase(const std::string& path) {
  open = false;
  if (!SetDirPath(path)) return false;
  if (!MakeDirectory(dirPath)) return false;
  ScanDirectory();
  open = true;
  return true;
}

void FidoMsgBase::AbandonNewMsg() {
  if (tempName_.empty()) return;
  if (msgFile != nullptr) {
    msgFile->Done();
    msgFile = nullptr;
  }
  EraseTemp(dirPath, tempName_);
  tempName_.clear();
  MarkPresent(current, false);
}

void FidoMsgBase::CloseMsgBase() {
  AbandonNewMsg();
  dirPath.clear();
  open = false;
}

void FidoMsgBase::Done() {
  CloseMsg();
  CloseMsgBase();
  delete this;
}

void FidoMsgBase::ScanDirectory() {
  // The stamp is taken before the read: a change during the read shows as a
  // newer stamp at the next opening.
  const FileStamp stamp = GetFileStamp(dirPath);
  if (const FidoScan* kept = FindKeptScan(dirPath, stamp)) {
    std::memcpy(presentMap, kept->present, sizeof presentMap);
    msgCount = kept->count;
    highMsg = std::max(kept->high, HighestWaiting(dirPath));
    return;
  }
  auto scan = std::make_unique<FidoScan>();
  ReadDirectory(*scan);
  std::memcpy(presentMap, scan->present, sizeof presentMap);
  msgCount = scan->count;
  highMsg = std::max(scan->high, HighestWaiting(dirPath));
  KeepScan(dirPath, stamp, *scan);
}

void FidoMsgBase::ReadDirectory(FidoScan& scan) {
  DirSearch* search = NewDirSearch();
  search->wantTimeAndSize = false;  // only the names count
  bool found = search->FindFirst(dirPath + "*.MSG", AttrReadOnly | AttrArchive);
  while (found) {
    // The number is the part of the name before the first "."; it may be
    // written with leading zeros (0012.MSG is message 12).
    const std::string& name = search->Name;
    const std::size_t dot = name.find('.');
    std::string stem = name.substr(0, dot);
    int64_t number = 0;
    if (ParseNumber(stem, number) && number >= 1 && number <= FidoMaxMsgNum) {
      const auto n = static_cast<int32_t>(number);
      const auto bit = static_cast<uint8_t>(1u << (n % 8));
      if ((scan.present[n / 8] & bit) != 0) {
        scan.shared[n / 8] |= bit;
      } else {
        scan.present[n / 8] |= bit;
        if (stem == IntToStr(n) && IsMsgExtension(name.substr(stem.size()))) scan.plain[n / 8] |= bit;
      }
      scan.count++;
      if (n > scan.high) scan.high = n;
    }
    found = search->FindNext();
  }
  search->FindClose();
  search->Done();
}

void FidoMsgBase::MarkPresent(int32_t number, bool present) {
  if (number < 1 || number > FidoMaxMsgNum) return;
  uint8_t bit = static_cast<uint8_t>(1u << (number % 8));
  if (present) {
    presentMap[number / 8] |= bit;
  } else {
    presentMap[number / 8] &= static_cast<uint8_t>(~bit);
  }
}

bool FidoMsgBase::MsgExists(int32_t number) {
  if (number < 1 || number > FidoMaxMsgNum) return false;
  return (presentMap[number / 8] & (1u << (number % 8))) != 0;
}

int32_t FidoMsgBase::GetMsgNum() { return current; }
int32_t FidoMsgBase::GetMsgLoc() { return current; }
void FidoMsgBase::SetMsgLoc(int32_t token) { current = token; }
int32_t FidoMsgBase::GetHighMsgNum() { return highMsg; }
int32_t FidoMsgBase::NumberOfMsgs() { return msgCount; }

std::string FidoMsgBase::MsgFileName(int32_t number) const {
  return dirPath + IntToStr(number) + ".MSG";
}

// --- one message --------------------------------------------------------

void FidoMsgBase::DisposeMessage() {
  if (msgFile != nullptr) msgFile->Done();
  if (text != nullptr) text->Done();
  msgFile = nullptr;
  text = nullptr;
}

bool FidoMsgBase::OpenMsg() {
  if (!MsgExists(current)) {
    status = FidoStatusNoMessage;
    return false;
  }
  if (msgFile != nullptr) CloseMsg();

  msgFile = NewDataFile(MsgFileName(current), FileReadWrite);
  if (msgFile->Status != StreamOk) {
    DisposeMessage();
    status = FidoStatusCannotOpen;
    return false;
  }
  text = NewTextBuffer(TextSizeHint);
  if (text->Status != StreamOk) {
    DisposeMessage();
    status = FidoStatusCannotOpen;
    return false;
  }

  int32_t fileSize = msgFile->GetSizeSeen();
  if (fileSize >= MsgHeaderSize && fileSize <= UINT16_MAX) {
    // The whole file in one read: header, text and its NUL.
    std::vector<uint8_t> whole(static_cast<std::size_t>(fileSize));
    msgFile->Seek(0);
    msgFile->Read(whole.data(), static_cast<uint16_t>(fileSize));
    if (msgFile->Status != StreamOk) {
      DisposeMessage();
      status = FidoStatusCannotOpen;
      return false;
    }
    header.DecodeFrom(whole.data());
    const int32_t textLength = fileSize - MsgHeaderSize - 1;
    if (textLength > 0) text->Write(whole.data() + MsgHeaderSize, static_cast<uint16_t>(textLength));
    text->Seek(0);
    return true;
  }
  uint8_t raw[MsgHeaderSize];
  msgFile->Seek(0);
  msgFile->Read(raw, MsgHeaderSize);
  header.DecodeFrom(raw);
  // The text is all but the last byte of the file (its NUL). A file shorter
  // than the header has latched a read error by now, and the count comes out
  // -1: it opens with a zero header and no text.
  // The size was taken at the open; a read error since (a file shorter than
  // the header) makes both ends -1.
  const int32_t size = msgFile->Status == StreamOk ? fileSize : -1;
  text->CopyFrom(*msgFile, size - msgFile->GetPos() - 1);
  if (fileSize >= MsgHeaderSize && msgFile->Status != StreamOk) {
    // A whole file that could not be read would pass on as a damaged copy.
    DisposeMessage();
    status = FidoStatusCannotOpen;
    return false;
  }
  text->Seek(0);
  return true;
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
  if (msgFile == nullptr || text == nullptr) return false;
  if (!tempName_.empty()) return WriteNewMsg();
  msgFile->ResetStatus();
  msgFile->Seek(0);
  uint8_t raw[MsgHeaderSize];
  header.EncodeTo(raw);
  msgFile->Write(raw, MsgHeaderSize);
  // Through the file's own Write, so that a failing piece latches there.
  text->Seek(0);
  msgFile->CopyFrom(*text, text->GetSize());
  const uint8_t terminator = 0;
  msgFile->Write(&terminator, 1);
  // A shorter message must leave nothing of a longer one behind.
  msgFile->Truncate();
  msgFile->Flush();
  return msgFile->Status == StreamOk;
}

bool FidoMsgBase::CreateMsg() {
  // A number that another program took unseen since the scan is no harm:
  // the message takes the next free number when it is named (WriteNewMsg),
  // and no existing file is ever opened for writing.
  AbandonNewMsg();
  current = GetHighMsgNum() + 1;
  highMsg++;
  MarkPresent(current, true);
  if (msgFile != nullptr) CloseMsg();

  // The message is written under a temporary name and takes its number only
  // when it is complete (WriteNewMsg): a crash never leaves a part of it
  // under the number. The number counts as taken from here on.
  ForgetKeptScan(dirPath);
  tempName_ = TempFileName(dirPath, current);
  msgFile = NewDataFile(tempName_, FileCreate);
  if (msgFile->Status != StreamOk) {
    DisposeMessage();
    tempName_.clear();
    return false;
  }
  text = NewTextBuffer(TextSizeHint);
  if (text->Status != StreamOk) {
    DisposeMessage();
    EraseTemp(dirPath, tempName_);
    tempName_.clear();
    return false;
  }
  header.Clear();
  return true;
}

bool FidoMsgBase::WriteNewMsg() {
  msgFile->ResetStatus();
  msgFile->Seek(0);
  const int32_t textSize = text->GetSize();
  if (textSize >= 0 && MsgHeaderSize + textSize + 1 <= UINT16_MAX) {
    // Header, text and NUL in one write.
    std::vector<uint8_t> whole(static_cast<std::size_t>(MsgHeaderSize + textSize + 1), 0);
    header.EncodeTo(whole.data());
    text->Seek(0);
    text->Read(whole.data() + MsgHeaderSize, static_cast<uint16_t>(textSize));
    msgFile->Write(whole.data(), static_cast<uint16_t>(whole.size()));
  } else {
    uint8_t raw[MsgHeaderSize];
    header.EncodeTo(raw);
    msgFile->Write(raw, MsgHeaderSize);
    text->Seek(0);
    msgFile->CopyFrom(*text, textSize);
    const uint8_t terminator = 0;
    msgFile->Write(&terminator, 1);
  }
  msgFile->Flush();
  if (msgFile->Status != StreamOk) return false;  // KillMsg takes the temporary file away
  // Closed before it is named: a file open here may not be renamed on every
  // system.
  msgFile->Done();
  msgFile = nullptr;
  const std::string temp = tempName_;
  tempName_.clear();
  const std::string dir = dirPath;
  const int32_t number = current;
  WaitingNumbers()[dir].insert(number);
  // With flushes on, the name is given once the data is on the disk (at the
  // next group commit, before any original is deleted).
  auto given = std::make_shared<int32_t>(0);
  const bool ok = AfterDataFlushed(
      [dir, number, temp, given](bool flushed) { return PublishMessage(dir, number, temp, flushed, *given); });
  // Named at once (no flushes): the number it got.
  if (*given != 0) {
    if (*given != current) MarkPresent(*given, true);
    current = *given;
    highMsg = std::max(highMsg, current);
  }
  return ok;
}

bool FidoMsgBase::KillMsg() {
  if (!tempName_.empty()) {
    // A new message that was never completed: only its temporary file exists.
    if (text != nullptr) CloseMsg();
    AbandonNewMsg();
    return true;
  }
  if (!MsgExists(current)) return false;
  ForgetKeptScan(dirPath);
  if (!EraseFile(MsgFileName(current))) return false;
  MarkPresent(current, false);
  return true;
}

void FidoMsgBase::KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted) {
  deleted.clear();
  const int32_t was = current;
  for (const int32_t n : numbers) {
    current = n;
    if (KillMsg()) deleted.push_back(n);
  }
  current = was;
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
  a.net = static_cast<int16_t>(header.origNet);
  a.node = static_cast<int16_t>(header.origNode);
  return a;
}

FidoAddress FidoMsgBase::HeaderDest() const {
  FidoAddress a;
  a.net = static_cast<int16_t>(header.destNet);
  a.node = static_cast<int16_t>(header.destNode);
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
  header.origNet = static_cast<uint16_t>(orig.net);
  header.origNode = static_cast<uint16_t>(orig.node);
}

void FidoMsgBase::SetDest(const FidoAddress& dest) {
  MessageBase::SetDest(dest);
  header.destNet = static_cast<uint16_t>(dest.net);
  header.destNode = static_cast<uint16_t>(dest.node);
}

void FidoMsgBase::SetOrigDest(const FidoAddress& orig, const FidoAddress& dest) {
  MessageBase::SetOrigDest(orig, dest);
  header.origNet = static_cast<uint16_t>(orig.net);
  header.origNode = static_cast<uint16_t>(orig.node);
  header.destNet = static_cast<uint16_t>(dest.net);
  header.destNode = static_cast<uint16_t>(dest.node);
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
  if (file->Status != StreamOk) {
    file.reset();
    file.reset(NewDataFile(name, FileCreate));
  }
  if (file->Status != StreamOk) return;
  uint8_t raw[MsgLastReadEntrySize];
  PutU16(raw, static_cast<uint16_t>(msgNum));
  file->Seek(user * MsgLastReadEntrySize);
  file->Write(raw, MsgLastReadEntrySize);
}
