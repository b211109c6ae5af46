// JamBase: the MessageBase of a JAM message base (records in jam_format.h).
// Message n is index record n - BaseMsgNum; the index is kept free of
// deleted records, so deleting a message renumbers every later one. The
// base header lives in memory while the base is open and reaches the "JHR"
// file when the base is closed; index records, headers and texts are
// written at once. Reading and writing one message is jam_msg.cpp.
//
// Made with `new`, ended with Done (which closes everything and frees the
// object). Damaged bases are read only as far as their files reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/jam/jam_format.h"
#include "msgbase/message_base.h"
#include "support/byte_stream.h"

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
  // False when no message was located or the index could not be rewritten.
  bool KillMsg() override;
  bool RenumbersOnKill() override { return true; }
  // Marks the whole batch, then compacts the index once (jam_kill_batch.cpp).
  void KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted) override;
  int32_t GetLastRead(int32_t user) override;
  void SetLastRead(int32_t user, int32_t msgNum) override;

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
  FidoAddress origAddr;
  FidoAddress destAddr;
  std::string fromName;
  std::string toName;
  std::string subject;

 protected:
  ~JamBase() override = default;

 private:
  // ResetStatus and Flush on the index, text, header and last-read files.
  void FlushAll();
  // True when none of the four files holds a latched error.
  bool FilesGood() const;
  // Removes deleted records from byte `from` of the index on (the records
  // before it are known to be live) and recounts ActiveMsgs. A trailing
  // piece shorter than a record is dropped. False on a file error.
  bool CompactIndex(int64_t from);
  void ReleaseFiles();
  // Closes a file that holds a latched error and opens it again (what it
  // still buffered is dropped).
  void ReopenIfFailed(DataFile*& file, const char* ext);
  // Whole blocks through the 16-bit counts of the streams.
  static void ReadBlock(ByteStream& stream, uint8_t* dest, std::size_t count);
  static void WriteBlock(ByteStream& stream, const uint8_t* source, std::size_t count);

  // The index holds no deleted record (after a compaction).
  bool indexClean = false;
  // The whole index as our last compaction left it, and the index file's
  // stamp right after: the next deletion compacts from here instead of
  // reading the records again, as long as the file still has that stamp.
  // Any other write of the index forgets it.
  std::vector<uint8_t> keptIndex;
  FileStamp keptIndexStamp;
  // CreateMsg counted a message that no WriteMsg has stored yet.
  bool newMsgPending = false;
};
