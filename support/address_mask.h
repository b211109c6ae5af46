// Address masks of the RULE lines: zone:net/node.point where any part may be
// "*". Parts left out after a "*" fit any value ("2:5020/*" is every node
// and point of net 2:5020, "2:*" all of zone 2); a point left out after a
// node number is 0 ("2:5020/100" is the node itself, "2:5020/100.*" the node
// and its points). "*" alone fits every address.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/fido_address.h"

class AddressMask {
 public:
  // Reads the whole text as a mask; false when it is none (the mask is then
  // unchanged). Numbers run from 0 to 65535.
  bool Parse(std::string_view text);
  bool Fits(const FidoAddress& a) const;
  // The one address the mask fits when none of its parts is "*"; false
  // (and `a` unchanged) for a mask with a "*".
  bool SingleAddress(FidoAddress& a) const;

 private:
  static constexpr int32_t Any = -1;
  // zone, net, node, point; Any for "*".
  int32_t part_[4] = {Any, Any, Any, Any};
};
