// JamBase: the deletion of a batch of messages in one pass. The files end up
// as after KillMsg on each message in turn: every deleted record is marked
// in place first (a crash then leaves marks, which every reader passes
// over), the index is flushed when the run flushes at all, and then the
// index is compacted once, from the first deleted record on.
#include <cstring>
#include <vector>

#include "msgbase/jam/jam_base.h"

void JamBase::KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted) {
  deleted.clear();
  if (indexFile == nullptr || numbers.empty()) return;
  const int32_t was = current;
  if (text != nullptr) CloseMsg();
  FlushAll();
  const int32_t size = indexFile->GetSize();
  if (size < 0) return;
  const int64_t records = size / JamIndexRecordSize;
  const FileStamp stamp = indexFile->GetStamp();
  const bool fromKept = stamp.valid && stamp == keptIndexStamp &&
                        keptIndex.size() == static_cast<std::size_t>(records * JamIndexRecordSize);
  keptIndexStamp = FileStamp();

  int64_t first = -1;
  uint8_t raw[JamIndexRecordSize];
  const JamIndexRecord mark{JamDeleted, JamDeleted};
  uint8_t marked[JamIndexRecordSize];
  mark.EncodeTo(marked);
  for (const int32_t number : numbers) {
    const int64_t k = static_cast<int64_t>(number) - baseHeader.baseMsgNum;
    if (k < 0 || k >= records || k >= baseHeader.activeMsgs) continue;
    const auto offset = static_cast<int32_t>(k * JamIndexRecordSize);
    indexFile->Seek(offset);
    indexFile->Read(raw, JamIndexRecordSize);
    if (indexFile->Status != StreamOk) break;
    JamIndexRecord record;
    record.DecodeFrom(raw);
    if (record.hdrOffset == JamDeleted) continue;
    indexFile->Seek(offset);
    indexFile->Write(marked, JamIndexRecordSize);
    if (indexFile->Status != StreamOk) break;
    if (fromKept) std::memcpy(keptIndex.data() + offset, marked, JamIndexRecordSize);
    if (first < 0) first = offset;
    deleted.push_back(number);
  }
  indexFile->Flush();
  const bool marksWritten = indexFile->Status == StreamOk && indexFile->Sync();
  if (marksWritten && fromKept) keptIndexStamp = indexFile->GetStamp();
  if (deleted.empty() || !marksWritten) {
    deleted.clear();
    current = was;
    return;
  }
  const int32_t before = baseHeader.activeMsgs;
  baseHeader.activeMsgs -= static_cast<int32_t>(deleted.size());
  // Everything before a clean index's first deleted record is live already.
  if (!CompactIndex(indexClean ? first : 0)) baseHeader.activeMsgs = before;  // the marks stay
  newMsgPending = false;
  indexOffset = -1;
  current = NumberAfterKills(was, deleted);
}
