// SquishBase message storage: the two frame chains of the data file (the
// message chain in storing order and the free chain of frames given up),
// reading a message into memory, starting a new one, storing it and deleting
// it with the renumbering of the index.
//
// Offsets and lengths read from the files are trusted only after a check
// against the data file's size: a damaged base makes an operation fail, it
// never makes us loop, read past the file or allocate without bound.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "support/platform/base_lock.h"
#include "support/platform/commit_order.h"
#include "support/platform/platform.h"
#include "support/text_z.h"

namespace {

// Index records moved per stream call: as many as a 16-bit count carries.
constexpr int32_t kIndexBlockRecords = 0xFFFF / SquishIndexRecordSize;

}  // namespace

// ---- frame chains ----

int32_t& SquishBase::ChainFirst(Chain chain) {
  return chain == MessageChain ? baseHeader.firstFrame : baseHeader.firstFree;
}

int32_t& SquishBase::ChainLast(Chain chain) {
  return chain == MessageChain ? baseHeader.lastFrame : baseHeader.lastFree;
}

// A neighbour in a chain counts only when a frame header is really there:
// we never write 28 bytes over the base header or over bytes that are not
// a frame.
bool SquishBase::ReadLinkedFrame(int32_t offset, SquishFrameHeader& header) {
  if (offset < SquishBaseHeaderSize) return false;
  return ReadFrameHeader(offset, header) && header.signature == SquishFrameSignature;
}

// Writes a neighbour back changed; a store notes what it overwrites.
void SquishBase::RewriteNeighbour(int32_t offset, const SquishFrameHeader& original, const SquishFrameHeader& changed) {
  if (undo_ != nullptr) undo_->push_back({offset, original});
  WriteFrameHeader(offset, changed);
}

void SquishBase::LinkAfter(SquishFrameHeader& h, int32_t a, int32_t o) {
  SquishFrameHeader x;
  if (a != o && ReadLinkedFrame(a, x)) {
    SquishFrameHeader changed = x;
    changed.nextFrame = o;
    RewriteNeighbour(a, x, changed);
    h.prevFrame = a;
  } else {
    h.prevFrame = 0;
  }
}

void SquishBase::LinkBefore(SquishFrameHeader& h, int32_t a, int32_t o) {
  SquishFrameHeader x;
  if (a != o && ReadLinkedFrame(a, x)) {
    SquishFrameHeader changed = x;
    changed.prevFrame = o;
    RewriteNeighbour(a, x, changed);
    h.nextFrame = a;
  } else {
    h.nextFrame = 0;
  }
}

void SquishBase::FreeMessageFrame(int32_t offset, SquishFrameHeader& h) {
  h.nextFrame = 0;
  h.frameType = SquishFrameFree;
  LinkAfter(h, baseHeader.lastFree, offset);
  SetChainEnds(h, FreeChain, offset);
  WriteFrameHeader(offset, h);
  baseHeader.msgCount = baseHeader.msgCount - 1;
  // highMsg is carried, never read: whatever another program left there
  // goes down by one, wrapping.
  baseHeader.highMsg = static_cast<int32_t>(static_cast<uint32_t>(baseHeader.highMsg) - 1u);
}

void SquishBase::SetChainEnds(const SquishFrameHeader& h, Chain chain, int32_t o) {
  if (h.nextFrame == 0) ChainLast(chain) = o;
  if (h.prevFrame == 0) ChainFirst(chain) = o;
}

void SquishBase::UnlinkFrame(const SquishFrameHeader& h, Chain chain) {
  int32_t p = h.prevFrame;
  int32_t n = h.nextFrame;
  SquishFrameHeader x;
  if (ReadLinkedFrame(p, x)) {
    SquishFrameHeader changed = x;
    changed.nextFrame = n;
    RewriteNeighbour(p, x, changed);
  } else {
    ChainFirst(chain) = n;
  }
  if (ReadLinkedFrame(n, x)) {
    SquishFrameHeader changed = x;
    changed.prevFrame = p;
    RewriteNeighbour(n, x, changed);
  } else {
    ChainLast(chain) = p;
  }
}

