// SquishBase: the Squish kind of MessageBase. A base is the data file
// (path + ".SQD": base header and frames), the index file (".SQI": one record
// per message) and the last-read file (".SQL"). Message number n is index
// record n - 1: numbers run from 1 to msgCount without gaps and a deletion
// renumbers every later message; the unique id (msgId) stays with a message
// and is its position token.
//
// Other programs may change the base while it is open. Every change (store,
// delete, last-read record) is made under the base lock, the write lock on
// byte 0 of the data file that the peers take, held only for that change;
// under it the base header, the index size, the index records and the frame
// headers that the change needs are read again, and nothing read before
// the lock is written back. A destination (keepLock) keeps the lock after
// a store for a short run of the next ones (kept_lock.h): within the run
// nothing is read again, and every store still writes its frame, the links,
// the index record and the base header in that order, as one under a lock
// of its own does. Closing the base ends a run; else it writes nothing.
//
// Made with `new`, ended with Done(). The object owns its two open files and
// the text buffer of the current message. Record layouts: squish_format.h;
// reading, storing and deleting messages with the frame chains:
// squish_store.cpp.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "msgbase/squish/squish_format.h"
#include "support/byte_stream.h"
#include "support/platform/kept_lock.h"

// Status codes of the Squish base.
enum SquishStatus : int32_t {
  SquishStatusNoData = 0x3000,       // OpenMsgBase: no data file
  SquishStatusNoIndex = 0x3001,      // OpenMsgBase: no index file
  SquishStatusOpenData = 0x3002,     // OpenMsgBase: the data file did not open or holds no base header
  SquishStatusOpenIndex = 0x3003,    // OpenMsgBase: the index file did not open
  SquishStatusIndexAccess = 0x3004,  // set before every index record read or written
  // 0x3005 was WriteMsg's refusal of kludge lines too long for a frame;
  // they now stay in the text instead.
  SquishStatusNoCurrent = 0x3006,    // OpenMsg without a current message; KillMsg without a read one
  SquishStatusBadFrame = 0x3007,     // OpenMsg: no frame signature, or lengths outside the file
  SquishStatusFrameAccess = 0x3008,  // set before every frame header read or written
  SquishStatusCreateData = 0x3009,   // CreateMsgBase: the data file exists already, or it or its header was not written
  SquishStatusCreateIndex = 0x300A,  // CreateMsgBase: the index file exists already or was not created
  SquishStatusLocked = 0x300B,       // another program held the base lock for the whole wait
  SquishStatusMsgChanged = 0x300C,   // the current message is no longer in the base as it was read
  SquishStatusDamaged = 0x300D,      // OpenMsgBase: index and frames disagree beyond a safe repair
};

class SquishBase : public MessageBase {
 public:
  SquishBase() = default;

