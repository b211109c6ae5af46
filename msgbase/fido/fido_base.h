// FidoMsgBase: a message area that is a directory of numbered *.MSG files
// (msg_format.h) beside one lastread file. Opening the area scans the
// directory once and records the existing numbers in a bit map; from then on
// single message files are opened, created, rewritten and deleted by number.
// Files that other programs add or remove while the area is open are not
// noticed. There is no index and no locking.
//
// Numbers are never reused while the area is open: a new message always
// gets the number above the highest one seen by the scan or given since,
// also after the highest message was killed (and above every one that the
// directory holds when the number is given), and never 1 (a high-water
// mark's number): the first message of an empty directory is 2.msg.
//
// Make it with new, end it with Done.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/fido/msg_format.h"
#include "msgbase/message_base.h"
#include "support/byte_stream.h"
#include "support/platform/platform.h"

struct FidoScan;

// Status codes of the *.MSG base.
enum FidoStatus : int32_t {
  FidoStatusNoDirectory = 0x1000,  // OpenMsgBase: the directory is not found
  FidoStatusNoMessage = 0x1001,    // OpenMsg: no message with the current number
  FidoStatusCannotOpen = 0x1002,   // OpenMsg: the file cannot be opened or read
  FidoStatusNotOpen = 0x1003,      // CloseMsg: no message is open
  FidoStatusCannotCreate = 0x1004, // CreateMsg: no new message file could be made
  FidoStatusCannotWrite = 0x1005,  // WriteMsg: the message file cannot be opened for writing
  FidoStatusMsgChanged = 0x1006,   // KillMsg: the number no longer leads to the file that was read
  FidoStatusNotDirectory = 0x1007, // OpenMsgBase: the name is there but is no directory
  FidoStatusCannotList = 0x1008,   // OpenMsgBase: the directory cannot be read (rights, I/O error)
  FidoStatusTooShort = 0x1009,     // OpenMsg: the file is shorter than its header
  FidoStatusGone = 0x100A,         // OpenMsg: the file is gone since the directory was listed
  FidoStatusNotPlainFile = 0x100B, // OpenMsg: a symbolic link, a device, a directory: not read
  FidoStatusBeingWritten = 0x100C, // OpenMsg: a short file changed moments ago: a tosser is writing it
};

// The highest message number; 0 is never a message.
constexpr int32_t FidoMaxMsgNum = INT32_MAX;
// The number that crashmail and others keep their high-water mark under
// (1.msg): read and sorted like any message, never given to a new one.
constexpr int32_t FidoHighWaterMsgNum = 1;

class FidoMsgBase : public MessageBase {
 public:
  std::string dirPath;  // ends in "\" while open; empty when closed
  std::vector<int32_t> presentNumbers;  // ascending: n.MSG exists
  int32_t msgCount = 0;  // message files found by the last scan
  int32_t highMsg = 0;   // highest number found by the scan, raised by CreateMsg
  DataFile* msgFile = nullptr;  // the current message's file while open or created
  MsgHeader header;             // the current message's header

  FidoMsgBase() = default;

