// FidoNet addresses: the one in-memory record that configuration rules,
// kludge lines and stored headers all fill, its parser, its three text forms
// and its ordering. Every field is an unsigned 16-bit number (0..65535), as
// the stored words of every format hold it and as peers read them.
#pragma once

#include <cstdint>
#include <string>

struct FidoAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
};

// All four fields 0: "no address set".
extern const FidoAddress NullAddress;

void ClearAddress(FidoAddress& a);

// Parses zone:net/node.point, net/node.point, node.point or .point (with an
// optional "@domain", which is ignored). On true only the fields that the
// text's form names are overwritten; on false the record is unchanged.
// A field number above 65535 does not fit: the whole text is refused.
bool ParseAddress(const std::string& text, FidoAddress& a);

std::string FormatAddress4D(const FidoAddress& a);  // z:n/f.p, point always
std::string FormatAddress3D(const FidoAddress& a);  // z:n/f
std::string FormatAddress(const FidoAddress& a);    // 4D when point != 0

// -1, 0 or 1, comparing zone, net, node, point in that order.
int32_t CompareAddress(const FidoAddress& a, const FidoAddress& b);
