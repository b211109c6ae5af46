// JamBase: the MessageBase of a JAM message base (records in jam_format.h).
// Message n is index record n - BaseMsgNum for its whole life: a deletion
// marks the header and the index record deleted, as every JAM program does,
// and no record ever moves, so numbers stay stable and other users'
// last-read records keep naming the same messages. Reading and writing one
// message is jam_msg.cpp.
//
// Other programs may change the base while it is open. Every change (store,
// delete, last-read record) is made under the base lock, the write lock on
// byte 0 of the "JHR" file that the peers take, held only for that change;
// under it the base header, the index size (from which the next number is
// taken), the index record of the message and the live records that
// ActiveMsgs counts (peers write stale counts back) are read again, and the
// base header is written before the lock is released. A destination
// (keepLock) keeps the lock after a store for a short run of the next ones
// (kept_lock.h): within the run nothing is read again and the sizes of the
// files are those our writes left, each store still writes text, header
// and index record in that order, and the base header (ActiveMsgs and
// ModCounter of every store of the run) is written once when the run ends.
// Closing the base ends a run; else it writes nothing. A base always keeps
// its four files.
//
// Made with `new`, ended with Done (which closes everything and frees the
// object). Damaged bases are read only as far as their files reach.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "msgbase/jam/jam_format.h"
#include "msgbase/message_base.h"
#include "support/byte_stream.h"
#include "support/platform/kept_lock.h"

class JamBase : public MessageBase {
 public:
  JamBase() = default;

