/*
 * Build stamps slots with its generation number and MayHold looks for that stamp. Before the first
 * Build everything matches generation 0, so every answer is true.
 */
#include "support/trigram_filter.h"

#include <cstring>

void TrigramFilter::Build(std::string_view text) {
  // Cleared slots hold 0, so generation 0 would make them all look marked.
  if (++generation_ == 0) {
    std::memset(slots_, 0, sizeof slots_);
    generation_ = 1;
  }
  const uint16_t mark = generation_;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  for (std::size_t i = 0; i + 3 <= text.size(); i += 2) slots_[Slot(p + i)] = mark;
}

bool TrigramFilter::MayHold(std::string_view literal) const {
  // Three bytes hold a single run, which may sit at an unmarked odd offset.
  if (literal.size() < 4) return true;
  const auto* p = reinterpret_cast<const uint8_t*>(literal.data());
  bool even = true;  // every run at an even offset of the literal is marked
  bool odd = true;
  for (std::size_t j = 0; j + 3 <= literal.size(); ++j) {
    const bool marked = slots_[Slot(p + j)] == generation_;
    (j % 2 == 0 ? even : odd) &= marked;
  }
  return even || odd;
}
