// MessageBase: the one abstract type through which the application reads and
// writes every kind of message area. It holds the common state of an open
// area and declares the 61 operations in their slot order, and after them
// CopyFormatFields, through which a copy keeps what only its format knows. Operations marked
// "format" are pure virtual and each concrete base (FidoMsgBase, SquishBase,
// JamBase) provides them; navigation, area flags and the whole text, kludge
// and address machinery are implemented once here (message_base.cpp,
// msg_text.cpp) for all formats.
//
// Calling order every format supports: OpenMsgBase or CreateMsgBase; reading
// cycles (SeekMsg/SetMsgLoc, OpenMsg, reads, CloseMsg, SeekNext/SeekPrior) and
// writing cycles (CreateMsg, Set operations and text writes, WriteMsg,
// CloseMsg); KillMsg after CloseMsg on the current message; Get/SetLastRead
// while open; CloseMsgBase and Done. Nothing here writes to the console;
// failures are a false result and a code in `status`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/date_time.h"
#include "support/fido_address.h"
#include "support/text_buffer.h"

// Area flags.
enum AreaFlag : uint32_t {
  AreaNetmail = 1,
  AreaEchomail = 2,
  AreaLocal = 4,
};

// Changes that other programs working on the same base kept from
// happening (`conflict`).
enum BaseConflict : int32_t {
  ConflictNone = 0,
  ConflictLocked = 1,   // the base lock stayed held for the whole wait
  ConflictChanged = 2,  // the message is no longer there as it was read
};

// Generic message attributes; each format maps them onto its own bits.
enum MsgAttr : int32_t {
  MsgAttrPrivate = 0x0001,
  MsgAttrCrash = 0x0002,
  MsgAttrReceived = 0x0004,
  MsgAttrSent = 0x0008,
  MsgAttrFileAttached = 0x0010,
  MsgAttrInTransit = 0x0020,
  MsgAttrOrphan = 0x0040,
  MsgAttrKillSent = 0x0080,
  MsgAttrLocal = 0x0100,
  MsgAttrHold = 0x0200,
  MsgAttrFileRequest = 0x0400,
  MsgAttrReturnReceiptRequest = 0x0800,
  MsgAttrIsReturnReceipt = 0x1000,
  MsgAttrAuditRequest = 0x2000,
  MsgAttrFileUpdateRequest = 0x4000,
  MsgAttrScanned = 0x8000,  // Squish only
  MsgAttrDirect = 0x00010000,
  MsgAttrImmediate = 0x00020000,
  MsgAttrLocked = 0x00040000,
};

// The one attribute table: for each generic attribute its word in RULE ATTR
// (nullptr: rules do not name it), whether a copy carries it, and its bit in
// each stored format (0: the format cannot store it). The *.MSG and Squish
// bits are those of FTS-0001 and of the husky library (Squish keeps 32 bits:
// Scanned 0x10000, Immediate 0x40000, Locked 0x40000000; 0x0400 is Direct),
// the JAM bits those of the JAM format. FTS's IsReturnReceipt (0x2000) is
// JAM's CONFIRMREQ, as the husky library converts them; FTS's ARQ and URQ
// have no JAM bit, JAM's ARCHIVESENT, GATE, TRUNCFILE, KILLFILE and the
// like none in the others (a JAM to JAM copy keeps them all the same).
struct MsgAttrKind {
  int32_t generic;
  const char* word;
  bool copied;
  uint16_t msgBit;
  uint32_t squishBit;
  uint32_t jamBit;
};
extern const MsgAttrKind MsgAttrTable[19];
// The row of one generic attribute (exactly one bit); nullptr for none.
const MsgAttrKind* FindMsgAttr(int32_t generic);

// Kludge names used by the program; each begins with the byte 0x01.
inline constexpr const char* KludgeMsgId = "\x01MSGID:";
inline constexpr const char* KludgeMsgIdScan = "\x01MSGID";
inline constexpr const char* KludgeIntl = "\x01INTL";
inline constexpr const char* KludgeFmpt = "\x01" "FMPT";
inline constexpr const char* KludgeTopt = "\x01TOPT";

// The longest line a caller's line buffer of GetStringZ is made for; the
// kludge rewrite keeps lines of any length whole.
constexpr int32_t KludgeLineBufferSize = 16384;
// Size hint handed to NewTextBuffer for a message text.
constexpr int32_t TextSizeHint = 65536;

