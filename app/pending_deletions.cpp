#include "app/pending_deletions.h"

#include <algorithm>
#include <cerrno>

#include "app/check_value.h"
#include "app/config.h"
#include "app/run_report.h"
#include "app/text_file.h"
#include "msgbase/area_id.h"
#include "msgbase/message_base.h"
#include "msgbase/squish/squish_format.h"
#include "support/numbers.h"
#include "support/platform/console.h"
#include "support/platform/commit_order.h"
#include "support/platform/platform.h"
#include "support/platform/system_error.h"

namespace {

// In STATEDIR (config.h).
std::string JournalName() { return StatePath("zorvel.pending"); }
constexpr const char* Heading = "Zorvel pending deletions 1";
constexpr std::size_t CheckLength = 16;
constexpr std::size_t NumberWidth = 10;

// 64-bit FNV-1a of the lines above the last one, as 16 hex digits: a file
// cut short or mixed from two writes does not fit it.
std::string HashText(const std::string& bytes) {
  uint64_t value = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    value ^= static_cast<uint8_t>(c);
    value *= 0x100000001b3ULL;
  }
  static const char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 0; i < 16; ++i) out[15 - i] = digits[(value >> (4 * i)) & 0xF];
  return out;
}

bool IsCheckValue(const std::string& text) {
  if (text.size() != CheckLength) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Decimal digits only, at most ten of them.
bool ParseCount(const std::string& text, int64_t max, int64_t& value) {
  if (text.empty() || text.size() > NumberWidth) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= max;
}

// A number as the journal writes it: ten digits, so that the journals of
// full batches are all of one size and writing one over another changes no
// file size (a flush without the file's metadata).
std::string PaddedNumber(int32_t number) {
  std::string digits = IntToStr(number);
  return std::string(digits.size() < NumberWidth ? NumberWidth - digits.size() : 0, '0') + digits;
}

// Whether the journal of this run has been made (and not removed since).
bool written = false;
bool reportedFailure = false;

void ReportWriteFailure(int error) {
  if (reportedFailure) return;
  reportedFailure = true;
  // Not a failure of the run: every copy is on the disk, only a crash in
  // the deletions that follow would leave messages twice.
  ReportLog(LogRun, "Unable to write file with pending deletions (" + JournalName() +
                        "), rc=" + ReturnCodeText(error) + ": a crash now would leave messages twice");
}

// The journal's bytes, through the file factory, so that a fault-injecting
// twin sees them as any other file's. A journal this run made already is
// written over in place (no new directory entry to flush again).
bool WriteJournal(const std::string& bytes, bool made, int& error) {
  ClearSystemError();
  DataFile* file = made ? NewDataFile(JournalName(), FileReadWrite) : nullptr;
  if (file != nullptr && file->Status != StreamOk) {
    file->Done();
    file = nullptr;
  }
  if (file == nullptr) file = NewDataFile(JournalName(), FileCreate);
  for (std::size_t at = 0; at < bytes.size() && file->Status == StreamOk;) {
    const std::size_t piece = bytes.size() - at < 0xFFFF ? bytes.size() - at : 0xFFFF;
    file->Write(bytes.data() + at, static_cast<uint16_t>(piece));
    at += piece;
  }
  // What an earlier, longer batch left after it.
  file->Truncate();
  file->Flush();
  const bool ok = file->Status == StreamOk;
  file->Done();
  if (!ok) error = LastSystemError() != 0 ? LastSystemError() : EIO;
  return ok;
}

// The area's identifier as the configuration wrote it, for the console.
std::string ShownName(const std::string& areaId, bool& configured) {
  configured = false;
  for (std::size_t i = 0; i < config.NetmailAreas.size(); ++i) {
    if (config.NetmailAreas[i] != areaId) continue;
    configured = true;
    const std::string& asWritten = i < config.NetmailAreasAsWritten.size() ? config.NetmailAreasAsWritten[i] : "";
    return asWritten.empty() ? areaId : asWritten;
  }
  return areaId;
}

// The original of `entry` as the area numbers it now: at its number in a
// base that keeps numbers; in one that renumbers on deletion (Squish) at
// most `below` lower, as the deletions of the batch before it (by the run
// that crashed and by this one) moved it down. Opened when found.
bool OpenOriginal(MessageBase& base, const PendingDeletion& entry, int32_t below) {
  const int32_t lowest = base.RenumbersOnKill() ? entry.number - below : entry.number;
  for (int32_t number = entry.number; number >= lowest && number >= 1; --number) {
    base.SeekMsg(number);
    if (!base.SeekFound() || base.GetMsgNum() != number) continue;
    if (!base.OpenMsg()) continue;
    if (BatchCheckValue(base) == entry.check) return true;
    base.CloseMsg();
  }
  return false;
}

// Deletes the originals of the batch that are still there unchanged; the
// counts of those deleted and those left.
void FinishArea(const PendingBatch& batch, const std::string& shown, int32_t& deleted, int32_t& left) {
  deleted = 0;
  left = 0;
  MessageBase* base = nullptr;
  ClearSystemError();
  if (!NewAreaObject(base, batch.areaId)) {
    left = static_cast<int32_t>(batch.entries.size());
    return;
  }
  AreaKind kind;
  std::string path;
  ParseAreaId(batch.areaId, kind, path);
  if (!base->OpenMsgBase(path)) {
    ReportFailure("Cannot finish the deletions left by an interrupted run: " + AreaFailure(shown, base));
    DisposeArea(base);
    left = static_cast<int32_t>(batch.entries.size());
    return;
  }
  ReportRepairs(shown, *base);
  // Read as the scan reads it, so that the addresses come out the same.
  base->SetAreaFlag(AreaEchomail | AreaLocal, false);
  base->SetAreaFlag(AreaNetmail, true);
  // The entries ascend by number; the k-th has at most k deleted before it.
  int32_t before = 0;
  int32_t deletedHere = 0;
  for (const PendingDeletion& entry : batch.entries) {
    PendingDeletion now = entry;
    now.number = entry.number - (base->RenumbersOnKill() ? deletedHere : 0);
    const bool found = OpenOriginal(*base, now, before - deletedHere);
    ++before;
    if (!found) {
      ++left;
      continue;
    }
    base->CloseMsg();
    // KillMsg deletes the message read last, and not when another program
    // changed it since.
    base->conflict = ConflictNone;
    ClearSystemError();
    if (base->KillMsg()) {
      ++deleted;
      ++deletedHere;
    } else {
      ++left;
      ReportFailure("Cannot delete message " + IntToStr(now.number) + ": " + AreaFailure(shown, base));
    }
  }
  CloseArea(base);
}

// The left-over journal, if there is one that reads whole.
bool ReadJournal(PendingBatch& batch, bool& present) {
  std::string bytes;
  int error = 0;
  present = ReadWholeFile(JournalName(), bytes, error);
  return present && DecodePendingBatch(bytes, batch);
}

}  // namespace

