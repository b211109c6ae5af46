// SquishBase: the deletion of a batch of messages in one pass. The changes
// are those of KillMsg on each message in turn (the same bytes in every
// file), worked out in memory first: the index is read once and written once
// from the first deleted record on, and every frame header that the chain
// changes touch is written once, with its last value.
//
// Order on disk (support/platform/commit_order.h): first the index, flushed
// (WriteBarrier) before anything else is written, then the frame headers,
// then the base header, flushed by the batch's round of deletions. A crash
// in between leaves an index that no longer names the deleted messages
// while their frames still lie in the message chain and the base header
// still counts them, never an index record that points at a free frame;
// the repair on open frees such frames (the deletion completed).
#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "support/platform/commit_order.h"

namespace {
constexpr int32_t kIndexBlockRecords = 0xFFFF / SquishIndexRecordSize;
// The frame headers of a batch are read in runs of the data file of at most
// this many bytes, one read each, rather than one read per frame.
constexpr int32_t kFrameSpanBytes = 0xFFFF;
}  // namespace

void SquishBase::PrefetchFrameHeaders(const std::vector<int32_t>& offsets,
                                      std::map<int32_t, SquishFrameHeader>& headers) {
  std::vector<uint8_t> span;
  for (std::size_t i = 0; i < offsets.size();) {
    const int32_t start = offsets[i];
    std::size_t j = i + 1;
    while (j < offsets.size() && static_cast<int64_t>(offsets[j]) + SquishFrameHeaderSize - start <= kFrameSpanBytes)
      ++j;
    const int32_t length = offsets[j - 1] + SquishFrameHeaderSize - start;
    span.assign(static_cast<std::size_t>(length), 0);
    dataFile->ResetStatus();
    dataFile->Seek(start);
    if (dataFile->Status == StreamOk) dataFile->Read(span.data(), static_cast<uint16_t>(length));
    // A run that the file does not hold whole is left to the reads of
    // single frame headers.
    if (dataFile->Status == StreamOk) {
      for (std::size_t k = i; k < j; ++k) {
        SquishFrameHeader h;
        h.DecodeFrom(span.data() + (offsets[k] - start));
        headers[offsets[k]] = h;
      }
    }
    dataFile->ResetStatus();
    i = j;
  }
}

bool SquishBase::ReadWholeIndex(int32_t count, std::vector<uint8_t>& index) {
  const auto bytes = static_cast<std::size_t>(count) * SquishIndexRecordSize;
  indexFile->ResetStatus();
  const FileStamp now = indexFile->GetStamp();
  if (now.valid && now == keptIndexStamp_ && keptIndex_.size() == bytes) {
    index = keptIndex_;
    return true;
  }
  index.assign(bytes, 0);
  indexFile->Seek(0);
  for (std::size_t at = 0; at < bytes && indexFile->Status == StreamOk;) {
    const std::size_t n = std::min<std::size_t>(kIndexBlockRecords * SquishIndexRecordSize, bytes - at);
    indexFile->Read(index.data() + at, static_cast<uint16_t>(n));
    at += n;
  }
  return indexFile->Status == StreamOk;
}

void SquishBase::FindRepeatedRecords(const std::vector<uint8_t>& index) {
  const std::size_t count = index.size() / SquishIndexRecordSize;
  repeated_.assign(count, false);
  std::unordered_set<int32_t> seen;
  seen.reserve(count);
  bool any = false;
  for (std::size_t k = 0; k < count; ++k) {
    SquishIndexRecord record;
    record.DecodeFrom(index.data() + k * SquishIndexRecordSize);
    if (record.frameOffset != 0 && !seen.insert(record.frameOffset).second) repeated_[k] = any = true;
  }
  if (!any) repeated_.clear();
}

