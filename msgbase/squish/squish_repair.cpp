// SquishBase: the repair on open. A crash or kill of any program that
// writes the base (ours or a tosser's) can leave index, chains and base
// header out of step:
//   - a store cut short: its frame in the file (linked or not, counted by
//     the header or not), its index record missing or torn;
//   - a deletion cut short: the index rewritten in place in part (a record
//     twice, the last one written half, the old size), or rewritten whole
//     while the frames are not yet relinked and the header is the old one;
//   - a torn tail: a frame header or frame cut by the end of the file.
// Every open takes a quick look (FilesAgree). When the files disagree the
// base is rebuilt under the base lock from the frames themselves, which
// lie one after another from the end of the base header: every whole
// message frame that an index record names stays a message, in index
// order; a whole message frame that no record names stays too (appended,
// in file order), unless the journal of an interrupted batch names it as
// an original being deleted (GetDeletedOriginalTest), and is then freed;
// a frame that is not whole is freed; records that repeat a frame, are
// torn, blank or name no message frame go; bytes after the last frame
// that hold no frame are cut. The free chain takes every other frame in
// file order. What cannot be rebuilt safely (a frame signature missing
// before frames that the index still names) is left untouched and the
// open fails with SquishStatusDamaged.
//
// A message that another program is storing right now (the husky library
// takes no lock between counting a new message in the header and writing
// its index record) shows as blank records at the end of the index that
// the header counts. For a few minutes after the last change of the files
// that is taken for a writer at work: nothing is repaired, the blank
// records do not exist for navigation, and beingWritten tells app/ not to
// delete from the base in this run. Older blank records are a writer's
// crash and are repaired like the rest.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgbase/squish/squish_base.h"
#include "support/coding.h"
#include "support/platform/base_lock.h"
#include "support/platform/platform.h"
#include "support/text_z.h"

namespace {

// How long after the last change of its files a blank record is taken for
// a message that another program is still writing.
constexpr int64_t kWriterSeconds = 600;

constexpr int32_t kIndexBlock = 0xFFFF / SquishIndexRecordSize * SquishIndexRecordSize;

int32_t RecordOffset(const std::vector<uint8_t>& index, std::size_t k) {
  return GetI32(index.data() + k * SquishIndexRecordSize);
}

std::string Count(std::size_t n, const char* what) { return std::to_string(n) + " " + what; }

}  // namespace

int32_t SquishBase::BlankTail(const std::vector<uint8_t>& index) const {
  const auto n = static_cast<int32_t>(index.size() / SquishIndexRecordSize);
  int32_t k = n;
  while (k > 0 && RecordOffset(index, static_cast<std::size_t>(k - 1)) == 0) --k;
  return n - k;
}

bool SquishBase::WriterAtWork(const std::vector<uint8_t>& index) {
  const int32_t blank = BlankTail(index);
  const auto n = static_cast<int32_t>(index.size() / SquishIndexRecordSize);
  if (blank == 0 || baseHeader.msgCount <= n - blank) return false;
  const FileStamp data = GetFileStamp(basePath + "SQD");
  const FileStamp idx = GetFileStamp(basePath + "SQI");
  const int64_t last = std::max(data.valid ? data.seconds : 0, idx.valid ? idx.seconds : 0);
  return FileClockSeconds() - last < kWriterSeconds;
}

void SquishBase::LeaveForWriter(const std::vector<uint8_t>& index) {
  writerFrom_ = indexCount_ - BlankTail(index);
  beingWritten = true;
  repairs.push_back("a message that another program is writing is left for the next run, and nothing is "
                    "deleted from the base in this run");
}

