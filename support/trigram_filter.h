// A quick "might this text hold these bytes" for one text and many
// literals: every run of three bytes that starts at an even offset of the
// text marks one slot of a small table. A literal that occurs has all its
// runs at even offsets of the text marked, or all those at odd ones, so a
// literal with an unmarked run in both sets cannot occur. Building costs
// half a pass over the text; each question a few lookups, however long the
// text. A "yes" may be wrong, a "no" never is.
#pragma once

#include <cstdint>
#include <string_view>

class TrigramFilter {
 public:
  void Build(std::string_view text);
  // False only when `literal` does not occur in the text. Literals shorter
  // than four bytes always give true.
  bool MayHold(std::string_view literal) const;

 private:
  static constexpr int Bits = 13;
  static uint32_t Slot(const uint8_t* p) {
    const uint32_t key = p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    return (key * 0x9E3779B1u) >> (32 - Bits);
  }
  // A slot is marked when it holds the number of the current Build: a new
  // text needs no clearing, only every 65535th does.
  uint16_t slots_[1u << Bits] = {};
  uint16_t generation_ = 0;
};
