// The records of a FidoNet packet: the type 2+ packet header (FSC-0048) and
// the header of a packed message (FTS-0001), each encoded field by field,
// little-endian, as mailers and tossers read them.
#pragma once

#include <cstdint>
#include <string>

#include "support/fido_address.h"

// PacketHeader: 58 bytes at the start of every packet.
//  0 u16 origNode        20 u16 origNet          40 u16 capabilityValid
//  2 u16 destNode        22 u16 destNet             (capabilityWord, bytes swapped)
//  4 u16 year            24 u8  productCodeLow   42 u8  productCodeHigh
//  6 u16 month (0-11)    25 u8  revisionMajor    43 u8  revisionMinor
//  8 u16 day             26 char password[8]     44 u16 capabilityWord
// 10 u16 hour               (NUL-padded)         46 u16 origZone
// 12 u16 minute          34 u16 qOrigZone        48 u16 destZone
// 14 u16 second          36 u16 qDestZone        50 u16 origPoint
// 16 u16 baud            38 u16 auxNet           52 u16 destPoint
// 18 u16 packetType (2)                          54 u32 productData
// A packet from a point carries origNet 0xFFFF and its boss's net in auxNet.
constexpr int PacketHeaderSize = 58;
constexpr uint16_t PacketType2 = 2;          // stored
constexpr uint16_t PacketCapability2Plus = 0x0001;  // stored: capability bit of type 2+
constexpr int PacketPasswordSize = 8;
// The product code of programs without one of their own.
constexpr uint8_t PacketProductCodeLow = 0xFE;

struct PacketHeader {
  FidoAddress orig;  // the packing system
  FidoAddress dest;  // the system the packet is for
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // month 1-12 here
  uint16_t baud = 0;
  uint16_t packetType = PacketType2;
  uint8_t productCodeLow = PacketProductCodeLow;
  uint8_t productCodeHigh = 0;
  uint8_t revisionMajor = 0;
  uint8_t revisionMinor = 0;
  std::string password;  // at most 8 bytes
  uint16_t capabilityWord = PacketCapability2Plus;
  uint16_t capabilityValid = 0x0100;
  uint16_t auxNet = 0;
  uint32_t productData = 0;

  void EncodeTo(uint8_t* p) const;
  // False when the bytes are no type 2 packet header.
  bool DecodeFrom(const uint8_t* p);
  // The capability word and its byte-swapped copy agree and name type 2+.
  bool IsType2Plus() const;
};

// PackedMessageHeader: 14 bytes before every packed message, followed by
// the date text (20 bytes, NUL-ended), the to-name (at most 36 bytes with
// its NUL), the from-name (36), the subject (72) and the text (NUL-ended).
//  0 u16 messageType (2)   4 u16 destNode   8 u16 destNet     12 u16 cost
//  2 u16 origNode          6 u16 origNet   10 u16 attribute
// A message type of 0 (two NUL bytes) ends the packet.
constexpr int PackedMessageHeaderSize = 14;
constexpr uint16_t PackedMessageType2 = 2;  // stored
constexpr int PackedDateSize = 20;
constexpr int PackedNameSize = 36;
constexpr int PackedSubjectSize = 72;
constexpr int PacketEndSize = 2;

struct PackedMessageHeader {
  uint16_t messageType = PackedMessageType2;
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0;
  uint16_t attribute = 0;
  uint16_t cost = 0;

  void EncodeTo(uint8_t* p) const;
  void DecodeFrom(const uint8_t* p);
};

// FTS-0001 attribute bits of a stored or packed message.
enum FtsAttribute : uint16_t {
  FtsPrivate = 0x0001,
  FtsCrash = 0x0002,
  FtsReceived = 0x0004,
  FtsSent = 0x0008,
  FtsFileAttached = 0x0010,
  FtsInTransit = 0x0020,
  FtsOrphan = 0x0040,
  FtsKillSent = 0x0080,
  FtsLocal = 0x0100,
  FtsHold = 0x0200,
  FtsFileRequest = 0x0800,
  FtsReturnReceiptRequest = 0x1000,
  FtsIsReturnReceipt = 0x2000,
  FtsAuditRequest = 0x4000,
  FtsFileUpdateRequest = 0x8000,
};
// The bits that say what became of a message on this system, cleared when
// it is packed for another one.
constexpr uint16_t FtsLocalStateBits =
    FtsReceived | FtsSent | FtsInTransit | FtsOrphan | FtsKillSent | FtsLocal | FtsHold;
