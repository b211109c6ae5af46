#include "support/address_mask.h"

#include <cstddef>

namespace {

// One part at `pos`: "*" or a decimal number up to 65535.
bool ReadPart(std::string_view text, std::size_t& pos, int32_t& value, int32_t any) {
  if (pos < text.size() && text[pos] == '*') {
    ++pos;
    value = any;
    return true;
  }
  const std::size_t start = pos;
  int32_t n = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    n = n * 10 + (text[pos] - '0');
    if (n > 65535) return false;
    ++pos;
  }
  value = n;
  return pos > start;
}

}  // namespace

bool AddressMask::Parse(std::string_view text) {
  static constexpr char Separators[] = {':', '/', '.'};
  int32_t parts[4] = {Any, Any, Any, Any};
  std::size_t pos = 0;
  if (!ReadPart(text, pos, parts[0], Any)) return false;
  std::size_t given = 1;
  // "*" alone, or zone ":" net, then "/" node, then "." point; a mask that
  // stops after a number before the node is incomplete.
  while (given < 4 && pos < text.size() && text[pos] == Separators[given - 1]) {
    ++pos;
    if (!ReadPart(text, pos, parts[given], Any)) return false;
    ++given;
  }
  if (pos != text.size()) return false;
  const bool lastIsAny = parts[given - 1] == Any;
  if (!lastIsAny && given < 3) return false;      // "2" or "2:5020": no node
  if (!lastIsAny && given == 3) parts[3] = 0;     // "2:5020/100": the node itself
  for (int i = 0; i < 4; ++i) part_[i] = parts[i];  // parts after a "*" stay Any
  return true;
}

bool AddressMask::Fits(const FidoAddress& a) const {
  const int32_t fields[4] = {a.zone, a.net, a.node, a.point};
  for (int i = 0; i < 4; ++i) {
    if (part_[i] != Any && part_[i] != fields[i]) return false;
  }
  return true;
}

bool AddressMask::SingleAddress(FidoAddress& a) const {
  for (const int32_t part : part_) {
    if (part == Any) return false;
  }
  a.zone = static_cast<decltype(a.zone)>(part_[0]);
  a.net = static_cast<decltype(a.net)>(part_[1]);
  a.node = static_cast<decltype(a.node)>(part_[2]);
  a.point = static_cast<decltype(a.point)>(part_[3]);
  return true;
}