// The message of a frame header (its header, control information and text,
// not the slack after them) lies inside the data file.
bool SquishBase::MessageFitsFile(int32_t offset, const SquishFrameHeader& h, int32_t dataSize) const {
  int64_t start = static_cast<int64_t>(offset) + SquishFrameHeaderSize;
  return offset >= SquishBaseHeaderSize && h.controlLength >= 0 && h.frameLength >= 0 &&
         h.msgLength >= static_cast<int64_t>(SquishMsgHeaderSize) + h.controlLength && start + h.msgLength <= dataSize;
}

// First fit on the free chain. The walk stops after as many steps as the
// data file can hold frames, and at the first link that leads to no sound
// free frame; the new frame is then appended instead.
int32_t SquishBase::FindFreeFrame(int32_t msgLength, SquishFrameHeader& found) {
  dataFile->ResetStatus();
  int32_t dataSize = dataFile->GetSizeSeen();
  if (dataSize < SquishBaseHeaderSize) return 0;
  int32_t steps = (dataSize - SquishBaseHeaderSize) / SquishFrameHeaderSize + 1;
  for (int32_t o = baseHeader.firstFree; o != 0 && steps > 0; --steps) {
    if (!ReadLinkedFrame(o, found) || found.frameType != SquishFrameFree) return 0;
    int64_t end = static_cast<int64_t>(o) + SquishFrameHeaderSize + std::max(0, found.frameLength);
    if (found.frameLength < 0 || end > dataSize) return 0;
    if (found.frameLength >= msgLength) return o;
    o = found.nextFrame;
  }
  return 0;
}

// Records from..count-1 move one place down, in blocks. Under the lock the
// records come from the index kept since our last deletion only when the
// file's stamp shows that nobody changed it since (size, and modification
// time to the resolution of the file system's clock), else from the file,
// read whole and kept for the next deletion.
bool SquishBase::MoveIndexDown(int32_t from, int32_t count) {
  const auto bytes = static_cast<std::size_t>(count) * SquishIndexRecordSize;
  status = SquishStatusIndexAccess;
  indexFile->ResetStatus();
  const FileStamp now = indexFile->GetStamp();
  const bool kept = now.valid && now == keptIndexStamp_ && keptIndex_.size() == bytes;
  keptIndexStamp_ = FileStamp();
  if (!kept) {
    keptIndex_.assign(bytes, 0);
    indexFile->Seek(0);
    for (std::size_t at = 0; at < bytes && indexFile->Status == StreamOk;) {
      const std::size_t n = std::min<std::size_t>(kIndexBlockRecords * SquishIndexRecordSize, bytes - at);
      indexFile->Read(keptIndex_.data() + at, static_cast<uint16_t>(n));
      at += n;
    }
    if (indexFile->Status != StreamOk) {
      ioFailed_ = true;
      return false;
    }
  }
  for (int32_t k = from; k < count;) {
    int32_t n = std::min(kIndexBlockRecords, count - k);
    indexFile->Seek((k - 1) * SquishIndexRecordSize);
    indexFile->Write(keptIndex_.data() + static_cast<std::size_t>(k) * SquishIndexRecordSize,
                     static_cast<uint16_t>(n * SquishIndexRecordSize));
    if (indexFile->Status != StreamOk) {
      ioFailed_ = true;
      return false;
    }
    k += n;
  }
  indexFile->Flush();
  if (indexFile->Status != StreamOk) {
    ioFailed_ = true;
    return false;
  }
  const auto gone = keptIndex_.begin() + static_cast<std::ptrdiff_t>(from - 1) * SquishIndexRecordSize;
  keptIndex_.erase(gone, gone + SquishIndexRecordSize);
  return true;
}

// ---- messages ----

bool SquishBase::OpenMsg() {
  if (text != nullptr) CloseMsg();
  msgRead_ = false;
  indexPos = current - 1;
  if (current < 1) {
    status = SquishStatusNoCurrent;
    return false;
  }
  if (!ReadIndexRecord(indexPos, indexRecord)) return false;
  return OpenFrameAt(indexRecord.frameOffset);
}