bool SquishBase::FilesAgree(const std::vector<uint8_t>& index, int32_t dataSize) {
  const auto n = static_cast<int32_t>(index.size() / SquishIndexRecordSize);
  if (indexFile->GetSize() % SquishIndexRecordSize != 0) return false;
  if (baseHeader.msgCount != n || !repeated_.empty()) return false;
  if (baseHeader.endOffset < SquishBaseHeaderSize) return false;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t o = RecordOffset(index, static_cast<std::size_t>(k));
    if (o < SquishBaseHeaderSize || o > dataSize - SquishFrameHeaderSize) return false;
  }
  SquishFrameHeader h;
  const auto frameIs = [&](int32_t o, uint16_t type) {
    return ReadFrameHeader(o, h) && h.signature == SquishFrameSignature && h.frameType == type;
  };
  if (n == 0) {
    if (baseHeader.firstFrame != 0 || baseHeader.lastFrame != 0) return false;
  } else {
    if (RecordOffset(index, 0) != baseHeader.firstFrame ||
        RecordOffset(index, static_cast<std::size_t>(n - 1)) != baseHeader.lastFrame)
      return false;
    if (!frameIs(baseHeader.firstFrame, SquishFrameMsg) || h.prevFrame != 0) return false;
    if (!frameIs(baseHeader.lastFrame, SquishFrameMsg) || h.nextFrame != 0 ||
        !MessageFitsFile(baseHeader.lastFrame, h, dataSize))
      return false;
  }
  if ((baseHeader.firstFree == 0) != (baseHeader.lastFree == 0)) return false;
  if (baseHeader.firstFree != 0) {
    if (!frameIs(baseHeader.firstFree, SquishFrameFree) || h.prevFrame != 0) return false;
    if (!frameIs(baseHeader.lastFree, SquishFrameFree) || h.nextFrame != 0) return false;
  }
  // After a crash (app/ finishes the journal of a batch): every record must
  // name a message frame, as a rewrite of the index torn inside a record
  // leaves one that names none while the counts still agree.
  if (GetDeletedOriginalTest()) {
    std::vector<int32_t> offsets;
    for (int32_t k = 0; k < n; ++k) offsets.push_back(RecordOffset(index, static_cast<std::size_t>(k)));
    std::sort(offsets.begin(), offsets.end());
    std::map<int32_t, SquishFrameHeader> headers;
    PrefetchFrameHeaders(offsets, headers);
    for (const int32_t o : offsets) {
      const auto known = headers.find(o);
      if (known == headers.end()) {
        if (!ReadFrameHeader(o, h)) return false;
      } else {
        h = known->second;
      }
      if (h.signature != SquishFrameSignature || h.frameType != SquishFrameMsg) return false;
    }
  }
  // A frame after the end the header gives: a store that did not get as far
  // as the header.
  if (dataSize - SquishFrameHeaderSize >= baseHeader.endOffset && ReadFrameHeader(baseHeader.endOffset, h) &&
      h.signature == SquishFrameSignature)
    return false;
  dataFile->ResetStatus();
  return true;
}

bool SquishBase::RepairOnOpen() {
  std::vector<uint8_t> index;
  if (!ReadWholeIndex(indexCount_, index)) {
    // Read again message by message, as before.
    indexFile->ResetStatus();
    return true;
  }
  FindRepeatedRecords(index);
  if (WriterAtWork(index)) {
    LeaveForWriter(index);
    return true;
  }
  dataFile->ResetStatus();
  if (FilesAgree(index, dataFile->GetSize())) return true;
  dataFile->ResetStatus();
  indexFile->ResetStatus();
  if (!LockBase()) {
    // Left for a run that gets the lock; read as it stands meanwhile.
    status = 0;
    return true;
  }
  ioFailed_ = false;
  const bool repaired = RepairLocked();
  UnlockBase();
  return repaired;
}

bool SquishBase::LeaveDamaged(const std::string& why) {
  damage = "index and frames disagree (" + why + "); the base is left as it is: nothing is stored in it or "
           "deleted from it";
  status = 0;
  dataFile->ResetStatus();
  return true;
}