class MessageBase {
 public:
  int32_t status = 0;
  bool open = false;
  uint32_t areaFlags = 0;
  int32_t current = 0;
  TextBuffer* text = nullptr;
  // Why the last change (WriteMsg, KillMsg, SetLastRead) did not happen
  // when another program is the cause (a BaseConflict); the files are as
  // they were.
  int32_t conflict = 0;
  // The original that the next new message (CreateMsg) is a copy of, as a
  // short tag of letters and digits (app/leftover_copies.h): a *.MSG base
  // puts it into the name of the copy's temporary file, so that a run
  // after a crash can tell what a leftover is. Empty: none.
  std::string copyOf;
  // A destination that receives one copy after another: a Squish or JAM
  // base keeps its base lock after a store for a short run of the next
  // ones (support/platform/kept_lock.h). Set by the one that opened it.
  bool keepLock = false;

  // 0: release everything the object holds, then free it.
  virtual void Done() = 0;
  // 1-3
  virtual bool OpenMsgBase(const std::string& path) = 0;
  virtual bool CreateMsgBase(const std::string& path) = 0;
  virtual void CloseMsgBase() = 0;
  // 4-5
  virtual bool MsgExists(int32_t number) = 0;
  virtual int32_t GetMsgNum() = 0;
  // 6-9: shared navigation over MsgExists and GetHighMsgNum.
  virtual void SeekMsg(int32_t number);
  virtual void SeekNext();
  virtual void SeekPrior();
  virtual bool SeekFound();
  // 10-11
  virtual int32_t GetMsgLoc() = 0;
  virtual void SetMsgLoc(int32_t token) = 0;
  // 12-15
  virtual bool OpenMsg() = 0;
  virtual bool CloseMsg() = 0;
  virtual int32_t GetHighMsgNum() = 0;
  virtual int32_t NumberOfMsgs() = 0;
  // 16-18
  virtual std::string GetFrom() = 0;
  virtual std::string GetTo() = 0;
  virtual std::string GetSubj() = 0;
  // 19-21: addresses from the INTL, FMPT, TOPT and MSGID kludges.
  virtual void GetOrig(FidoAddress& orig);
  virtual void GetDest(FidoAddress& dest);
  virtual void GetOrigDest(FidoAddress& orig, FidoAddress& dest);
  // 22-24
  virtual void SetFrom(const std::string& name) = 0;
  virtual void SetTo(const std::string& name) = 0;
  virtual void SetSubj(const std::string& subject) = 0;
  // 25-27: rewrite MSGID, and in a netmail area INTL, FMPT and TOPT.
  virtual void SetOrig(const FidoAddress& orig, bool newSerial);
  virtual void SetDest(const FidoAddress& dest);
  virtual void SetOrigDest(const FidoAddress& orig, const FidoAddress& dest);
  // 28-38: text lines and raw bytes at the text position.
  virtual void GetStringZ(char* dest, uint16_t max);
  virtual void GetString(std::string& line, uint16_t max);
  virtual void PutStringZ(const char* line);
  virtual void PutString(const std::string& line);
  virtual bool EndOfText();
  virtual void SetTextPos(int32_t position);
  virtual int32_t GetTextPos();
  virtual int32_t GetTextSize();
  virtual void TruncateText();
  virtual void ReadText(void* buffer, uint16_t count);
  virtual void WriteText(const void* buffer, uint16_t count);
  // 39-45
  virtual bool IsAttr(int32_t attr) = 0;
  virtual void SetAttr(int32_t attr, bool on) = 0;
  virtual void GetDate(DateTimeRec& dt) = 0;
  virtual void GetArrivedDate(DateTimeRec& dt) = 0;
  virtual void SetDate(const DateTimeRec& dt) = 0;
  virtual void SetArrivedDate(const DateTimeRec& dt) = 0;
  virtual bool WriteMsg() = 0;
  // 46-52: kludge lines; names are exact byte prefixes including the 0x01.
  virtual bool GetKludgeZ(const char* name, char* dest, uint16_t max);
  virtual bool GetKludge(const std::string& name, std::string& line, uint16_t max);
  virtual void SetKludgeZ(const char* name, const char* line);
  virtual void SetKludge(const std::string& name, const std::string& line);
  virtual void DeleteKludgeZ(const char* name);
  virtual void DeleteKludge(const std::string& name);
  virtual TextBuffer* GetTextBuffer();
  // 53-54
  virtual void SetAreaFlag(uint32_t mask, bool on);
  virtual bool IsAreaFlag(uint32_t mask);
  // 55-56
  virtual void ParseOrigKludge(const std::string& line, FidoAddress& orig);
  virtual void ParseDestKludge(const std::string& line, FidoAddress& dest);
  // 57-60
  virtual bool CreateMsg() = 0;
  virtual bool KillMsg() = 0;
  virtual int32_t GetLastRead(int32_t user) = 0;
  virtual void SetLastRead(int32_t user, int32_t msgNum) = 0;
  // Beyond the slots: the user's last-read value as the file holds it,
  // where that is no message number (a Squish .sql holds a UMSGID, which
  // GetLastRead turns into the number of that message); GetLastRead
  // elsewhere.
  virtual int32_t GetStoredLastRead(int32_t user) { return GetLastRead(user); }
  // Beyond the slots above: OpenMsg failed because the message is no longer
  // there at all (another program took it since the area was listed), not
  // because it could not be read.
  virtual bool MsgGone() const { return false; }
  // After a failed OpenMsg: the message is still being written by another
  // program (a tosser writes *.MSG files without a lock); the next run
  // reads it.
  virtual bool MsgBeingWritten() const { return false; }
  // What the opening of the base repaired (one text per repair, naming what
  // was done), handed out once; app/ reports it.
  std::vector<std::string> TakeRepairs() { return std::move(repairs); }
  // The base shows a message that another program is writing at this
  // moment: that message is left alone (it does not exist for navigation),
  // and nothing should be deleted from the base in this run, so that its
  // numbering does not move under the writer. Set by OpenMsgBase.
  bool beingWritten = false;
  // The base is damaged in a way no repair on open mends safely: it is read
  // as it stands, nothing is stored into it or deleted from it, and this
  // says what is wrong (empty for a sound base). Set by OpenMsgBase.
  std::string damage;
  // Beyond the slots above: whether KillMsg could delete the current message
  // now; nothing is changed. A format whose files are open for writing
  // anyway can always delete.
  virtual bool CanKillMsg() { return true; }
  // After the generic fields of a copy were set: what only this format
  // knows, taken from a source of the same format (a JAM copy keeps every
  // attribute bit and subfield). Nothing by default.
  virtual void CopyFormatFields(MessageBase& source);
  // After the text of a copy was put in place: a format that keeps zones
  // and points only in kludge lines (*.MSG) adds the INTL, FMPT and TOPT
  // lines of the addresses given that the text does not carry yet, at its
  // start, as the husky library writes a converted message. Nothing by
  // default: the other formats store every address field in their headers.
  virtual void AddAddressKludges(const FidoAddress& orig, const FidoAddress& dest) {
    (void)orig;
    (void)dest;
  }

