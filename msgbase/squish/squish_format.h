// The stored records of a Squish base: the data file ("SQD": a 256-byte base
// header followed by frames), the index file ("SQI": 12-byte records, one per
// message) and the last-read file ("SQL": one 32-bit value per user); the
// hash of the index, the date words of the message header, and the
// conversion of kludge lines to and from a frame's control information.
//
// Every record is encoded and decoded field by field, little-endian. Fields
// this program does not interpret are carried as read, so that a base
// written by other software keeps its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/byte_stream.h"
#include "support/date_time.h"
#include "support/fido_address.h"

class MessageBase;

// SquishBaseHeader: the first 256 bytes of the data file, little-endian
//   0 u16 headerLength       104 i32 firstFrame     124 i32 long124
//   2 u16 word2              108 i32 lastFrame      128 u16 word128
//   4 i32 msgCount           112 i32 firstFree      130 u16 frameHeaderLength
//   8 i32 highMsg            116 i32 lastFree       132 u8[124] tail132
//  12 i32 long12             120 i32 endOffset
//  16 i32 long16
//  20 u32 nextMsgId
//  24 u8[80] baseTag (zero-terminated)
constexpr int32_t SquishBaseHeaderSize = 256;

// SquishFrameHeader: 28 bytes at the start of every frame, little-endian
//   0 u32 signature   8 i32 prevFrame    16 i32 msgLength      24 u16 frameType
//   4 i32 nextFrame  12 i32 frameLength  20 i32 controlLength  26 u16 word26
constexpr int32_t SquishFrameHeaderSize = 28;

// SquishMsgHeader: 238 bytes, the first bytes of a message frame's data
//   0 u32 attributes        148 i16[4] origAddress   172 u16 word172
//   4 u8[36] fromName       156 i16[4] destAddress   174 u8[40] reserved174
//  40 u8[36] toName         164 u32 dateWritten      214 u32 msgId
//  76 u8[72] subject        168 u32 dateArrived      218 u8[20] dateText
// The date fields hold the DOS date word first and the time word second.
constexpr int32_t SquishMsgHeaderSize = 238;

// SquishIndexRecord: 12 bytes, record k describes message number k + 1
//   0 i32 frameOffset   4 u32 msgId   8 u32 toHash
constexpr int32_t SquishIndexRecordSize = 12;

// Last-read file: the u32 value of user n at offset 4 * n, no header.
constexpr int32_t SquishLastReadSize = 4;

constexpr uint32_t SquishFrameSignature = 0xAFAE4453;
enum SquishFrameType : uint16_t { SquishFrameMsg = 0, SquishFrameFree = 1 };  // stored

// Field widths of the message header texts, their terminating zero included.
constexpr int32_t SquishNameWidth = 36;
constexpr int32_t SquishSubjectWidth = 72;
constexpr int32_t SquishDateTextWidth = 20;
constexpr int32_t SquishBaseTagWidth = 80;

// Stored attribute bits of SquishMsgHeader.attributes.
enum SquishAttr : uint32_t {
  SquishAttrPrivate = 0x0001,
  SquishAttrCrash = 0x0002,
  SquishAttrReceived = 0x0004,
  SquishAttrSent = 0x0008,
  SquishAttrFileAttached = 0x0010,
  SquishAttrInTransit = 0x0020,
  SquishAttrOrphan = 0x0040,
  SquishAttrKillSent = 0x0080,
  SquishAttrLocal = 0x0100,
  SquishAttrHold = 0x0200,
  SquishAttrDirect = 0x0400,
  SquishAttrFileRequest = 0x0800,
  SquishAttrReturnReceiptRequest = 0x1000,
  SquishAttrIsReturnReceipt = 0x2000,
  SquishAttrAuditRequest = 0x4000,
  SquishAttrFileUpdateRequest = 0x8000,
  SquishAttrScanned = 0x00010000,
  SquishAttrNewMsg = 0x00020000,  // set in every message this program creates
  SquishAttrImmediate = 0x00040000,
  SquishAttrLocked = 0x40000000,
};

