// JamBase: the deletion of a batch of messages in one pass, under one hold
// of the base lock per part of the batch. The files end up as after KillMsg
// on each message in turn: the deleted bit in each header, each index record
// marked deleted, ActiveMsgs counted again from the index, and ModCounter
// one step further per deleted message (as one KillMsg after another leaves
// it; the peers only compare it with what they saw before).
//
// Under the lock the base header and the size of the index are read again,
// the batch's index records and fixed headers are read in a few long reads,
// and each message is checked as KillMsg checks it. One that the scan noted
// (NoteKillPending) goes only while its index record points at the header
// it pointed at and the fixed part of that header is what the scan read: a
// message that another program changed or deleted meanwhile stays, and is
// not among those deleted. One not noted goes while it would open.
//
// Then the writes, in an order of which every prefix leaves a base that
// opens and reads (support/platform/commit_order.h): the deleted bits first
// (a reader that meets one takes the message as deleted, whatever the index
// says), flushed; then the index records (adjacent ones in one write),
// flushed; then the base header, flushed by the batch's round of deletions. Nothing in a JAM base
// is ever reused, so no prefix lets two messages share bytes; at worst a
// message whose index record is deleted keeps a header that looks live to a
// program that walks the header file, as a stop inside KillMsg leaves it.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "support/coding.h"
#include "support/platform/commit_order.h"

namespace {

// Numbers deleted under one hold of the base lock, so that other programs
// wait well under a second for it.
constexpr std::size_t KillsPerLock = 256;
// Pieces of a file that lie at most SpanGap bytes apart are read in one,
// up to SpanLimit bytes.
constexpr int64_t SpanGap = 4096;
constexpr int64_t SpanLimit = 65536;

// Bytes of a file read in one piece from `start`, and the part of them that
// was changed ([changedFrom, changedTo), relative to start), written back in
// one piece.
struct Span {
  int64_t start = 0;
  std::vector<uint8_t> bytes;
  std::size_t changedFrom = SIZE_MAX;
  std::size_t changedTo = 0;
  bool read = false;

  void Changed(std::size_t from, std::size_t to) {
    changedFrom = std::min(changedFrom, from);
    changedTo = std::max(changedTo, to);
  }
};

// The pieces [at, at + size) for every `at` (ascending, repeats allowed)
// joined into spans.
std::vector<Span> JoinPieces(const std::vector<int64_t>& starts, int64_t size) {
  std::vector<Span> spans;
  int64_t from = -1;
  int64_t to = -1;
  auto close = [&] {
    if (from < 0) return;
    Span span;
    span.start = from;
    span.bytes.assign(static_cast<std::size_t>(to - from), 0);
    spans.push_back(std::move(span));
  };
  for (const int64_t at : starts) {
    if (from >= 0 && at <= to + SpanGap && at + size - from <= SpanLimit) {
      to = std::max(to, at + size);
      continue;
    }
    close();
    from = at;
    to = at + size;
  }
  close();
  return spans;
}

// The span that holds [at, at + size) whole, or nullptr.
Span* SpanOf(std::vector<Span>& spans, int64_t at, int64_t size) {
  auto it = std::upper_bound(spans.begin(), spans.end(), at, [](int64_t a, const Span& s) { return a < s.start; });
  if (it == spans.begin()) return nullptr;
  --it;
  if (!it->read || at + size > it->start + static_cast<int64_t>(it->bytes.size())) return nullptr;
  return &*it;
}

}  // namespace

void JamBase::NoteKillPending(int32_t number) {
  if (number == 0 || number != readNumber || indexOffset < 0) return;
  readForKill[number] = ReadForKill{indexRecord.hdrOffset, readHeader};
}

void JamBase::KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted) {
  deleted.clear();
  if (open && indexFile != nullptr && !numbers.empty()) {
    if (text != nullptr) CloseMsg();
    for (std::size_t at = 0; at < numbers.size(); at += KillsPerLock) {
      // A peer holding the lock is waited for as for any change; when it
      // keeps it, what is left of the batch stays.
      if (!LockBase()) break;
      const std::size_t before = deleted.size();
      KillPartLocked(numbers.data() + at, std::min(KillsPerLock, numbers.size() - at), deleted);
      UnlockBase(deleted.size() > before);
    }
  }
  readForKill.clear();
}