bool SquishBase::OpenFrameAt(int32_t offset) {
  if (text != nullptr) CloseMsg();
  msgRead_ = false;
  if (!ReadFrameHeader(offset, frameHeader)) return false;
  curFrameOffset = offset;
  if (frameHeader.signature != SquishFrameSignature) {
    status = SquishStatusBadFrame;
    return false;
  }
  dataFile->ResetStatus();
  // The message's own bytes must be in the file; the unused slack of its
  // frame may run past the end (a writer that never filled it up). The size
  // the file object knows is asked again only when the message seems not to
  // fit.
  if (!MessageFitsFile(curFrameOffset, frameHeader, dataFile->GetSizeSeen()) &&
      !MessageFitsFile(curFrameOffset, frameHeader, dataFile->GetSize())) {
    status = SquishStatusBadFrame;
    return false;
  }
  if (frameHeader.frameType != SquishFrameMsg) return false;
  if (frameHeader.controlLength + 1 > SquishControlReadLimit) return false;

  dataFile->Seek(curFrameOffset + SquishFrameHeaderSize);
  dataFile->Read(readMsgHeader_.data(), SquishMsgHeaderSize);
  msgHeader.DecodeFrom(readMsgHeader_.data());

  text = NewTextBuffer(TextSizeHint);
  std::vector<uint8_t> control(static_cast<std::size_t>(frameHeader.controlLength));
  if (!control.empty()) dataFile->Read(control.data(), static_cast<uint16_t>(control.size()));
  ControlToText(control.data(), frameHeader.controlLength, *text);
  text->CopyFrom(*dataFile, frameHeader.msgLength - SquishMsgHeaderSize - frameHeader.controlLength - 1);
  text->Seek(0);
  ResetFiles();
  isNewMsg = false;
  msgRead_ = true;
  return true;
}

bool SquishBase::CloseMsg() {
  if (text == nullptr) return false;
  text->Done();
  text = nullptr;
  return true;
}

bool SquishBase::CreateMsg() {
  msgHeader = SquishMsgHeader();
  // After the last record, also when msgCount claims more records than the
  // index holds: numbering after such a count would leave a gap of records
  // that point nowhere (and a count near 2^31 no number at all).
  current = std::min(baseHeader.msgCount, indexCount_) + 1;
  msgHeader.msgId = baseHeader.nextMsgId;
  baseHeader.nextMsgId = baseHeader.nextMsgId + 1;
  curFrameOffset = 0;
  msgHeader.attributes = SquishAttrNewMsg;
  frameHeader = SquishFrameHeader();
  frameHeader.signature = SquishFrameSignature;
  indexRecord = SquishIndexRecord();
  indexRecord.msgId = msgHeader.msgId;
  if (text != nullptr) text->Done();
  text = NewTextBuffer(TextSizeHint);
  isNewMsg = true;
  msgRead_ = false;
  return true;
}

bool SquishBase::FindCurrentAgain(bool asRead) {
  const uint32_t id = indexRecord.msgId;
  const int32_t offset = curFrameOffset;
  const int32_t wasCurrent = current;
  SquishIndexRecord record;
  int32_t k = indexPos;
  bool found = k >= 0 && k < indexCount_ && ReadIndexRecord(k, record) && record.msgId == id;
  if (!found) {
    SetMsgLoc(static_cast<int32_t>(id));
    k = current - 1;
    found = k >= 0 && ReadIndexRecord(k, record);
  }
  SquishFrameHeader fresh;
  found = found && record.frameOffset == offset && ReadFrameHeader(offset, fresh) &&
          fresh.signature == SquishFrameSignature && fresh.frameType == SquishFrameMsg;
  if (found && asRead) {
    std::array<uint8_t, SquishMsgHeaderSize> now = {};
    dataFile->Seek(offset + SquishFrameHeaderSize);
    dataFile->Read(now.data(), SquishMsgHeaderSize);
    found = dataFile->Status == StreamOk && now == readMsgHeader_ && fresh.msgLength == frameHeader.msgLength &&
            fresh.controlLength == frameHeader.controlLength;
  }
  dataFile->ResetStatus();
  if (!found) {
    current = wasCurrent;
    status = SquishStatusMsgChanged;
    conflict = ConflictChanged;
    return false;
  }
  indexPos = k;
  current = k + 1;
  indexRecord = record;
  frameHeader = fresh;
  return true;
}

