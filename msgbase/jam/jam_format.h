// The records of a JAM message base and the rules that tie message text to
// header subfields. A base is four files sharing one name: "JHR" (a base
// header, then message headers with their subfields), "JDT" (message texts),
// "JDX" (index) and "JLR" (last-read records). All integers little-endian.
//
// Every record is declared once here and encoded field by field; the
// subfield table below is the one place that says which subfield becomes
// which header field or kludge line, for reading and writing alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Status codes of JamBase (`status`).
enum JamStatus : int32_t {
  JamStatusNoHeaderFile = 8192,       // "JHR" does not exist (OpenMsgBase)
  JamStatusNoIndexFile = 8193,        // "JDX" does not exist
  JamStatusNoTextFile = 8194,         // "JDT" does not exist
  JamStatusHeaderOpenFailed = 8195,   // "JHR" cannot be opened (or holds no base header)
  JamStatusIndexOpenFailed = 8196,    // "JDX" cannot be opened
  JamStatusTextOpenFailed = 8197,     // "JDT" cannot be opened
  JamStatusBadIndexRead = 8198,       // positioning or reading index or header failed (OpenMsg)
  JamStatusBadHeaderOffset = 8199,    // the index record points nowhere (OpenMsg)
  JamStatusBadTextOffset = 8200,      // TxtOffset outside the "JDT" file (OpenMsg)
  // 8201 is not used.
  JamStatusLocked = 8208,      // another program held the base lock for the whole wait
  JamStatusMsgChanged = 8209,  // the current message is no longer in the base as it was read
  JamStatusHeaderCreateFailed = 8202,    // "JHR" exists already or cannot be created (CreateMsgBase)
  JamStatusIndexCreateFailed = 8203,     // "JDX" exists already or cannot be created
  JamStatusTextCreateFailed = 8204,      // "JDT" exists already or cannot be created
  JamStatusNoLastReadFile = 8205,        // "JLR" missing and cannot be made (OpenMsgBase)
  JamStatusLastReadOpenFailed = 8206,    // "JLR" cannot be opened
  JamStatusLastReadCreateFailed = 8207,  // "JLR" cannot be created (CreateMsgBase)
};

// The four file names: the base path with a "." appended unless it ends
// with one, followed by the upper-case extension.
std::string JamBasePath(const std::string& path);
inline constexpr const char* JamHeaderExt = "JHR";
inline constexpr const char* JamIndexExt = "JDX";
inline constexpr const char* JamTextExt = "JDT";
inline constexpr const char* JamLastReadExt = "JLR";

// JamBaseHeader: the first 1024 bytes of the "JHR" file.
//   0 u8[4] signature "JAM\0"   12 i32 activeMsgs    24 u8[1000] reserved
//   4 i32 dateCreated           16 u32 passwordCrc
//   8 i32 modCounter            20 i32 baseMsgNum
constexpr int JamBaseHeaderSize = 1024;
constexpr int JamBaseFieldsSize = 24;  // the part before the reserved bytes
constexpr int JamBaseReservedSize = 1000;
struct JamBaseHeader {
  std::array<uint8_t, 4> signature{};
  int32_t dateCreated = 0;
  int32_t modCounter = 0;
  int32_t activeMsgs = 0;
  uint32_t passwordCrc = 0;
  int32_t baseMsgNum = 0;
  std::array<uint8_t, JamBaseReservedSize> reserved{};  // carried unchanged

  void DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
};

