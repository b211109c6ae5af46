// JamBase: the repair on open, and the deletions a crash left half done.
// Nothing in a JAM base is reused, so what a store or deletion cut short
// leaves is at the ends of the files or in single records:
//   - a store: its index record on the disk before its header or its text
//     (index records at the end of the index whose header lies past the end
//     of the header file, or whose text runs past the end of the text
//     file), or half of its index record (a torn tail);
//   - a deletion: the deleted bit in the header while the index record
//     still looks live, and ActiveMsgs not yet counted down.
// Every open looks at the tail of the index (a few reads). When it finds a
// store cut short it takes the base lock, looks again (a peer that holds
// the lock while it stores has finished by then) and completes the store's
// records as the JAM deletion does (the deleted bit where the header is
// there, then the index record), cuts a torn tail, and counts ActiveMsgs
// again. Deleted bits under live-looking records are completed wherever
// the live records are counted under the lock (LiveRecords, at every
// change), and at open when app/ finishes the journal of a crashed batch.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "support/coding.h"
#include "support/platform/base_lock.h"

namespace {

// Fixed headers read in one piece when they lie this close together.
constexpr int64_t kSpanGap = 4096;
constexpr int64_t kSpanLimit = 65536;

}  // namespace

int64_t JamBase::UnfinishedTail(int64_t records, int64_t headerSize, int64_t textSize) {
  int64_t from = records;
  for (int64_t k = records - 1; k >= 0; --k) {
    JamIndexRecord r;
    if (!ReadIndexRecord(k, r)) break;
    if (r.hdrOffset == JamDeleted) continue;
    bool unfinished = static_cast<int64_t>(r.hdrOffset) + JamMsgHeaderSize > headerSize ||
                      r.hdrOffset < static_cast<uint32_t>(JamBaseHeaderSize);
    if (!unfinished) {
      uint8_t raw[JamMsgHeaderSize];
      headerFile->ResetStatus();
      headerFile->Seek(static_cast<int32_t>(r.hdrOffset));
      headerFile->Read(raw, JamMsgHeaderSize);
      if (headerFile->Status != StreamOk) break;
      JamMsgHeader h;
      h.DecodeFrom(raw);
      unfinished = h.txtOffset < 0 || static_cast<int64_t>(h.txtOffset) + std::max(h.txtLen, 0) > textSize;
    }
    if (!unfinished) break;
    from = k;
  }
  headerFile->ResetStatus();
  indexFile->ResetStatus();
  // Deleted records right before the unfinished ones stay as they are.
  return from;
}

int32_t JamBase::CompleteDeletedUnderLive(std::vector<uint8_t>& index, bool write) {
  const int64_t headerSize = headerFile->GetSize();
  headerFile->ResetStatus();
  std::vector<std::pair<int64_t, std::size_t>> live;  // header offset, record
  for (std::size_t at = 0; at + JamIndexRecordSize <= index.size(); at += JamIndexRecordSize) {
    const uint32_t h = GetU32(index.data() + at + 4);
    if (h != JamDeleted && static_cast<int64_t>(h) + JamMsgHeaderSize <= headerSize)
      live.emplace_back(static_cast<int64_t>(h), at / JamIndexRecordSize);
  }
  std::sort(live.begin(), live.end());
  std::vector<std::size_t> deleted;
  std::vector<uint8_t> span;
  for (std::size_t i = 0; i < live.size();) {
    const int64_t start = live[i].first;
    std::size_t j = i + 1;
    while (j < live.size() && live[j].first <= live[j - 1].first + JamMsgHeaderSize + kSpanGap &&
           live[j].first + JamMsgHeaderSize - start <= kSpanLimit)
      ++j;
    const int64_t length = live[j - 1].first + JamMsgHeaderSize - start;
    span.assign(static_cast<std::size_t>(length), 0);
    headerFile->ResetStatus();
    headerFile->Seek(static_cast<int32_t>(start));
    ReadBlock(*headerFile, span.data(), span.size());
    if (headerFile->Status == StreamOk) {
      for (std::size_t k = i; k < j; ++k) {
        const uint32_t attribute = GetU32(span.data() + (live[k].first - start) + JamMsgAttributeOffset);
        if ((attribute & JamAttrDeleted) != 0) deleted.push_back(live[k].second);
      }
    }
    i = j;
  }
  headerFile->ResetStatus();
  const auto found = static_cast<int32_t>(deleted.size());
  if (!write || deleted.empty()) return found;
  std::sort(deleted.begin(), deleted.end());
  uint8_t raw[JamIndexRecordSize];
  const JamIndexRecord gone{JamDeleted, JamDeleted};
  gone.EncodeTo(raw);
  int32_t done = 0;
  for (const std::size_t k : deleted) {
    indexFile->ResetStatus();
    indexFile->Seek(static_cast<int32_t>(k * JamIndexRecordSize));
    indexFile->Write(raw, JamIndexRecordSize);
    indexFile->Flush();
    if (indexFile->Status != StreamOk) break;
    std::copy(raw, raw + JamIndexRecordSize, index.begin() + static_cast<std::ptrdiff_t>(k * JamIndexRecordSize));
    ++done;
  }
  indexFile->ResetStatus();
  if (done > 0) {
    indexFile->Sync();
    indexFile->ResetStatus();
    baseHeader.modCounter = static_cast<int32_t>(static_cast<uint32_t>(baseHeader.modCounter) + 1u);
    repairs.push_back("repaired: " + std::to_string(done) +
                      " deletion(s) cut short completed (deleted header, index record still live)");
  }
  return found;
}