  // Deletes a batch of messages, the numbers ascending and given as they are
  // before the call; leaves in `deleted` those whose deletion succeeded. The
  // files end up as after KillMsg on each of them in turn. Afterwards
  // `current` is where KillMsg would have left it: SeekNext lands on the
  // message that followed the one that was current. The shared version reads
  // each message again and calls KillMsg; a format may do it in one pass.
  virtual void KillMsgs(const std::vector<int32_t>& numbers, std::vector<int32_t>& deleted);
  // The message read last (OpenMsg) is `number` and goes in the next
  // KillMsgs: a format that deletes a message only while it is as it was
  // read keeps what it read of it until then (KillMsgs forgets all it kept).
  // Nothing by default.
  virtual void NoteKillPending(int32_t number) { (void)number; }
  // True when a deletion renumbers every later message one lower (Squish);
  // false when numbers stay (*.MSG, JAM).
  virtual bool RenumbersOnKill() { return false; }
  // The number after the deletion of `deleted` of the message that had
  // `number` before (for a deleted one: one below the number of the message
  // that followed it).
  int32_t NumberAfterKills(int32_t number, const std::vector<int32_t>& deleted);

 protected:
  MessageBase() = default;
  std::vector<std::string> repairs;
  virtual ~MessageBase() = default;

  // The address kludges applied to a starting address (the *.MSG base starts
  // from its header's net and node; the others from a cleared address).
  void ApplyOrigKludges(FidoAddress& orig);
  void ApplyDestKludges(FidoAddress& dest);
  void ApplyAddressKludges(FidoAddress& orig, FidoAddress& dest);
};

// While app/ finishes the batch of deletions that a crashed run left (its
// journal): true when the open message of the base whose area file (the
// ".SQD" of a Squish base) is `areaFile` is an original of that batch, so
// that a repair on open may complete its deletion. Unset (empty), every
// whole message a repair finds is kept.
using DeletedOriginalTest = std::function<bool(const std::string& areaFile, MessageBase& message)>;
void SetDeletedOriginalTest(DeletedOriginalTest test);
const DeletedOriginalTest& GetDeletedOriginalTest();

// The kludge lines the program writes (without their CR).
std::string MsgIdLine(const FidoAddress& orig, const std::string& serial);
std::string IntlLine(const FidoAddress& dest, const FidoAddress& orig);
std::string FmptLine(uint16_t point);
std::string ToptLine(uint16_t point);