  void Done() override;
  bool OpenMsgBase(const std::string& path) override;
  bool CreateMsgBase(const std::string& path) override;
  void CloseMsgBase() override;
  bool MsgExists(int32_t number) override;
  int32_t GetMsgNum() override;
  int32_t GetMsgLoc() override;
  void SetMsgLoc(int32_t token) override;
  bool OpenMsg() override;
  bool CloseMsg() override;
  int32_t GetHighMsgNum() override;
  int32_t NumberOfMsgs() override;
  std::string GetFrom() override;
  std::string GetTo() override;
  std::string GetSubj() override;
  void SetFrom(const std::string& name) override;
  void SetTo(const std::string& name) override;
  void SetSubj(const std::string& subject) override;
  // The header's 4D addresses, corrected by the text's address kludges;
  // setting them sets the header as well as the kludges.
  void GetOrig(FidoAddress& orig) override;
  void GetDest(FidoAddress& dest) override;
  void GetOrigDest(FidoAddress& orig, FidoAddress& dest) override;
  void SetOrig(const FidoAddress& orig, bool newSerial) override;
  void SetDest(const FidoAddress& dest) override;
  void SetOrigDest(const FidoAddress& orig, const FidoAddress& dest) override;
  bool IsAttr(int32_t attr) override;
  void SetAttr(int32_t attr, bool on) override;
  // From a Squish source: the whole 32-bit attribute word, bits without a
  // generic attribute included (the new message's UMSGID bit stays set).
  void CopyFormatFields(MessageBase& source) override;
  void GetDate(DateTimeRec& dt) override;
  void GetArrivedDate(DateTimeRec& dt) override;
  void SetDate(const DateTimeRec& dt) override;
  void SetArrivedDate(const DateTimeRec& dt) override;
  bool WriteMsg() override;
  bool CreateMsg() override;
  bool KillMsg() override;
  bool RenumbersOnKill() override { return true; }
  // One pass over the index for the whole batch (squish_kill_batch.cpp).
  void KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted) override;
  // The .sql slot of a user holds a UMSGID (0: nothing read), as the
  // husky library and the readers built on it keep it: GetLastRead gives
  // the number of the message with that UMSGID, or of the highest one below
  // it when that one is gone (0 when none is; a negative value as it is
  // stored); SetLastRead stores the UMSGID of the message of that number
  // (0 and negative values as they are). Without an open base both keep
  // the value as it is.
  int32_t GetLastRead(int32_t user) override;
  void SetLastRead(int32_t user, int32_t msgNum) override;
  int32_t GetStoredLastRead(int32_t user) override;

  // The state of the open base and of its current message.
  std::string basePath;
  SquishBaseHeader baseHeader;
  DataFile* dataFile = nullptr;
  DataFile* indexFile = nullptr;
  SquishIndexRecord indexRecord;
  int32_t indexPos = 0;
  SquishFrameHeader frameHeader;
  int32_t curFrameOffset = 0;
  SquishMsgHeader msgHeader;
  bool isNewMsg = false;

 protected:
  ~SquishBase() override = default;

 private:
  // Which chain of the base header a chain routine works on.
  enum Chain { MessageChain, FreeChain };
  // A frame header as it was before a store overwrote it.
  struct FrameUndo {
    int32_t offset;
    SquishFrameHeader header;
  };
  // The state in memory that a failed store returns to.
  struct StoreState {
    SquishBaseHeader baseHeader;
    SquishFrameHeader frameHeader;
    SquishIndexRecord indexRecord;
    int32_t frameOffset;
    int32_t indexCount;
    int32_t dataSize;  // size of the data file before the store
  };

  void FormBasePath(const std::string& path);
  // Repair on open (squish_repair.cpp). FilesAgree is the quick look at
  // every open: the counts, the index records, both ends of both chains
  // and the end of the data file tell whether the files are as a finished
  // change leaves them. WriterAtWork: the header counts trailing index
  // records still blank, as a store of another program (which takes no
  // lock) leaves them between its steps. RepairLocked, under the base
  // lock, rebuilds index, chains and base header from the frames; false
  // (with status SquishStatusDamaged) when that is not safe.
  bool FilesAgree(const std::vector<uint8_t>& index, int32_t dataSize);
  int32_t BlankTail(const std::vector<uint8_t>& index) const;
  bool WriterAtWork(const std::vector<uint8_t>& index);
  // The blank records are not navigable, and nothing is deleted this run.
  void LeaveForWriter(const std::vector<uint8_t>& index);
  bool RepairOnOpen();
  bool RepairLocked();
  // The files are not rebuilt: they are read as they stand, and `damage`
  // says why.
  bool LeaveDamaged(const std::string& why);
  // Reads the message of the frame at `offset` as the current message
  // (OpenMsg after its index record).
  bool OpenFrameAt(int32_t offset);
  void FailOpen();
  // A base that another program may be making: waits until it releases
  // the base lock, under which it writes the header and makes the index,
  // and looks again with `whole` (a few times, since the maker locks a
  // moment after it made the data file). The last answer of `whole`.
  bool WaitForCreator(const std::function<bool()>& whole);
  // The base lock and the state read again under it (base header, index
  // size); false, with status set and no lock held, when it cannot be had.
  bool LockBase();
  // Releases the lock; with `mayKeep` (after a store that worked) a
  // destination keeps it instead while its run lasts.
  void UnlockBase(bool mayKeep = false);
  // Releases a lock kept or held.
  void EndRun();
  // Under the lock: the size of the data file, asked of the system unless
  // the header shows the files as our last change left them.
  int32_t DataSizeUnderLock();
  // Under the lock: the current message as the files show it now, found by
  // its index position or, when messages before it went since, by its
  // unique id, with its frame header read anew. With `asRead` its frame
  // and message header must still be what OpenMsg read. False
  // (SquishStatusMsgChanged) when it is not there as it was.
  bool FindCurrentAgain(bool asRead);
  bool StoreMsg();
  bool KillLocked();
  // The stored-message count that navigation trusts: msgCount, but never
  // more than the records the index file holds, nor the blank records of a
  // message another program is writing.
  int32_t UsableCount() const;
  // Records from here on belong to a message being written (beingWritten).
  int32_t writerFrom_ = INT32_MAX;

  // Record access (squish_base.cpp).
  bool ReadIndexRecord(int32_t k, SquishIndexRecord& record);
  bool WriteIndexRecord(int32_t k, const SquishIndexRecord& record);
  bool TruncateIndex(int32_t k);
  int32_t IndexRecordCount();
  bool ReadFrameHeader(int32_t offset, SquishFrameHeader& header);
  bool WriteFrameHeader(int32_t offset, const SquishFrameHeader& header);
  bool WriteBaseHeader();
  void ResetFiles();

  // Frame chains (squish_store.cpp).
  int32_t& ChainFirst(Chain chain);
  int32_t& ChainLast(Chain chain);
  bool ReadLinkedFrame(int32_t offset, SquishFrameHeader& header);
  void RewriteNeighbour(int32_t offset, const SquishFrameHeader& original, const SquishFrameHeader& changed);
  void LinkAfter(SquishFrameHeader& h, int32_t a, int32_t o);
  void LinkBefore(SquishFrameHeader& h, int32_t a, int32_t o);
  void SetChainEnds(const SquishFrameHeader& h, Chain chain, int32_t o);
  void UnlinkFrame(const SquishFrameHeader& h, Chain chain);
  // A message frame already out of the message chain goes to the end of
  // the free chain, and the base header counts one message less.
  void FreeMessageFrame(int32_t offset, SquishFrameHeader& h);
  bool MessageFitsFile(int32_t offset, const SquishFrameHeader& h, int32_t dataSize) const;
  int32_t FindFreeFrame(int32_t msgLength, SquishFrameHeader& found);
  bool MoveIndexDown(int32_t from, int32_t count);
  void WriteFrame(const std::vector<uint8_t>& control, int32_t bodyStart, int32_t bodyLength);
  void RollBackStore(const StoreState& saved, const std::vector<FrameUndo>& undo);
  // The whole index of `count` records: the kept copy when the file still
  // has its stamp, else read from the file.
  bool ReadWholeIndex(int32_t count, std::vector<uint8_t>& index);
  // Marks the index records that name the frame of an earlier record.
  void FindRepeatedRecords(const std::vector<uint8_t>& index);
  // The frame headers at `offsets` (ascending), read in a few large reads;
  // those of a run the file does not hold whole are left out.
  void PrefetchFrameHeaders(const std::vector<int32_t>& offsets, std::map<int32_t, SquishFrameHeader>& headers);

  // Records the index file holds, kept in step with its writes and read
  // again under every lock whose base header differs from seenHeader_.
  int32_t indexCount_ = 0;
  // The base header as the files held it when we last let go of the lock
  // (read under it, or written by our change), valid while every write of
  // that change worked. Every change another program makes to the frames or
  // the index (a message added, deleted, moved into a free frame) rewrites
  // the header: a header that reads back as these bytes under the next lock
  // says that the index holds indexCount_ records and the data file the
  // size our writes left, with no status calls to learn them again.
  std::array<uint8_t, SquishBaseHeaderSize> seenHeader_ = {};
  bool seenHeaderValid_ = false;
  // Set by LockBase: the header read back as seenHeader_.
  bool stateAsLeft_ = false;
  // The whole index as our last deletion left it, and the index file's
  // stamp right after (MoveIndexDown): the next deletion, under the lock,
  // moves the records from here instead of reading them again as long as
  // the file still has that stamp. Any other write of the index forgets it.
  std::vector<uint8_t> keptIndex_;
  FileStamp keptIndexStamp_;
  // Index records that name the same frame as an earlier record: what a
  // crash in the middle of a deletion leaves behind the records moved down
  // (the index is written before it is cut). They count as no message.
  std::vector<bool> repeated_;
  // The message header of the current message as OpenMsg read it.
  std::array<uint8_t, SquishMsgHeaderSize> readMsgHeader_ = {};
  // The current message was read by OpenMsg (and not deleted since).
  bool msgRead_ = false;
  // An access of the current store or delete failed.
  bool ioFailed_ = false;
  // While a store runs: where the chain routines note the frame headers
  // they are about to overwrite.
  std::vector<FrameUndo>* undo_ = nullptr;
  // While a batch of deletions is worked out: the frame headers read and
  // written, instead of the data file.
  std::map<int32_t, SquishFrameHeader>* frameCache_ = nullptr;
  // During a batch deletion: frame headers read ahead under the lock
  // (PrefetchFrameHeaders), consulted after frameCache_.
  const std::map<int32_t, SquishFrameHeader>* prefetched_ = nullptr;
  // The frame our last store wrote, and the data file's size after it.
  struct StoredFrame {
    int32_t offset = 0;
    SquishFrameHeader header;
    int64_t dataSize = -1;
  };
  StoredFrame lastStored_;
  // While a store links a new frame after the one stored last: that frame,
  // read from here instead of the file.
  const StoredFrame* trustedFrame_ = nullptr;
  // The lock kept across stores (keepLock).
  KeptLock kept_{[this] { EndRun(); }};
};