bool SquishBase::WriteMsg() {
  if (!open || text == nullptr) {
    status = SquishStatusNoCurrent;
    return false;
  }
  if (!damage.empty()) {
    status = SquishStatusDamaged;
    return false;
  }
  if (!LockBase()) return false;
  bool stored = false;
  if (isNewMsg) {
    // Numbered after the last record and given the next unique id as the
    // files show them under the lock.
    current = std::min(baseHeader.msgCount, indexCount_) + 1;
    msgHeader.msgId = baseHeader.nextMsgId;
    baseHeader.nextMsgId = baseHeader.nextMsgId + 1;
    indexRecord.msgId = msgHeader.msgId;
    stored = StoreMsg();
  } else if (FindCurrentAgain(false)) {
    stored = StoreMsg();
  }
  UnlockBase(stored);
  return stored;
}

bool SquishBase::StoreMsg() {
  // A negative msgCount leaves no number for a new message.
  if (current < 1) {
    status = SquishStatusNoCurrent;
    return false;
  }
  std::vector<uint8_t> control;
  int32_t ts = 0;
  TextToControl(*this, control, ts);
  const int32_t cp = static_cast<int32_t>(control.size());
  const int32_t textLength = text->GetSize() - ts;
  const int64_t msgLength64 = static_cast<int64_t>(SquishMsgHeaderSize) + cp + textLength + 1;
  if (msgLength64 > std::numeric_limits<int32_t>::max() / 2) {
    status = SquishStatusFrameAccess;
    return false;
  }
  const int32_t msgLength = static_cast<int32_t>(msgLength64);

  // What a failed store returns to: the state in memory, and the frame
  // headers it overwrote (noted by the chain routines).
  dataFile->ResetStatus();
  const StoreState saved{baseHeader, frameHeader, indexRecord, curFrameOffset, indexCount_, DataSizeUnderLock()};
  std::vector<FrameUndo> undo;
  undo_ = &undo;
  ioFailed_ = false;

  if (current > baseHeader.msgCount) {
    baseHeader.msgCount = current;
    baseHeader.highMsg = current;
  }
  SquishFrameHeader old = frameHeader;
  frameHeader.msgLength = msgLength;
  frameHeader.frameLength = msgLength;
  if (isNewMsg) {
    frameHeader.prevFrame = baseHeader.lastFrame;
    frameHeader.nextFrame = 0;
  }

  if (old.frameLength >= msgLength) {
    // It fits where it is: same frame, same place in the message chain.
    frameHeader.frameLength = old.frameLength;
  } else {
    if (!isNewMsg) {
      // Give up the old frame: it becomes the last frame of the free chain.
      UnlinkFrame(old, MessageChain);
      undo.push_back({curFrameOffset, saved.frameHeader});
      old.nextFrame = 0;
      old.frameType = SquishFrameFree;
      LinkAfter(old, baseHeader.lastFree, curFrameOffset);
      SetChainEnds(old, FreeChain, curFrameOffset);
      WriteFrameHeader(curFrameOffset, old);
    }
    SquishFrameHeader found;
    int32_t o = FindFreeFrame(msgLength, found);
    if (o != 0) {
      curFrameOffset = o;
      frameHeader.frameLength = found.frameLength;
      undo.push_back({o, found});
      UnlinkFrame(found, FreeChain);
    } else {
      // Appended at the end of the frames, but never over bytes the file
      // holds: an end offset that falls short of the file (a damaged header)
      // would have the new frame overwrite the messages behind it.
      const int32_t at = std::max(baseHeader.endOffset, saved.dataSize);
      int64_t end = static_cast<int64_t>(at) + msgLength + SquishFrameHeaderSize;
      if (at < SquishBaseHeaderSize || end > std::numeric_limits<int32_t>::max()) {
        status = SquishStatusBadFrame;
        ioFailed_ = true;
      } else {
        curFrameOffset = at;
        baseHeader.endOffset = static_cast<int32_t>(end);
      }
    }
  }

  indexRecord.frameOffset = curFrameOffset;
  indexRecord.toHash = SquishHash(GetTo());
  frameHeader.signature = SquishFrameSignature;
  frameHeader.controlLength = cp;
  frameHeader.frameType = SquishFrameMsg;
  frameHeader.word26 = 0;
  GetOrigDest(msgHeader.origAddress, msgHeader.destAddress);
  msgHeader.word172 = 0;
  DateTimeRec written;
  GetDate(written);
  StrToZField(SquishDateText(written), msgHeader.dateText.data(), SquishDateTextWidth);
  indexPos = current - 1;

  // The frame goes to disk before anything points at it: then the links of
  // its neighbours, the index record and the base header.
  if (!ioFailed_) WriteFrame(control, ts, textLength);
  if (!ioFailed_) {
    const SquishFrameHeader onDisk = frameHeader;
    LinkBefore(frameHeader, frameHeader.nextFrame, curFrameOffset);
    // The frame before a new one is most often the one we stored last: its
    // header is known while the data file has the size that store left.
    if (isNewMsg && lastStored_.offset != 0 && lastStored_.offset == frameHeader.prevFrame &&
        lastStored_.dataSize == saved.dataSize)
      trustedFrame_ = &lastStored_;
    LinkAfter(frameHeader, frameHeader.prevFrame, curFrameOffset);
    trustedFrame_ = nullptr;
    SetChainEnds(frameHeader, MessageChain, curFrameOffset);
    // A neighbour that could not be read leaves the frame at that chain end.
    if (frameHeader.nextFrame != onDisk.nextFrame || frameHeader.prevFrame != onDisk.prevFrame)
      WriteFrameHeader(curFrameOffset, frameHeader);
  }
  if (!ioFailed_) WriteIndexRecord(indexPos, indexRecord);
  if (!ioFailed_) WriteBaseHeader();
  undo_ = nullptr;

  lastStored_ = StoredFrame();
  if (ioFailed_) {
    RollBackStore(saved, undo);
    return false;
  }
  lastStored_.offset = curFrameOffset;
  lastStored_.header = frameHeader;
  lastStored_.dataSize =
      std::max<int64_t>(saved.dataSize, static_cast<int64_t>(curFrameOffset) + SquishFrameHeaderSize + frameHeader.frameLength);
  isNewMsg = false;
  return true;
}