bool JamBase::RepairOnOpen() {
  indexFile->ResetStatus();
  const int32_t indexSize = indexFile->GetSize();
  const int64_t headerSize = headerFile->GetSize();
  const int64_t textSize = textFile->GetSize();
  FlushAll();
  if (indexSize < 0 || headerSize < 0 || textSize < 0) return true;
  const bool torn = indexSize % JamIndexRecordSize != 0;
  const bool deep = static_cast<bool>(GetDeletedOriginalTest());
  const int64_t unfinished = UnfinishedTail(IndexRecords(), headerSize, textSize);
  if (!torn && !deep && unfinished == IndexRecords()) return true;
  if (!LockBase()) {
    // A writer that keeps the lock: what it writes is left to it.
    status = 0;
    if (unfinished != IndexRecords()) {
      beingWritten = true;
      unfinishedFrom_ = unfinished;
      repairs.push_back("a message that another program is writing is left for the next run, and nothing is "
                        "deleted from the base in this run");
    }
    return true;
  }
  UnlockBase(RepairLocked());
  return true;
}

bool JamBase::RepairLocked() {
  FlushAll();
  CountIndexRecords();
  const int64_t records = IndexRecords();
  const int32_t indexSize = indexFile->GetSize();
  const int64_t headerSize = headerFile->GetSize();
  const int64_t textSize = textFile->GetSize();
  FlushAll();
  const int64_t from = UnfinishedTail(records, headerSize, textSize);
  std::string what;
  // The stores cut short: completed as a deletion, the bit first where
  // the fixed header is there, then the index record.
  int32_t completed = 0;
  for (int64_t k = from; k < records; ++k) {
    JamIndexRecord r;
    if (!ReadIndexRecord(k, r) || r.hdrOffset == JamDeleted) continue;
    const int64_t at = static_cast<int64_t>(r.hdrOffset) + JamMsgAttributeOffset;
    if (r.hdrOffset >= static_cast<uint32_t>(JamBaseHeaderSize) &&
        static_cast<int64_t>(r.hdrOffset) + JamMsgHeaderSize <= headerSize) {
      uint8_t raw[4];
      headerFile->ResetStatus();
      headerFile->Seek(static_cast<int32_t>(at));
      headerFile->Read(raw, sizeof raw);
      PutU32(raw, GetU32(raw) | JamAttrDeleted);
      headerFile->Seek(static_cast<int32_t>(at));
      headerFile->Write(raw, sizeof raw);
      headerFile->Flush();
      headerFile->Sync();
      if (headerFile->Status != StreamOk) {
        headerFile->ResetStatus();
        break;
      }
    }
    uint8_t raw[JamIndexRecordSize];
    const JamIndexRecord gone{JamDeleted, JamDeleted};
    gone.EncodeTo(raw);
    indexFile->ResetStatus();
    indexFile->Seek(static_cast<int32_t>(k * JamIndexRecordSize));
    indexFile->Write(raw, JamIndexRecordSize);
    indexFile->Flush();
    if (indexFile->Status != StreamOk) {
      indexFile->ResetStatus();
      break;
    }
    ++completed;
  }
  if (completed > 0) {
    baseHeader.modCounter = static_cast<int32_t>(static_cast<uint32_t>(baseHeader.modCounter) + 1u);
    what += std::to_string(completed) + " message(s) whose store was cut short (header or text not there) deleted";
  }
  if (indexSize % JamIndexRecordSize != 0) {
    indexFile->ResetStatus();
    indexFile->Seek(static_cast<int32_t>(records * JamIndexRecordSize));
    indexFile->Truncate();
    indexFile->Flush();
    if (!what.empty()) what += ", ";
    what += "a torn index record cut";
  }
  indexFile->Sync();
  indexFile->ResetStatus();
  if (!what.empty()) repairs.push_back("repaired: " + what);
  // The live records counted again, deleted headers under live records
  // completed (LiveRecords); the base header follows when the lock goes.
  liveStamp = FileStamp();
  const std::size_t before = repairs.size();
  const int32_t live = LiveRecords();
  const bool changed = completed > 0 || indexSize % JamIndexRecordSize != 0 || repairs.size() != before ||
                       live != baseHeader.activeMsgs;
  NoteLiveChange(live);
  return changed;
}