  void Done() override;
  bool OpenMsgBase(const std::string& path) override;
  bool CreateMsgBase(const std::string& path) override;
  void CloseMsgBase() override;
  bool MsgExists(int32_t number) override;
  int32_t GetMsgNum() override;
  // The next and previous existing numbers, looked up (not stepped through).
  void SeekNext() override;
  void SeekPrior() override;
  int32_t GetMsgLoc() override;
  void SetMsgLoc(int32_t token) override;
  bool OpenMsg() override;
  bool MsgGone() const override { return status == FidoStatusGone; }
  bool MsgBeingWritten() const override { return status == FidoStatusBeingWritten; }
  bool CloseMsg() override;
  int32_t GetHighMsgNum() override;
  int32_t NumberOfMsgs() override;
  std::string GetFrom() override;
  std::string GetTo() override;
  std::string GetSubj() override;
  // The header's net and node (zone and point 0), corrected by the INTL,
  // FMPT, TOPT and MSGID kludge lines of the text.
  void GetOrig(FidoAddress& orig) override;
  void GetDest(FidoAddress& dest) override;
  void GetOrigDest(FidoAddress& orig, FidoAddress& dest) override;
  void SetFrom(const std::string& name) override;
  void SetTo(const std::string& name) override;
  void SetSubj(const std::string& subject) override;
  // The shared kludge work, then the net and node into the header.
  void SetOrig(const FidoAddress& orig, bool newSerial) override;
  void SetDest(const FidoAddress& dest) override;
  void SetOrigDest(const FidoAddress& orig, const FidoAddress& dest) override;
  void AddAddressKludges(const FidoAddress& orig, const FidoAddress& dest) override;
  bool IsAttr(int32_t attr) override;
  void SetAttr(int32_t attr, bool on) override;
  void GetDate(DateTimeRec& dt) override;
  void GetArrivedDate(DateTimeRec& dt) override;  // leaves dt unchanged
  void SetDate(const DateTimeRec& dt) override;
  void SetArrivedDate(const DateTimeRec& dt) override;  // no effect
  // Rewrites the whole file: header, text, one NUL, truncated there. False
  // when any of it failed (no message, or a write, the truncate or the flush
  // left an error in msgFile); the message stays open either way.
  bool WriteMsg() override;
  // Opens a new message in a temporary file of its own (a name that is no
  // message, made exclusively); false when none could be made (status
  // FidoStatusCannotCreate). It has no number until WriteMsg has written it
  // whole: then it gets the next free number (see above), exclusively, a
  // number taken meanwhile passing to the next free one. With the flushes
  // on (TrackWrittenFiles) that happens only after the next flush of the
  // written files (AfterDataFlushed); WriteMsg returns true once it is
  // handed on, and `current` stays 0. Closed without a successful
  // WriteMsg, it leaves nothing behind.
  bool CreateMsg() override;
  // Erases the current message's file. When it is the message read last,
  // only while its number still leads to the file that was read (the same
  // entry, size and modification time): another program may have deleted
  // that one and a tosser written a new message under the freed number,
  // which must stay (status FidoStatusMsgChanged, conflict ConflictChanged).
  bool KillMsg() override;
  // Each message file erased by its number as KillMsg does, a file noted
  // with NoteKillPending only while it is still the one that was read.
  void KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted) override;
  void NoteKillPending(int32_t number) override;
  // Whether the current message's file could be deleted now (the directory
  // lets us remove it); nothing is changed.
  bool CanKillMsg() override;
  int32_t GetLastRead(int32_t user) override;
  void SetLastRead(int32_t user, int32_t msgNum) override;
  // Gives a whole message file of the open area's directory (a leftover
  // temporary copy, by its program path) the next free number, as a new
  // message gets it; the number, or 0 when none could be given (the file
  // then stays as it is).
  int32_t AdoptWholeFile(const std::string& file);

 protected:
  ~FidoMsgBase() override = default;

 private:
  // dirPath from the caller's path; false when it would not fit 255 characters.
  bool SetDirPath(const std::string& path);
  // The numbers that exist: from the scan kept for this directory when it is
  // still current (fido_scan_cache.h), else (or with `fresh`) read from the
  // directory.
  // False when the directory cannot be read to its end (the system's
  // error is noted); what was read is taken all the same.
  bool ScanDirectory(bool fresh = false);
  bool ReadDirectory(FidoScan& scan);
  void TakeScan(const FidoScan& scan);
  void MarkPresent(int32_t number, bool present);
  std::string MsgFileName(int32_t number) const;
  // The header's addresses before the kludges are applied.
  FidoAddress HeaderOrig() const;
  FidoAddress HeaderDest() const;
  void DisposeMessage();
  // WriteMsg of a created message once its file is whole.
  bool NameCreated();

  // Erases each message whose file is still the one its stamp describes
  // (any file with a stamp that is not valid); `deleted` gets those erased.
  void EraseAsRead(const std::vector<std::pair<int32_t, FileStamp>>& messages, std::vector<int32_t>& deleted);

  // The messages after `number` read with it in one batch (ReadWholeFiles)
  // when the walk goes up one message at a time; nullptr when it is to be
  // opened as usual. What was read longer ago than ReadAheadMaxAge is read
  // again: another program may have changed it meanwhile.
  const WholeFileRead* ReadAhead(int32_t number);
  void ForgetReadAhead();
  void DropFinalNul();

  static constexpr std::size_t ReadAheadCount = 32;
  static constexpr std::chrono::milliseconds ReadAheadMaxAge{500};
  std::vector<WholeFileRead> ahead_;
  std::vector<int32_t> aheadNumbers_;
  std::size_t aheadNext_ = 0;
  std::chrono::steady_clock::time_point readAheadAt_;
  int32_t lastOpened_ = 0;

  // The open message was opened read-only (by OpenMsg, not CreateMsg).
  bool readOnly_ = false;
  // The message OpenMsg read last and its file as the open found it.
  int32_t readNumber_ = 0;
  FileStamp readStamp_;
  // The files of the messages noted for the next KillMsgs.
  std::map<int32_t, FileStamp> pendingKills_;
  // What CanKillMsg learnt of the directory while the area is open: that it
  // lets us erase any of its files, or that each file must be asked.
  enum class EraseRights { Unknown, Directory, PerFile };
  EraseRights eraseRights_ = EraseRights::Unknown;
  // The temporary file of a created message until it is stored whole.
  std::string pendingTemp_;
  // The created message got its number `current` (at once, with the
  // flushes off); a second WriteMsg goes into that file.
  bool ownNumber_ = false;
};