  void Done() override;
  bool OpenMsgBase(const std::string& path) override;
  bool CreateMsgBase(const std::string& path) override;
  void CloseMsgBase() override;
  bool MsgExists(int32_t number) override;
  // The shared searches kept to BaseMsgNum .. GetHighMsgNum: no other
  // number exists, and a base may start anywhere up to 2^31 - 1.
  void SeekNext() override;
  void SeekPrior() override;
  int32_t GetMsgNum() override { return current; }
  int32_t GetMsgLoc() override { return current; }
  void SetMsgLoc(int32_t token) override { current = token; }
  bool OpenMsg() override;
  bool CloseMsg() override;
  int32_t GetHighMsgNum() override;
  int32_t NumberOfMsgs() override { return baseHeader.activeMsgs; }
  std::string GetFrom() override { return fromName; }
  std::string GetTo() override { return toName; }
  std::string GetSubj() override { return subject; }
  void SetFrom(const std::string& name) override;
  void SetTo(const std::string& name) override;
  void SetSubj(const std::string& subj) override;
  // The OADDRESS and DADDRESS of the message, corrected by the text's
  // address kludges; setting them sets what WriteMsg stores as well as the
  // kludges, so a copy keeps the addresses of its source even where the
  // text has no kludge that names them.
  void GetOrig(FidoAddress& orig) override;
  void GetDest(FidoAddress& dest) override;
  void GetOrigDest(FidoAddress& orig, FidoAddress& dest) override;
  void SetOrig(const FidoAddress& orig, bool newSerial) override;
  void SetDest(const FidoAddress& dest) override;
  void SetOrigDest(const FidoAddress& orig, const FidoAddress& dest) override;
  bool IsAttr(int32_t attr) override;
  void SetAttr(int32_t attr, bool on) override;
  void GetDate(DateTimeRec& dt) override;
  void GetArrivedDate(DateTimeRec& dt) override;
  void SetDate(const DateTimeRec& dt) override;
  void SetArrivedDate(const DateTimeRec& dt) override;
  // Stores the message at the ends of the files; false when any write or
  // flush failed, and then the index does not point at the new message.
  bool WriteMsg() override;
  bool CreateMsg() override;
  // Marks the located message deleted (header attribute, then index
  // record); false when none is located, it is deleted already, or the
  // files could not be written. The current number stays as it is.
  bool KillMsg() override;
  // A batch in one pass under one base lock (jam_kill_batch.cpp): the
  // bytes of KillMsg on each message in turn. A message noted by
  // NoteKillPending goes only while its index record and fixed header are
  // as they were read then; one not noted, while it would open.
  void KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted) override;
  void NoteKillPending(int32_t number) override;
  int32_t GetLastRead(int32_t user) override;
  void SetLastRead(int32_t user, int32_t msgNum) override;
  // From a JAM source: every attribute bit (the deleted one aside), the
  // subfields that nothing here interprets and the file subfields as read.
  void CopyFormatFields(MessageBase& source) override;

  // The base name with its "." (empty after a failed open).
  std::string path;
  DataFile* headerFile = nullptr;
  DataFile* indexFile = nullptr;
  DataFile* textFile = nullptr;
  DataFile* lastReadFile = nullptr;
  int32_t newTextOffset = 0;
  int32_t newTextLength = 0;
  JamBaseHeader baseHeader;
  // Header of the current or new message: the fixed part and the subfield
  // records as far as they exist in the file (any length when written).
  JamMsgHeader header;
  std::vector<uint8_t> subfields;
  int32_t newHeaderOffset = 0;
  JamIndexRecord indexRecord;
  int32_t indexOffset = -1;  // -1 while no message is located
  // OADDRESS and DADDRESS of the current message, or the addresses set for
  // a new one.
  FidoAddress origAddr;
  FidoAddress destAddr;
  std::string fromName;
  std::string toName;
  std::string subject;
  // Whole subfield records, in the order read: those that nothing here
  // interprets (stored again after ours), and the file subfields of an
  // attach or request (with keepFileSubfields, stored again as they are,
  // none included, while the subject is still `fileSubject`, the one read).
  std::vector<uint8_t> keptSubfields;
  // Kludge lines made from a subfield that their text would not go back to
  // (crashmail keeps TZUTC in an FTSKLUDGE): the line and its subfield, so
  // that a JAM copy stores it as it was read.
  std::vector<std::pair<std::string, uint16_t>> lineForms;
  std::vector<uint8_t> fileSubfields;
  std::string fileSubject;
  bool keepFileSubfields = false;
  // The attribute bits came from a JAM source: none of them is cleared.
  bool keepAttributes = false;

 protected:
  ~JamBase() override = default;

 private:
  // ResetStatus and Flush on the index, text, header and last-read files.
  void FlushAll();
  // True when none of the four files holds a latched error.
  bool FilesGood() const;
  // A base that another program may be making: waits until it releases
  // the base lock, under which it writes the header and makes the other
  // files, and looks again with `whole` (a few times, since the maker locks
  // a moment after it made the header file). The last answer of `whole`.
  bool WaitForCreator(const std::function<bool()>& whole);
  // The base lock and the state read again under it (base header, index
  // records, every buffer dropped); false, with status set and no lock
  // held, when it cannot be had.
  bool LockBase();
  // Writes the base header (ActiveMsgs from the live records) when asked,
  // and releases the lock; with `mayKeep` (after a store) a destination
  // keeps it instead while its run lasts, and the header waits.
  void UnlockBase(bool writeHeader, bool mayKeep = false);
  // The end of a kept run (and of every change): the base header when a
  // change is not in it yet, the index file's stamp, the lock released.
  void EndRun();
  bool WriteBaseHeaderFields();
  // Under the lock: the live records of the index, counted again unless
  // the index file shows no change since our last count.
  // `taken`: the index file's stamp taken now (by LockBase), instead of
  // asking for it again.
  // Headers with the deleted bit under live-looking records are not live:
  // a deletion that a crash cut short, completed here (the lock is held).
  int32_t LiveRecords(const FileStamp* taken = nullptr);
  // Repair on open (jam_repair.cpp). UnfinishedTail: the first of the
  // records at the end of the index (deleted ones between them included)
  // whose header lies past the end of the header file or whose text runs
  // past the end of the text file; `records` when there are none.
  int64_t UnfinishedTail(int64_t records, int64_t headerSize, int64_t textSize);
  // The live-looking records of `index` whose header has the deleted bit;
  // with `write` (under the lock) their records are marked deleted, in
  // `index` too. Returns how many have the bit.
  int32_t CompleteDeletedUnderLive(std::vector<uint8_t>& index, bool write);
  bool RepairOnOpen();
  // Under the lock; true when the base header is to be written.
  bool RepairLocked();
  // After our change under the lock: the live records now, kept with the
  // index file's new stamp.
  void NoteLiveChange(int32_t live);
  // liveCount goes with the index file's stamp as it is now.
  void KeepLiveStamp();
  // Under the lock: the current message is still where and as it was read
  // (its index record points at the same header and, with `asRead`, the
  // fixed part of that header is what OpenMsg read). False
  // (JamStatusMsgChanged) otherwise.
  bool FindCurrentAgain(bool asRead);
  bool StoreMsg();
  bool KillLocked();
  // Under the lock: deletes what it can of one part of a batch (at most
  // KillsPerLock numbers) and adds those it deleted to `deleted`.
  void KillPartLocked(const int32_t* numbers, std::size_t count, std::vector<int32_t>& deleted);
  void StoreLastRead(int32_t user, int32_t msgNum);
  // The number of whole index records (a torn tail does not count), as
  // counted at open and kept up to date by our own stores.
  int64_t IndexRecords();
  // Counts them again from the index file (after a change by another
  // program, under the base's lock).
  void CountIndexRecords();
  // Index record k; false when it cannot be read.
  bool ReadIndexRecord(int64_t k, JamIndexRecord& record);
  // True when record k names a message: its header offset is not the
  // deleted mark and its header, where it can be read, lacks the deleted
  // attribute (a header that cannot be read is left to OpenMsg to report).
  bool LiveRecord(int64_t k);
  void ReleaseFiles();
  // The name of the base's last-read file, existing or to be made.
  std::string LastReadName();
  // Closes a file that holds a latched error and opens it again (what it
  // still buffered is dropped).
  void ReopenIfFailed(DataFile*& file, const char* ext);
  // Whole blocks through the 16-bit counts of the streams.
  static void ReadBlock(ByteStream& stream, uint8_t* dest, std::size_t count);
  static void WriteBlock(ByteStream& stream, const uint8_t* source, std::size_t count);

  // Records from here on belong to a message that another program is
  // writing (beingWritten): no message for navigation.
  int64_t unfinishedFrom_ = INT64_MAX;
  // CreateMsg counted a message that no WriteMsg has stored yet.
  bool newMsgPending = false;
  // Whole records of the index file (IndexRecords).
  int64_t indexCount = 0;
  // The fixed part of the current message's header as OpenMsg read it.
  std::array<uint8_t, JamMsgHeaderSize> readHeader{};
  // The number whose index record and fixed header OpenMsg read last (0
  // when none), and what NoteKillPending kept of messages that are to go.
  int32_t readNumber = 0;
  struct ReadForKill {
    uint32_t hdrOffset;
    std::array<uint8_t, JamMsgHeaderSize> header;
  };
  std::map<int32_t, ReadForKill> readForKill;
  // Live index records as last counted, and the index file's stamp then.
  int32_t liveCount = 0;
  FileStamp liveStamp;
  // The index file's stamp as LockBase found it, before any change under
  // that lock.
  FileStamp lockIndexStamp_;
  // The lock kept across stores (keepLock), and whether this change
  // resumed under it: then the state in memory is the base's.
  KeptLock kept_{[this] { EndRun(); }};
  bool resumed_ = false;
  // Left for the end of the run: the base header, and the index file's
  // stamp that goes with liveCount.
  bool headerPending_ = false;
  bool liveStampPending_ = false;
};