std::string EncodePendingBatch(const PendingBatch& batch) {
  std::string text = std::string(Heading) + "\n" + batch.areaId + "\n";
  for (const PendingDeletion& entry : batch.entries) text += PaddedNumber(entry.number) + " " + entry.check + "\n";
  return text + "end " + IntToStr(static_cast<int32_t>(batch.entries.size())) + " " + HashText(text) + "\n";
}

bool DecodePendingBatch(const std::string& bytes, PendingBatch& batch) {
  batch = PendingBatch();
  if (bytes.empty() || bytes.back() != '\n') return false;
  const std::size_t lastStart = bytes.rfind('\n', bytes.size() - 2);
  if (lastStart == std::string::npos) return false;
  const std::string body = bytes.substr(0, lastStart + 1);
  const std::string last = bytes.substr(lastStart + 1, bytes.size() - lastStart - 2);
  // "end <entries> <hash>"
  if (last.size() < 4 || last.compare(0, 4, "end ") != 0) return false;
  const std::size_t space = last.find(' ', 4);
  if (space == std::string::npos || last.substr(space + 1) != HashText(body)) return false;
  int64_t count = 0;
  if (!ParseCount(last.substr(4, space - 4), INT32_MAX, count)) return false;

  PendingBatch read;
  std::size_t at = 0;
  int line = 0;
  while (at < body.size()) {
    const std::size_t end = body.find('\n', at);
    const std::string text = body.substr(at, end - at);
    at = end + 1;
    if (line == 0) {
      if (text != Heading) return false;
    } else if (line == 1) {
      if (text.empty()) return false;
      read.areaId = text;
    } else {
      const std::size_t gap = text.find(' ');
      if (gap == std::string::npos) return false;
      int64_t number = 0;
      if (!ParseCount(text.substr(0, gap), INT32_MAX, number) || number == 0) return false;
      const std::string check = text.substr(gap + 1);
      if (!IsCheckValue(check)) return false;
      // In the order the batch deletes them.
      if (!read.entries.empty() && read.entries.back().number >= number) return false;
      read.entries.push_back(PendingDeletion{static_cast<int32_t>(number), check});
    }
    ++line;
  }
  if (line < 2 || static_cast<int64_t>(read.entries.size()) != count) return false;
  batch = std::move(read);
  return true;
}