void SquishBase::WriteFrame(const std::vector<uint8_t>& control, int32_t bodyStart, int32_t bodyLength) {
  status = SquishStatusFrameAccess;
  uint8_t frameRaw[SquishFrameHeaderSize];
  uint8_t msgRaw[SquishMsgHeaderSize];
  const uint8_t zero = 0;
  frameHeader.EncodeTo(frameRaw);
  msgHeader.EncodeTo(msgRaw);
  dataFile->ResetStatus();
  dataFile->Seek(curFrameOffset);
  const int64_t total = static_cast<int64_t>(SquishFrameHeaderSize) + SquishMsgHeaderSize + control.size() + bodyLength + 1;
  if (bodyLength >= 0 && total <= UINT16_MAX) {
    // The whole frame in one write.
    std::vector<uint8_t> frame;
    frame.reserve(static_cast<std::size_t>(total));
    frame.insert(frame.end(), frameRaw, frameRaw + SquishFrameHeaderSize);
    frame.insert(frame.end(), msgRaw, msgRaw + SquishMsgHeaderSize);
    frame.insert(frame.end(), control.begin(), control.end());
    const std::size_t bodyAt = frame.size();
    frame.resize(static_cast<std::size_t>(total), 0);
    text->Seek(bodyStart);
    text->Read(frame.data() + bodyAt, static_cast<uint16_t>(bodyLength));
    dataFile->Write(frame.data(), static_cast<uint16_t>(frame.size()));
  } else {
    dataFile->Write(frameRaw, SquishFrameHeaderSize);
    dataFile->Write(msgRaw, SquishMsgHeaderSize);
    dataFile->Write(control.data(), static_cast<uint16_t>(control.size()));
    text->Seek(bodyStart);
    dataFile->CopyFrom(*text, bodyLength);
    dataFile->Write(&zero, 1);
  }
  dataFile->Flush();
  if (dataFile->Status != StreamOk) ioFailed_ = true;
}