// JamMsgHeader: the fixed part of a message header, followed in the file by
// subfieldLen bytes of subfield records.
//   0 u8[4] signature "JAM\0"  24 i32 replyTo        48 i32 messageNumber  68 u32 passwordCrc
//   4 u16 revision             28 i32 reply1st       52 u32 attribute      72 i32 cost
//   6 u16 reservedWord         32 i32 replyNext      56 u32 attribute2
//   8 u32 subfieldLen          36 i32 dateWritten    60 i32 txtOffset
//  12 i32 timesRead            40 i32 dateReceived   64 i32 txtLen
//  16 u32 msgIdCrc             44 i32 dateProcessed
//  20 u32 replyCrc
constexpr int JamMsgHeaderSize = 76;
// Where the Attribute field lies in the fixed part: a deletion rewrites it
// alone.
constexpr int JamMsgAttributeOffset = 52;
struct JamMsgHeader {
  std::array<uint8_t, 4> signature{};
  uint16_t revision = 0;
  uint16_t reservedWord = 0;
  uint32_t subfieldLen = 0;
  int32_t timesRead = 0;
  uint32_t msgIdCrc = 0;
  uint32_t replyCrc = 0;
  int32_t replyTo = 0;
  int32_t reply1st = 0;
  int32_t replyNext = 0;
  int32_t dateWritten = 0;
  int32_t dateReceived = 0;
  int32_t dateProcessed = 0;
  int32_t messageNumber = 0;
  uint32_t attribute = 0;
  uint32_t attribute2 = 0;
  int32_t txtOffset = 0;
  int32_t txtLen = 0;
  uint32_t passwordCrc = 0;
  int32_t cost = 0;

  void DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
};

// The subfield area that readers traditionally keep in memory. Headers we
// write and read are not limited to it: a message with many kludge lines
// keeps them all. JamMaxSubfieldArea bounds what one header may take, so a
// damaged SubfieldLen cannot make a reader take in a whole header file; a
// header that would outgrow it is not written at all.
constexpr int JamClassicSubfieldArea = 12288;
constexpr uint32_t JamMaxSubfieldArea = 1u << 20;

// JamSubfieldPrefix: the 8 bytes before the data of every subfield record.
//   0 u16 loId   2 u16 hiId (written 0, ignored)   4 u32 datLen
constexpr int JamSubfieldPrefixSize = 8;
struct JamSubfieldPrefix {
  uint16_t loId = 0;
  uint16_t hiId = 0;
  uint32_t datLen = 0;

  void DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
};

// JamIndexRecord: one per message number, record k for BaseMsgNum + k.
//   0 u32 userCrc (name CRC of the to-name)   4 u32 hdrOffset in "JHR"
constexpr int JamIndexRecordSize = 8;
constexpr uint32_t JamDeleted = 0xFFFFFFFF;  // both fields of a deleted record
struct JamIndexRecord {
  uint32_t userCrc = 0;
  uint32_t hdrOffset = 0;

  void DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
};

// JamLastReadRecord: one per user.
//   0 i32 userCrc (we write the user number)   8 i32 lastReadMsg
//   4 i32 userId (the key)                    12 i32 highReadMsg (read back)
constexpr int JamLastReadRecordSize = 16;
struct JamLastReadRecord {
  int32_t userCrc = 0;
  int32_t userId = 0;
  int32_t lastReadMsg = 0;
  int32_t highReadMsg = 0;

  void DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
};

// Subfield identifiers (LoID) we know.
enum JamSubfieldId : uint16_t {
  JamSubOAddress = 0,
  JamSubDAddress = 1,
  JamSubSenderName = 2,
  JamSubReceiverName = 3,
  JamSubMsgId = 4,
  JamSubReplyId = 5,
  JamSubSubject = 6,
  JamSubPid = 7,
  JamSubTrace = 8,
  JamSubEnclosedFile = 9,
  JamSubEnclosedFileWithAlias = 10,  // the file name, a NUL, the name it is sent as
  JamSubEnclosedFreq = 11,
  JamSubFtsKludge = 2000,
  JamSubSeenBy2D = 2001,
  JamSubPath2D = 2002,
  JamSubFlags = 2003,
  JamSubTzUtcInfo = 2004,
};