bool WritePendingBatch(const PendingBatch& batch, bool sync) {
  int error = 0;
  const bool made = written;
  written = true;
  if (!WriteJournal(EncodePendingBatch(batch), made, error)) {
    ReportWriteFailure(error);
    return false;
  }
  // The file and, when it is new, its directory entry.
  if (sync && !CommitJournal()) {
    ReportWriteFailure(LastSystemError() != 0 ? LastSystemError() : EIO);
    return false;
  }
  return true;
}

void EndPendingBatch(bool sync) {
  if (!written) return;
  written = false;
  // The last batch's deletions reach the disk before the journal that
  // names them goes; when they cannot be flushed, it stays for the next
  // run, which finds what a crash lost.
  if (sync && !CommitDeletions()) {
    ReportFailure("Cannot flush the deletions to disk, the next run finishes them");
    return;
  }
  EraseFile(JournalName());
}

void FinishPendingBatch() {
  PendingBatch batch;
  bool present = false;
  if (!ReadJournal(batch, present)) {
    // A file marked done (or empty) is a batch that was done; any other
    // that does not read whole was never flushed, so nothing of its batch
    // was deleted.
    if (present) EraseFile(JournalName());
    return;
  }
  bool configured = false;
  const std::string shown = ShownName(batch.areaId, configured);
  int32_t deleted = 0;
  int32_t left = static_cast<int32_t>(batch.entries.size());
  std::string line;
  if (configured) {
    // An original whose deletion the crash cut short after its index
    // record went (a Squish base) is freed by the repair on open.
    std::string areaFile;
    AreaKind kind;
    std::string path;
    ParseAreaId(batch.areaId, kind, path);
    if (kind == AreaKind::Squish) areaFile = SquishBasePath(path) + "SQD";
    int32_t freed = 0;
    SetDeletedOriginalTest([&batch, &freed, areaFile](const std::string& file, MessageBase& message) {
      if (areaFile.empty() || !SameFile(file, areaFile)) return false;
      message.SetAreaFlag(AreaEchomail | AreaLocal, false);
      message.SetAreaFlag(AreaNetmail, true);
      const std::string check = BatchCheckValue(message);
      for (const PendingDeletion& entry : batch.entries) {
        if (entry.check == check) {
          ++freed;
          return true;
        }
      }
      return false;
    });
    FinishArea(batch, shown, deleted, left);
    SetDeletedOriginalTest(nullptr);
    // Those are deleted now, not gone before.
    freed = std::min(freed, left);
    deleted += freed;
    left -= freed;
    line = "Finished an interrupted batch in " + shown + ": " + IntToStr(deleted) + " original(s) deleted, " +
           IntToStr(left) + " no longer there or changed";
  } else {
    // The journal is this configuration's: an area it no longer scans is
    // left alone.
    line = "An interrupted batch in " + shown + " is left as it is: not a netmail area of this configuration";
  }
  if (configured) {
    Console::Write(line);
    Console::WriteLineEnd();
    ReportLog(LogRun, line);
  } else {
    ReportWarning(line);
  }
  // The deletions reach the disk before the journal that names them goes
  // (when they cannot be flushed, it stays for the next run).
  if (configured && deleted > 0 && SyncEnabled() && !CommitDeletions()) return;
  EraseFile(JournalName());
}

void ShowPendingBatch() {
  PendingBatch batch;
  bool present = false;
  if (!ReadJournal(batch, present)) return;
  bool configured = false;
  const std::string shown = ShownName(batch.areaId, configured);
  Console::Write("An interrupted batch in " + shown + ": the next run first deletes up to " +
                 IntToStr(static_cast<int32_t>(batch.entries.size())) + " original(s) whose copies are stored");
  Console::WriteLineEnd();
}