void JamBase::KillPartLocked(const int32_t* numbers, std::size_t count, std::vector<int32_t>& deleted) {
  FlushAll();
  const int64_t records = IndexRecords();
  headerFile->ResetStatus();
  textFile->ResetStatus();
  const int64_t headerSize = headerFile->GetSize();
  const int64_t textSize = textFile->GetSize();
  headerFile->ResetStatus();
  textFile->ResetStatus();

  // The index records of the batch, in a few reads.
  std::vector<int64_t> recordOf(count, -1);
  std::vector<int64_t> indexStarts;
  for (std::size_t i = 0; i < count; ++i) {
    const int64_t k = static_cast<int64_t>(numbers[i]) - baseHeader.baseMsgNum;
    if (k < 0 || k >= records || (k + 1) * JamIndexRecordSize > INT32_MAX) continue;
    recordOf[i] = k;
    indexStarts.push_back(k * JamIndexRecordSize);
  }
  std::sort(indexStarts.begin(), indexStarts.end());
  std::vector<Span> indexSpans = JoinPieces(indexStarts, JamIndexRecordSize);
  for (Span& span : indexSpans) {
    indexFile->ResetStatus();
    indexFile->Seek(static_cast<int32_t>(span.start));
    ReadBlock(*indexFile, span.bytes.data(), span.bytes.size());
    span.read = indexFile->Status == StreamOk;
  }
  indexFile->ResetStatus();

  // Their fixed headers, where the file holds them whole.
  std::vector<JamIndexRecord> record(count);
  std::vector<int64_t> headerStarts;
  for (std::size_t i = 0; i < count; ++i) {
    if (recordOf[i] < 0) continue;
    Span* span = SpanOf(indexSpans, recordOf[i] * JamIndexRecordSize, JamIndexRecordSize);
    if (span == nullptr) {
      recordOf[i] = -1;
      continue;
    }
    record[i].DecodeFrom(span->bytes.data() + (recordOf[i] * JamIndexRecordSize - span->start));
    const int64_t at = record[i].hdrOffset;
    if (record[i].hdrOffset != JamDeleted && at + JamMsgHeaderSize <= headerSize) headerStarts.push_back(at);
  }
  std::sort(headerStarts.begin(), headerStarts.end());
  std::vector<Span> headerSpans = JoinPieces(headerStarts, JamMsgHeaderSize);
  for (Span& span : headerSpans) {
    headerFile->ResetStatus();
    headerFile->Seek(static_cast<int32_t>(span.start));
    ReadBlock(*headerFile, span.bytes.data(), span.bytes.size());
    span.read = headerFile->Status == StreamOk;
  }
  headerFile->ResetStatus();

  // Which of them go, in the order of the batch: the checks see the deleted
  // bits set for earlier messages of the batch, as KillMsg in turn would.
  struct Going {
    int32_t number;
    int64_t k;
    Span* header;  // nullptr when the header lies where no bit is written
  };
  std::vector<Going> going;
  bool changed = false;
  int64_t lastK = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const int64_t k = recordOf[i];
    if (k < 0 || k <= lastK) continue;
    const JamIndexRecord& r = record[i];
    Span* span = r.hdrOffset == JamDeleted ? nullptr : SpanOf(headerSpans, r.hdrOffset, JamMsgHeaderSize);
    uint8_t* fixed = span == nullptr ? nullptr : span->bytes.data() + (r.hdrOffset - span->start);
    bool goes = false;
    const auto noted = readForKill.find(numbers[i]);
    if (noted != readForKill.end()) {
      // What KillMsg asks after OpenMsg: the same header, unchanged.
      goes = r.hdrOffset != JamDeleted && r.hdrOffset == noted->second.hdrOffset && fixed != nullptr &&
             std::memcmp(fixed, noted->second.header.data(), JamMsgHeaderSize) == 0;
      changed = changed || !goes;
    } else if (fixed != nullptr && r.hdrOffset <= static_cast<uint32_t>(INT32_MAX)) {
      // What OpenMsg asks of a message.
      JamMsgHeader h;
      h.DecodeFrom(fixed);
      goes = (h.attribute & JamAttrDeleted) == 0 && h.txtOffset >= 0 && h.txtOffset <= textSize;
    }
    if (!goes) continue;
    lastK = k;
    // A header inside the base header's place gets no bit, as in KillLocked.
    if (r.hdrOffset < static_cast<uint32_t>(JamBaseHeaderSize)) span = nullptr;
    if (span != nullptr) {
      uint8_t* attribute = fixed + JamMsgAttributeOffset;
      PutU32(attribute, GetU32(attribute) | JamAttrDeleted);
      const auto from = static_cast<std::size_t>(attribute - span->bytes.data());
      span->Changed(from, from + 4);
    }
    going.push_back({numbers[i], k, span});
  }
  if (changed) {
    status = JamStatusMsgChanged;
    conflict = ConflictChanged;
  }
  if (going.empty()) return;
  const int32_t live = LiveRecords();

  // The deleted bits, each span's changed part in one write. After a write
  // that fails, no message of that span or a later one goes.
  const Span* failedSpan = nullptr;
  for (Span& span : headerSpans) {
    if (span.changedFrom >= span.changedTo) continue;
    headerFile->ResetStatus();
    headerFile->DropBuffer();
    headerFile->Seek(static_cast<int32_t>(span.start + static_cast<int64_t>(span.changedFrom)));
    WriteBlock(*headerFile, span.bytes.data() + span.changedFrom, span.changedTo - span.changedFrom);
    headerFile->Flush();
    if (headerFile->Status != StreamOk) {
      // What the file still holds is this write alone: it is dropped.
      ReopenIfFailed(headerFile, JamHeaderExt);
      failedSpan = &span;
      break;
    }
  }
  if (failedSpan != nullptr) {
    std::erase_if(going, [&](const Going& g) { return g.header != nullptr && g.header >= failedSpan; });
  }
  // The bits are on the disk before the index forgets a message
  // (commit_order.h); when that flush fails, every message whose bit was
  // written stays as a message whose header says deleted, which the index
  // still names: the repair on open completes it.
  if (!headerSpans.empty() && failedSpan != &headerSpans.front() && !WriteBarrier({headerFile})) {
    ReopenIfFailed(headerFile, JamHeaderExt);
    return;
  }

  // The index records, each run of adjacent ones in one write. After a
  // write that fails, no message of that run or a later one goes.
  std::sort(going.begin(), going.end(), [](const Going& a, const Going& b) { return a.k < b.k; });
  std::size_t written = 0;
  std::vector<uint8_t> run;
  uint8_t raw[JamIndexRecordSize];
  const JamIndexRecord gone{JamDeleted, JamDeleted};
  gone.EncodeTo(raw);
  while (written < going.size()) {
    std::size_t end = written + 1;
    while (end < going.size() && going[end].k == going[end - 1].k + 1) ++end;
    run.clear();
    for (std::size_t i = written; i < end; ++i) run.insert(run.end(), raw, raw + JamIndexRecordSize);
    indexFile->ResetStatus();
    indexFile->DropBuffer();
    indexFile->Seek(static_cast<int32_t>(going[written].k * JamIndexRecordSize));
    WriteBlock(*indexFile, run.data(), run.size());
    indexFile->Flush();
    if (indexFile->Status != StreamOk) {
      ReopenIfFailed(indexFile, JamIndexExt);
      break;
    }
    written = end;
  }
  going.resize(written);
  if (going.empty()) return;
  // The index records before the base header counts the messages out.
  if (!WriteBarrier({indexFile})) ReopenIfFailed(indexFile, JamIndexExt);

  // Then the base header (UnlockBase): one change of the counter for each
  // message, as KillMsg in turn makes them.
  const auto n = static_cast<uint32_t>(going.size());
  baseHeader.modCounter = static_cast<int32_t>(static_cast<uint32_t>(baseHeader.modCounter) + n);
  baseHeader.activeMsgs = std::max<int32_t>(0, baseHeader.activeMsgs - static_cast<int32_t>(n));
  NoteLiveChange(live - static_cast<int32_t>(n));
  std::sort(going.begin(), going.end(), [](const Going& a, const Going& b) { return a.number < b.number; });
  const int32_t located = indexOffset >= 0 ? static_cast<int32_t>(indexOffset / JamIndexRecordSize) : -1;
  for (const Going& g : going) {
    deleted.push_back(g.number);
    if (g.k == located) {
      // The message located is gone, as after KillMsg.
      indexOffset = -1;
      readNumber = 0;
      newMsgPending = false;
    }
  }
}