// What a subfield is in the message we hand out.
enum class JamSubfieldRole {
  FromName,      // SENDERNAME
  OrigAddress,   // OADDRESS
  ToName,        // RECEIVERNAME
  DestAddress,   // DADDRESS
  Subject,       // SUBJECT, written when the subject is not empty
  FileSubject,   // ENCLOSEDFILE: one file of a file-attach
  AliasSubject,  // ENCLOSEDFILEWALIAS: one file of a file-attach (read only)
  FreqSubject,   // ENCLOSEDFREQ: one file of a file request
  KludgeAhead,   // a text line made ahead of the stored text
  KludgeAfter,   // a text line made after the stored text
  Dropped,       // a kludge line never stored (the addresses carry it)
};

struct JamSubfieldKind {
  uint16_t loId;          // meaningless for Dropped rows
  const char* name;
  JamSubfieldRole role;
  std::string_view prefix;  // the text line's prefix, for the kludge rows
};

// The one subfield table. Its order is the order of writing: the header
// rows in the order a new header stores them, then the kludge rows in the
// order a text line is matched against their prefixes (the first prefix the
// line begins with wins, so the bare 0x01 comes last). The KludgeAfter rows
// are in the order their lines follow the stored text.
extern const std::array<JamSubfieldKind, 21> JamSubfieldTable;

// The table row of a stored identifier; nullptr for identifiers we skip.
const JamSubfieldKind* FindJamSubfield(uint16_t loId);
// The first kludge row (Dropped included) whose prefix begins `line`;
// nullptr for an ordinary line.
const JamSubfieldKind* MatchJamKludge(std::string_view line);

// A subfield as read: its identifier and its text (at most 255 bytes), and
// where its whole record lies in the area (size 0 when the record runs past
// the end of the area).
struct JamSubfield {
  uint16_t loId = 0;
  std::string text;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Walks the subfield records of `area` (`length` bytes, the part of the
// header's subfields that exists). A record is seen when its 8-byte prefix
// lies wholly within the area; its text is the first DatLen bytes, at most
// 255, and none beyond the area. The walk always moves forward.
std::vector<JamSubfield> ParseSubfields(const uint8_t* area, std::size_t length);

// Appends one subfield record (HiID 0) with the text cut to 255 characters
// (a name, an address, a subject).
void AddSubfield(std::vector<uint8_t>& area, uint16_t loId, std::string_view text);
// Appends one subfield record (HiID 0) with the data whole (a kludge line).
void AddSubfieldData(std::vector<uint8_t>& area, uint16_t loId, std::string_view data);

// The name CRC of index and header: UpdateCrc32 from 0xFFFFFFFF over each
// character with A..Z folded to lower case, no final XOR.
uint32_t NameCrc(std::string_view text);

// Attribute bits of the message header.
enum JamAttr : uint32_t {
  JamAttrLocal = 0x00000001,
  JamAttrInTransit = 0x00000002,
  JamAttrPrivate = 0x00000004,
  JamAttrRead = 0x00000008,
  JamAttrSent = 0x00000010,
  JamAttrKillSent = 0x00000020,
  JamAttrArchiveSent = 0x00000040,
  JamAttrHold = 0x00000080,
  JamAttrCrash = 0x00000100,
  JamAttrImmediate = 0x00000200,
  JamAttrDirect = 0x00000400,
  JamAttrGate = 0x00000800,
  JamAttrFileRequest = 0x00001000,
  JamAttrFileAttach = 0x00002000,
  JamAttrReceiptReq = 0x00010000,
  JamAttrConfirmReq = 0x00020000,
  JamAttrOrphan = 0x00040000,
  JamAttrTypeLocal = 0x00800000,
  JamAttrTypeEcho = 0x01000000,
  JamAttrTypeNet = 0x02000000,
  JamAttrLocked = 0x40000000,
  JamAttrDeleted = 0x80000000,  // the message is deleted, whatever its index record says
};

// The JAM bit of one generic attribute (its row of MsgAttrTable); 0 when
// there is none.
uint32_t MapAttr(int32_t generic);