void SquishBase::KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted) {
  deleted.clear();
  lastStored_ = StoredFrame();
  if (!open || numbers.empty()) return;
  if (!damage.empty()) {
    status = SquishStatusDamaged;
    return;
  }
  const int32_t was = current;
  // Under the base lock, with the state read again: when the index holds
  // another number of records than the batch was collected from, another
  // program changed it meanwhile, and each message is found again and
  // deleted on its own.
  const int32_t expected = indexCount_;
  if (!LockBase()) return;
  if (indexCount_ != expected) {
    UnlockBase();
    MessageBase::KillMsgs(numbers, deleted);
    return;
  }
  if (text != nullptr) CloseMsg();
  msgRead_ = false;
  ioFailed_ = false;

  const int32_t count = IndexRecordCount();
  std::vector<uint8_t> index;
  status = SquishStatusIndexAccess;
  if (!ReadWholeIndex(count, index)) {
    ioFailed_ = true;
    current = was;
    UnlockBase();
    return;
  }
  dataFile->ResetStatus();
  const int32_t dataSize = dataFile->GetSizeSeen();
  const SquishBaseHeader savedHeader = baseHeader;

  // Every frame header read or changed from here on lives in `frames`.
  std::map<int32_t, SquishFrameHeader> frames;
  // The frame headers of the batch as the file holds them now, under the
  // lock: read together instead of one by one.
  std::map<int32_t, SquishFrameHeader> prefetched;
  {
    std::vector<int32_t> offsets;
    for (const int32_t number : numbers) {
      const int32_t pos = number - 1;
      if (pos < 0 || pos >= count) continue;
      SquishIndexRecord record;
      record.DecodeFrom(index.data() + static_cast<std::size_t>(pos) * SquishIndexRecordSize);
      if (record.frameOffset >= SquishBaseHeaderSize && record.frameOffset <= dataSize - SquishFrameHeaderSize)
        offsets.push_back(record.frameOffset);
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    PrefetchFrameHeaders(offsets, prefetched);
  }
  frameCache_ = &frames;
  prefetched_ = &prefetched;
  std::vector<bool> gone(static_cast<std::size_t>(count), false);
  for (const int32_t number : numbers) {
    const int32_t pos = number - 1;
    if (pos < 0 || pos >= count || gone[static_cast<std::size_t>(pos)]) continue;
    if (static_cast<std::size_t>(pos) < repeated_.size() && repeated_[static_cast<std::size_t>(pos)]) continue;
    SquishIndexRecord record;
    record.DecodeFrom(index.data() + static_cast<std::size_t>(pos) * SquishIndexRecordSize);
    // What OpenMsg asks of a message before KillMsg may delete it.
    SquishFrameHeader h;
    const int32_t offset = record.frameOffset;
    if (!ReadFrameHeader(offset, h) || h.signature != SquishFrameSignature || !MessageFitsFile(offset, h, dataSize) ||
        h.frameType != SquishFrameMsg || h.controlLength + 1 > SquishControlReadLimit)
      continue;
    UnlinkFrame(h, MessageChain);
    if (ioFailed_) break;
    gone[static_cast<std::size_t>(pos)] = true;
    FreeMessageFrame(offset, h);
    deleted.push_back(number);
  }
  frameCache_ = nullptr;
  prefetched_ = nullptr;
  if (ioFailed_ || deleted.empty()) {
    baseHeader = savedHeader;
    deleted.clear();
    current = was;
    UnlockBase();
    return;
  }

  // The index: the records that stay, in their order, from the first gap on.
  std::vector<uint8_t> kept;
  kept.reserve(index.size());
  int32_t first = -1;
  for (int32_t k = 0; k < count; ++k) {
    if (gone[static_cast<std::size_t>(k)]) {
      if (first < 0) first = k;
      continue;
    }
    const auto at = index.begin() + static_cast<std::ptrdiff_t>(k) * SquishIndexRecordSize;
    kept.insert(kept.end(), at, at + SquishIndexRecordSize);
  }
  const int32_t left = static_cast<int32_t>(kept.size() / SquishIndexRecordSize);
  status = SquishStatusIndexAccess;
  indexFile->ResetStatus();
  for (int32_t k = first; k < left && indexFile->Status == StreamOk;) {
    const int32_t n = std::min(kIndexBlockRecords, left - k);
    indexFile->Seek(k * SquishIndexRecordSize);
    indexFile->Write(kept.data() + static_cast<std::size_t>(k) * SquishIndexRecordSize,
                     static_cast<uint16_t>(n * SquishIndexRecordSize));
    k += n;
  }
  if (indexFile->Status != StreamOk || !TruncateIndex(left) || !WriteBarrier({indexFile})) {
    // The index holds the deleted messages in part: put it back as it was.
    ioFailed_ = true;
    indexFile->ResetStatus();
    indexFile->Seek(0);
    for (std::size_t at = 0; at < index.size();) {
      const std::size_t n = std::min<std::size_t>(kIndexBlockRecords * SquishIndexRecordSize, index.size() - at);
      indexFile->Write(index.data() + at, static_cast<uint16_t>(n));
      at += n;
    }
    indexFile->Flush();
    indexCount_ = IndexRecordCount();
    baseHeader = savedHeader;
    deleted.clear();
    current = was;
    keptIndexStamp_ = FileStamp();
    UnlockBase();
    return;
  }
  indexFile->ResetStatus();
  // Taking records out of an index without repeats leaves none.
  if (!repeated_.empty()) FindRepeatedRecords(kept);
  keptIndex_ = std::move(kept);
  keptIndexStamp_ = indexFile->GetStamp();

  // Then the chains, each changed frame header once: first the messages
  // that stay (the message chain passes the deleted frames by), then the
  // deleted frames, the last one first (each is free before the free chain
  // leads to it), then the base header.
  std::vector<int32_t> freed;
  for (const auto& [offset, header] : frames) {
    if (header.frameType == SquishFrameFree) {
      freed.push_back(offset);
      continue;
    }
    WriteFrameHeader(offset, header);
  }
  for (auto it = freed.rbegin(); it != freed.rend(); ++it) WriteFrameHeader(*it, frames[*it]);
  WriteBaseHeader();
  UnlockBase();
  current = NumberAfterKills(was, deleted);
}
