// Name patterns of the RULE lines: "*" any run of characters, "?" any one
// character, every other byte literal; the whole text must fit. Case is
// the caller's business: the configuration is upper-cased, so callers hand
// in upper-cased texts.
//
// A pattern is cut once into the literal pieces between its stars. Matching
// anchors the first piece at the start and the last at the end and finds
// each piece between them at its leftmost place: the leftmost place leaves
// the most room for the pieces after it, so no earlier choice is ever taken
// back. A text of n bytes costs at most n times the length of one piece,
// whatever the number of stars.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class NamePattern {
 public:
  // The empty pattern, which fits only the empty text.
  NamePattern() : NamePattern(std::string_view()) {}
  explicit NamePattern(std::string_view pattern);

  bool Fits(std::string_view text) const;

  const std::string& Text() const { return text_; }
  // The fewest bytes a fitting text has, and the most (npos without a star).
  std::size_t MinLength() const { return minLength_; }
  std::size_t MaxLength() const { return hasStar_ ? std::string_view::npos : minLength_; }
  bool StartsWithStar() const { return hasStar_ && pieces_.front().empty(); }
  // The longest run of literal bytes (no "?") that every fitting text holds;
  // empty when there is none. A text without it cannot fit.
  const std::string& Required() const { return required_; }

 private:
  std::string text_;
  // With n stars: n + 1 pieces, the first and the last possibly empty.
  // Without a star none: the whole pattern is the one piece.
  std::vector<std::string> pieces_;
  bool hasStar_ = false;
  std::size_t minLength_ = 0;
  std::string required_;
};