// Best effort: puts back every frame header the store overwrote, the index
// and the base header. After a transient fault the files are as before the
// store; when the disk keeps failing, what did reach it refers to no frame
// that is not whole.
void SquishBase::RollBackStore(const StoreState& saved, const std::vector<FrameUndo>& undo) {
  const int32_t failStatus = status;
  // Bytes still held in the file's buffer that the disk refused would fail
  // again on every later access, so the file is opened anew first.
  dataFile->ResetStatus();
  dataFile->Flush();
  if (dataFile->Status != StreamOk) {
    dataFile->Done();
    dataFile = NewDataFile(basePath + "SQD", FileReadWrite);
    // The lock went with the old descriptor.
    WaitForLock(*dataFile);
  }
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) WriteFrameHeader(it->offset, it->header);
  const bool wasStoredBefore = !isNewMsg;
  baseHeader = saved.baseHeader;
  frameHeader = saved.frameHeader;
  indexRecord = saved.indexRecord;
  curFrameOffset = saved.frameOffset;
  // A new message's record may have reached the index in part.
  if (wasStoredBefore)
    WriteIndexRecord(indexPos, saved.indexRecord);
  else
    TruncateIndex(saved.indexCount);
  // A frame appended in part is cut away again, so that the next store
  // appends where it would have in a base that never met the fault (new
  // frames go after whatever the data file holds).
  dataFile->ResetStatus();
  if (saved.dataSize > 0 && dataFile->GetSize() > saved.dataSize) {
    dataFile->Seek(saved.dataSize);
    dataFile->Truncate();
    dataFile->Flush();
  }
  dataFile->ResetStatus();
  WriteBaseHeader();
  status = failStatus;
}

bool SquishBase::KillMsg() {
  lastStored_ = StoredFrame();
  if (!open || !msgRead_ || current != indexPos + 1) {
    status = SquishStatusNoCurrent;
    return false;
  }
  if (!damage.empty()) {
    status = SquishStatusDamaged;
    return false;
  }
  if (!LockBase()) return false;
  const bool killed = FindCurrentAgain(true) && KillLocked();
  UnlockBase();
  return killed;
}

// In the order of a batch's deletion (squish_kill_batch.cpp): the index
// first, on the disk before the chains change.
bool SquishBase::KillLocked() {
  ioFailed_ = false;
  const SquishBaseHeader savedHeader = baseHeader;
  int32_t n = IndexRecordCount();
  if (n < current || !MoveIndexDown(current, n) || !TruncateIndex(n - 1) || !WriteBarrier({indexFile})) {
    baseHeader = savedHeader;
    return false;
  }
  UnlinkFrame(frameHeader, MessageChain);
  if (static_cast<std::size_t>(current - 1) < repeated_.size())
    repeated_.erase(repeated_.begin() + (current - 1));
  // What the index holds now, for the next deletion.
  indexFile->ResetStatus();
  keptIndexStamp_ = indexFile->GetStamp();
  current = current - 1;
  msgRead_ = false;

  FreeMessageFrame(curFrameOffset, frameHeader);
  WriteBaseHeader();
  // Frame headers that did not reach the file leave a frame outside the
  // index, which the repair on open frees.
  return !ioFailed_;
}