bool SquishBase::RepairLocked() {
  // Everything again, under the lock.
  indexCount_ = IndexRecordCount();
  const int32_t torn = std::max<int32_t>(0, indexFile->GetSize()) % SquishIndexRecordSize;
  indexFile->ResetStatus();
  std::vector<uint8_t> index;
  keptIndexStamp_ = FileStamp();
  if (!ReadWholeIndex(indexCount_, index)) {
    status = SquishStatusIndexAccess;
    return false;
  }
  FindRepeatedRecords(index);
  if (WriterAtWork(index)) {
    LeaveForWriter(index);
    return true;
  }
  dataFile->ResetStatus();
  const int32_t dataSize = dataFile->GetSize();
  if (FilesAgree(index, dataSize)) return true;
  dataFile->ResetStatus();

  // The frames as they lie in the file.
  struct Frame {
    int32_t offset;
    SquishFrameHeader h;
    bool fits;      // a message frame that OpenMsg reads: its message lies in the file
    bool complete;  // and it was written to its end: the zero that ends its text is there
  };
  std::vector<Frame> frames;
  std::map<int32_t, std::size_t> at;
  int32_t o = SquishBaseHeaderSize;
  int32_t end = SquishBaseHeaderSize;  // where the frames end (endOffset)
  int32_t cut = -1;                    // where bytes that hold no frame begin
  bool signatureMissing = false;
  bool tornFrame = false;  // the frame at `cut` is a store cut short
  while (o <= dataSize - SquishFrameHeaderSize) {
    SquishFrameHeader h;
    if (!ReadFrameHeader(o, h) || h.signature != SquishFrameSignature || h.frameLength < 0 ||
        (h.frameType != SquishFrameMsg && h.frameType != SquishFrameFree)) {
      cut = o;
      signatureMissing = true;
      break;
    }
    const int64_t next = static_cast<int64_t>(o) + SquishFrameHeaderSize + h.frameLength;
    const bool fits = h.frameType == SquishFrameMsg && MessageFitsFile(o, h, dataSize) &&
                      h.controlLength + 1 <= SquishControlReadLimit;
    bool complete = false;
    if (fits && h.msgLength > SquishMsgHeaderSize + h.controlLength) {
      uint8_t last = 0xFF;
      dataFile->ResetStatus();
      dataFile->Seek(o + SquishFrameHeaderSize + h.msgLength - 1);
      dataFile->Read(&last, 1);
      complete = dataFile->Status == StreamOk && last == 0;
      dataFile->ResetStatus();
    }
    if (next > dataSize && !fits) {
      // Cut by the end of the file: a store that did not finish, when the
      // frame is as a store appends it (a frame just as long as its
      // message). One whose lengths disagree is damage.
      cut = o;
      tornFrame = h.frameType == SquishFrameMsg && h.frameLength == h.msgLength;
      break;
    }
    at[o] = frames.size();
    frames.push_back({o, h, fits, complete});
    end = static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX));
    o = end;
    if (next > dataSize) break;  // a whole message, its slack past the end
  }
  if (cut < 0 && o < dataSize) cut = o;  // less than a frame header left

  // Bytes after a missing frame signature are cut only when they hold no
  // frame signature at all: damage before frames that may still count is
  // not repaired.
  if (signatureMissing) {
    uint8_t sig[4];
    PutU32(sig, SquishFrameSignature);
    std::vector<uint8_t> rest(static_cast<std::size_t>(std::min<int64_t>(dataSize - cut, 1 << 20)));
    dataFile->ResetStatus();
    for (int64_t from = cut + 1; from < dataSize;) {
      const auto n = static_cast<std::size_t>(std::min<int64_t>(dataSize - from, static_cast<int64_t>(rest.size())));
      dataFile->Seek(static_cast<int32_t>(from));
      for (std::size_t done = 0; done < n;) {
        const auto piece = static_cast<uint16_t>(std::min<std::size_t>(n - done, 0xFFFF));
        dataFile->Read(rest.data() + done, piece);
        done += piece;
      }
      const auto stop = rest.begin() + static_cast<std::ptrdiff_t>(n);
      if (dataFile->Status != StreamOk || std::search(rest.begin(), stop, sig, sig + 4) != stop) {
        dataFile->ResetStatus();
        return LeaveDamaged("no frame at offset " + std::to_string(cut) + ", frames after it");
      }
      if (n <= 3 || from + static_cast<int64_t>(n) >= dataSize) break;
      // A signature across two pieces is found in the next.
      from += static_cast<int64_t>(n) - 3;
    }
    dataFile->ResetStatus();
  }

  // The messages: the whole message frames the index names, in its order,
  // each once.
  std::vector<int32_t> messages;
  std::set<int32_t> named;
  std::size_t dropped = 0;
  for (std::size_t k = 0; k < index.size() / SquishIndexRecordSize; ++k) {
    const int32_t off = RecordOffset(index, k);
    const auto f = at.find(off);
    if (f != at.end() && frames[f->second].h.frameType == SquishFrameMsg) {
      // A message frame that does not read is damage, not a step cut short.
      if (!frames[f->second].fits)
        return LeaveDamaged("the message frame at offset " + std::to_string(off) + " does not fit the file");
      if (named.insert(off).second) {
        messages.push_back(off);
        continue;
      }
    } else if (f == at.end() && off == cut && off <= dataSize - SquishFrameHeaderSize && !tornFrame) {
      // No write torn in half lacks its start: a frame that a record names
      // whose signature is not there at all, or whose lengths disagree, is
      // damage, not a store cut short.
      return LeaveDamaged("the index names offset " + std::to_string(cut) + ", where no whole frame is");
    }
    // A record that names a frame cut by the end of the file, or bytes past
    // it, belongs to a store whose frame did not reach the disk before its
    // record (no flush orders the stores between two rounds of a batch):
    // its original is still in the area it came from.
    // Twice, torn, blank, inside a frame, past the frames, or a frame
    // given up: no message.
    ++dropped;
  }
  dropped += torn != 0 ? 1 : 0;
  // The message frames no record names.
  std::size_t kept = 0;
  std::size_t freedTorn = 0;
  std::size_t freedDeleted = 0;
  std::set<int32_t> freed;
  const DeletedOriginalTest& deletedOriginal = GetDeletedOriginalTest();
  for (Frame& f : frames) {
    if (f.h.frameType != SquishFrameMsg || named.count(f.offset) != 0) continue;
    // A frame the store of a copy wrote only in part (into a frame reused
    // from the free chain, its old bytes behind it) has no zero at the end
    // of its text; its original is still where it came from.
    if (!f.fits || !f.complete) {
      ++freedTorn;
      freed.insert(f.offset);
      continue;
    }
    bool deleted = false;
    if (deletedOriginal && OpenFrameAt(f.offset)) {
      deleted = deletedOriginal(basePath + "SQD", *this);
      CloseMsg();
    }
    msgRead_ = false;
    dataFile->ResetStatus();
    if (deleted) {
      ++freedDeleted;
      freed.insert(f.offset);
    } else {
      ++kept;
      messages.push_back(f.offset);
    }
  }
  std::vector<int32_t> freeFrames;
  for (const Frame& f : frames)
    if (f.h.frameType == SquishFrameFree || freed.count(f.offset) != 0) freeFrames.push_back(f.offset);

  // The new index, from the message headers.
  std::vector<uint8_t> rebuilt(messages.size() * SquishIndexRecordSize);
  uint32_t highestId = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    uint8_t raw[SquishMsgHeaderSize];
    dataFile->ResetStatus();
    dataFile->Seek(messages[i] + SquishFrameHeaderSize);
    dataFile->Read(raw, SquishMsgHeaderSize);
    if (dataFile->Status != StreamOk) {
      status = SquishStatusFrameAccess;
      dataFile->ResetStatus();
      return false;
    }
    SquishMsgHeader m;
    m.DecodeFrom(raw);
    SquishIndexRecord r;
    r.frameOffset = messages[i];
    r.msgId = m.msgId;
    r.toHash = SquishHash(ZFieldToStr(m.toName.data(), SquishNameWidth));
    r.EncodeTo(rebuilt.data() + i * SquishIndexRecordSize);
    highestId = std::max(highestId, m.msgId);
  }

  // Index first (every message it names is whole), then the frame headers,
  // then the base header: a crash on the way leaves files that this repair
  // finds out of step again and rebuilds the same way.
  status = SquishStatusIndexAccess;
  indexFile->ResetStatus();
  indexFile->Seek(0);
  for (std::size_t done = 0; done < rebuilt.size() && indexFile->Status == StreamOk;) {
    const auto piece = std::min<std::size_t>(rebuilt.size() - done, kIndexBlock);
    indexFile->Write(rebuilt.data() + done, static_cast<uint16_t>(piece));
    done += piece;
  }
  if (indexFile->Status != StreamOk || !TruncateIndex(static_cast<int32_t>(messages.size())) || !indexFile->Sync()) {
    indexFile->ResetStatus();
    seenHeaderValid_ = false;
    return false;
  }
  const auto relink = [&](const std::vector<int32_t>& chain, uint16_t type) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      SquishFrameHeader h = frames[at[chain[i]]].h;
      const SquishFrameHeader was = h;
      h.prevFrame = i == 0 ? 0 : chain[i - 1];
      h.nextFrame = i + 1 == chain.size() ? 0 : chain[i + 1];
      h.frameType = type;
      if (h.prevFrame != was.prevFrame || h.nextFrame != was.nextFrame || h.frameType != was.frameType)
        WriteFrameHeader(chain[i], h);
    }
  };
  relink(messages, SquishFrameMsg);
  relink(freeFrames, SquishFrameFree);
  if (cut >= 0) {
    dataFile->ResetStatus();
    dataFile->Seek(cut);
    dataFile->Truncate();
  }
  baseHeader.msgCount = static_cast<int32_t>(messages.size());
  baseHeader.highMsg = baseHeader.msgCount;
  baseHeader.firstFrame = messages.empty() ? 0 : messages.front();
  baseHeader.lastFrame = messages.empty() ? 0 : messages.back();
  baseHeader.firstFree = freeFrames.empty() ? 0 : freeFrames.front();
  baseHeader.lastFree = freeFrames.empty() ? 0 : freeFrames.back();
  baseHeader.endOffset = end;
  if (baseHeader.nextMsgId <= highestId) baseHeader.nextMsgId = highestId + 1;
  // What readers take the sizes of the header and of a frame header from.
  baseHeader.headerLength = SquishBaseHeaderSize;
  baseHeader.frameHeaderLength = SquishFrameHeaderSize;
  WriteBaseHeader();
  dataFile->Sync();
  if (ioFailed_ || dataFile->Status != StreamOk) {
    dataFile->ResetStatus();
    seenHeaderValid_ = false;
    status = SquishStatusFrameAccess;
    return false;
  }
  repeated_.clear();
  indexCount_ = static_cast<int32_t>(messages.size());
  lastStored_ = StoredFrame();

  std::string what = "repaired: index, frame chains and base header rebuilt from the frames, " +
                     Count(messages.size(), "message(s)");
  if (dropped != 0) what += ", " + Count(dropped, "index record(s) that named no whole message removed");
  if (kept != 0) what += ", " + Count(kept, "whole message(s) that no index record named kept");
  if (freedDeleted != 0) what += ", " + Count(freedDeleted, "original(s) of an interrupted batch freed");
  if (freedTorn != 0) what += ", " + Count(freedTorn, "message frame(s) not written whole freed");
  if (cut >= 0) what += ", " + Count(static_cast<std::size_t>(dataSize - cut), "byte(s) of a torn frame cut");
  repairs.push_back(what);
  status = 0;
  return true;
}
