/*
 * Converts the packet header and the packed message header between their structs and fixed byte
 * offsets. The caller supplies a buffer of the full record size, as no lengths are checked here.
 * Encoding and decoding mirror each other, so an offset changed in one has to change in the other.
 * For the packet header, decoding first settles the packet type, then reads the capability fields,
 * and only then decides which zone, point and net fields to believe.
 */
#include "ftn/packet_format.h"

#include <cstring>

#include "support/coding.h"

namespace {

uint16_t U16(int32_t v) { return static_cast<uint16_t>(v); }

}  // namespace

void PacketHeader::EncodeTo(uint8_t* p) const {
  // Clears the padding too: a password shorter than 8 bytes ends in NULs without further work.
  std::memset(p, 0, PacketHeaderSize);
  const bool fromPoint = orig.point != 0;
  PutU16(p + 0, U16(orig.node));
  PutU16(p + 2, U16(dest.node));
  PutU16(p + 4, year);
  // Stored from 0, so January (1) becomes 0; an unset month 0 is also stored as 0 and reads back
  // as 1.
  PutU16(p + 6, U16(month > 0 ? month - 1 : 0));
  PutU16(p + 8, day);
  PutU16(p + 10, hour);
  PutU16(p + 12, minute);
  PutU16(p + 14, second);
  PutU16(p + 16, baud);
  PutU16(p + 18, packetType);
  PutU16(p + 20, fromPoint ? 0xFFFF : U16(orig.net));
  PutU16(p + 22, U16(dest.net));
  p[24] = productCodeLow;
  p[25] = revisionMajor;
  std::memcpy(p + 26, password.data(), password.size() < PacketPasswordSize ? password.size() : PacketPasswordSize);
  PutU16(p + 34, U16(orig.zone));
  PutU16(p + 36, U16(dest.zone));
  // Takes the real net when the sender is a point, because offset 20 then holds 0xFFFF; otherwise
  // the caller's own auxNet is kept.
  PutU16(p + 38, fromPoint ? U16(orig.net) : auxNet);
  PutU16(p + 40, capabilityValid);
  p[42] = productCodeHigh;
  p[43] = revisionMinor;
  PutU16(p + 44, capabilityWord);
  PutU16(p + 46, U16(orig.zone));
  PutU16(p + 48, U16(dest.zone));
  PutU16(p + 50, U16(orig.point));
  PutU16(p + 52, U16(dest.point));
  PutU32(p + 54, productData);
}

bool PacketHeader::DecodeFrom(const uint8_t* p) {
  packetType = GetU16(p + 18);
  // On this return only `packetType` has changed; the other fields keep their former values.
  if (packetType != PacketType2) return false;
  // The address fields keep the width of FidoAddress, whatever it is.
  orig.node = static_cast<decltype(orig.node)>(GetU16(p + 0));
  dest.node = static_cast<decltype(dest.node)>(GetU16(p + 2));
  year = GetU16(p + 4);
  month = static_cast<uint16_t>(GetU16(p + 6) + 1);
  day = GetU16(p + 8);
  hour = GetU16(p + 10);
  minute = GetU16(p + 12);
  second = GetU16(p + 14);
  baud = GetU16(p + 16);
  const uint16_t origNet = GetU16(p + 20);
  dest.net = static_cast<decltype(dest.net)>(GetU16(p + 22));
  productCodeLow = p[24];
  revisionMajor = p[25];
  password.assign(reinterpret_cast<const char*>(p + 26), PacketPasswordSize);
  // A full 8-byte password has no NUL in the packet; the string's own terminator stops strlen
  // there.
  password.resize(std::strlen(password.c_str()));
  auxNet = GetU16(p + 38);
  capabilityValid = GetU16(p + 40);
  productCodeHigh = p[42];
  revisionMinor = p[43];
  capabilityWord = GetU16(p + 44);
  productData = GetU32(p + 54);
  // Must follow the reads of capabilityValid and capabilityWord, which the test relies on.
  if (IsType2Plus()) {
    orig.zone = static_cast<decltype(orig.zone)>(GetU16(p + 46));
    dest.zone = static_cast<decltype(dest.zone)>(GetU16(p + 48));
    orig.point = static_cast<decltype(orig.point)>(GetU16(p + 50));
    dest.point = static_cast<decltype(dest.point)>(GetU16(p + 52));
    // Undoes the point form: origNet 0xFFFF with point 3 and auxNet 5020 gives net 5020. With
    // point 0 the stored 0xFFFF stands.
    orig.net = static_cast<decltype(orig.net)>(origNet == 0xFFFF && orig.point != 0 ? auxNet : origNet);
  } else {
    orig.zone = static_cast<decltype(orig.zone)>(GetU16(p + 34));
    // Without type 2+ the zones come from offsets 34 and 36, and points are unknown, so 0.
    dest.zone = static_cast<decltype(dest.zone)>(GetU16(p + 36));
    orig.point = 0;
    dest.point = 0;
    orig.net = static_cast<decltype(orig.net)>(origNet);
  }
  return true;
}

bool PacketHeader::IsType2Plus() const {
  // The default 0x0100 swaps to 0x0001 and matches. Two zero words also agree, which is why the
  // capability bit is tested as well.
  const uint16_t swapped = static_cast<uint16_t>((capabilityValid >> 8) | (capabilityValid << 8));
  return swapped == capabilityWord && (capabilityWord & PacketCapability2Plus) != 0;
}

// Writes the 14 fixed bytes only; the date, names, subject and text are appended by PackMessage.
void PackedMessageHeader::EncodeTo(uint8_t* p) const {
  PutU16(p + 0, messageType);
  PutU16(p + 2, origNode);
  PutU16(p + 4, destNode);
  PutU16(p + 6, origNet);
  PutU16(p + 8, destNet);
  PutU16(p + 10, attribute);
  PutU16(p + 12, cost);
}

void PackedMessageHeader::DecodeFrom(const uint8_t* p) {
  messageType = GetU16(p + 0);
  origNode = GetU16(p + 2);
  destNode = GetU16(p + 4);
  origNet = GetU16(p + 6);
  destNet = GetU16(p + 8);
  attribute = GetU16(p + 10);
  cost = GetU16(p + 12);
}
