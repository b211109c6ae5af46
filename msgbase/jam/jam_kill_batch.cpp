// JamBase: the deletion of a batch of messages in one pass. The files end up
// as after KillMsg on each message in turn (the deleted bit in each header,
// the deleted mark on each index record, the counts), in the same order:
// every header first, then every index record, so that a stop in between
// leaves messages whose header says they are deleted, which every reader
// takes as deleted whatever the index says.
#include <vector>

#include "msgbase/jam/jam_base.h"
#include "support/coding.h"

void JamBase::KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted) {
  deleted.clear();
  if (indexFile == nullptr || numbers.empty()) return;
  if (text != nullptr) CloseMsg();
  FlushAll();
  newMsgPending = false;
  indexOffset = -1;
  headerFile->ResetStatus();
  const int32_t headerSize = headerFile->GetSize();
  if (headerSize < 0) return;

  // The headers, each as OpenMsg finds it and KillMsg marks it.
  std::vector<int64_t> records;
  for (const int32_t number : numbers) {
    const int64_t k = static_cast<int64_t>(number) - baseHeader.baseMsgNum;
    JamIndexRecord onDisk;
    if (k < 0 || !ReadIndexRecord(k, onDisk) || onDisk.hdrOffset == JamDeleted) continue;
    const int64_t hdrOffset = onDisk.hdrOffset;
    if (hdrOffset < JamBaseHeaderSize || hdrOffset + JamMsgHeaderSize > headerSize) continue;
    const auto at = static_cast<int32_t>(hdrOffset + JamMsgAttributeOffset);
    uint8_t raw[4];
    headerFile->Seek(at);
    headerFile->Read(raw, sizeof raw);
    if (headerFile->Status != StreamOk) break;
    const uint32_t attribute = GetU32(raw);
    if ((attribute & JamAttrDeleted) != 0) continue;  // deleted already: OpenMsg refuses it
    PutU32(raw, attribute | JamAttrDeleted);
    headerFile->Seek(at);
    headerFile->Write(raw, sizeof raw);
    if (headerFile->Status != StreamOk) break;
    records.push_back(k);
    deleted.push_back(number);
  }
  headerFile->Flush();
  if (headerFile->Status != StreamOk) {
    // What the file still holds is unknown: no index record is touched.
    ReopenIfFailed(headerFile, JamHeaderExt);
    deleted.clear();
    return;
  }

  // Then the index records.
  const JamIndexRecord mark{JamDeleted, JamDeleted};
  uint8_t raw[JamIndexRecordSize];
  mark.EncodeTo(raw);
  indexFile->ResetStatus();
  for (const int64_t k : records) {
    indexFile->Seek(static_cast<int32_t>(k * JamIndexRecordSize));
    indexFile->Write(raw, JamIndexRecordSize);
  }
  indexFile->Flush();
  if (indexFile->Status != StreamOk) {
    deleted.clear();
    return;
  }
  for (std::size_t i = 0; i < deleted.size(); ++i) {
    if (baseHeader.activeMsgs > 0) baseHeader.activeMsgs -= 1;
    // A counter of changes: it wraps around.
    baseHeader.modCounter = static_cast<int32_t>(static_cast<uint32_t>(baseHeader.modCounter) + 1u);
  }
}