// Control information: the largest block OpenMsg accepts (controlLength + 1
// <= SquishControlReadLimit) and the buffer WriteMsg gathers kludges into.
constexpr int32_t SquishControlReadLimit = 65520;
constexpr int32_t SquishControlBufferSize = 65521;
// WriteMsg reads the lines of a text with this maximum (the most a text
// line can hold); a kludge line is stored whole in the control information
// as long as the block stays within SquishControlReadLimit.
constexpr int32_t SquishLineMax = 65535;

struct SquishBaseHeader {
  uint16_t headerLength = 0;
  uint16_t word2 = 0;
  int32_t msgCount = 0;
  int32_t highMsg = 0;
  int32_t long12 = 0;
  int32_t long16 = 0;
  uint32_t nextMsgId = 0;
  std::array<uint8_t, SquishBaseTagWidth> baseTag{};
  int32_t firstFrame = 0;
  int32_t lastFrame = 0;
  int32_t firstFree = 0;
  int32_t lastFree = 0;
  int32_t endOffset = 0;
  int32_t long124 = 0;
  uint16_t word128 = 0;
  uint16_t frameHeaderLength = 0;
  std::array<uint8_t, 124> tail132{};

  void DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
  // The header of a base just created.
  static SquishBaseHeader NewBase();
};

struct SquishFrameHeader {
  uint32_t signature = 0;
  int32_t nextFrame = 0;
  int32_t prevFrame = 0;
  int32_t frameLength = 0;
  int32_t msgLength = 0;
  int32_t controlLength = 0;
  uint16_t frameType = 0;
  uint16_t word26 = 0;

  void DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
};

struct SquishMsgHeader {
  uint32_t attributes = 0;
  std::array<uint8_t, SquishNameWidth> fromName{};
  std::array<uint8_t, SquishNameWidth> toName{};
  std::array<uint8_t, SquishSubjectWidth> subject{};
  FidoAddress origAddress;
  FidoAddress destAddress;
  uint32_t dateWritten = 0;
  uint32_t dateArrived = 0;
  uint16_t word172 = 0;
  std::array<uint8_t, 40> reserved174{};
  uint32_t msgId = 0;
  std::array<uint8_t, SquishDateTextWidth> dateText{};

  void DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
};

struct SquishIndexRecord {
  int32_t frameOffset = 0;
  uint32_t msgId = 0;
  uint32_t toHash = 0;

  void DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
};

// The base path of the three files: the path (cut to 255 characters) with
// a "." appended unless it ends with one; "SQD", "SQI" and "SQL" follow.
std::string SquishBasePath(const std::string& path);

// The hash of a to-name kept in the index (letters folded to lower case).
uint32_t SquishHash(const std::string& name);

// The 32 bits of dateWritten/dateArrived: the DOS stamp with its two words
// exchanged (date word first).
uint32_t SquishDateFromDateTime(const DateTimeRec& dt);
void SquishDateToDateTime(uint32_t stored, DateTimeRec& dt);  // hundredths untouched
// "dd Mmm yy  hh:mm:ss", 19 characters.
std::string SquishDateText(const DateTimeRec& dt);

// Turns the control information of a frame into text lines: every piece that
// starts at a 0x01 byte becomes one line ending in CR, bytes before the first
// 0x01 a line of their own, zero bytes are dropped. Nothing for length 0.
void ControlToText(const uint8_t* control, int32_t length, ByteStream& text);

// Gathers the leading kludge lines of the current text of `msg` into control
// information (the lines without their line ends, one zero byte after them)
// and gives the offset at which the body starts (the text size when every
// line is a kludge line). A kludge line that cannot go into the control
// information whole (longer than SquishLineMax, or more kludge bytes than a
// frame that OpenMsg accepts can hold) starts the body instead, with the
// lines after it: nothing is cut and the text reads back in the same order.
// Moves the text position.
void TextToControl(MessageBase& msg, std::vector<uint8_t>& control, int32_t& bodyStart);
