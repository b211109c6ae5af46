// Name patterns of the RULE lines: "*" any run of characters, "?" any one
// character, every other byte literal; the whole text must fit. Case is
// the caller's business: the configuration is upper-cased, so callers hand
// in upper-cased texts.
//
// A pattern is cut once into the literal pieces between its stars. Matching
// anchors the first piece at the start and the last at the end and finds
// each piece between them at its leftmost place: the leftmost place leaves
// the most room for the pieces after it, so no earlier choice is ever taken
// back. Each piece is looked for from where the one before it ended, so
// the searches cover the text once between them. A piece holding "?" or
// longer than 64 bytes is found by a bit-parallel Shift-And automaton
// ("?" a class of every byte): one step per text byte of ceil(m / 64)
// word operations for a piece of m bytes. A short literal piece is found
// by std::string_view::find, at most 64 comparisons per text byte. A text
// of n bytes therefore costs O(n * ceil(m / 64)) for the longest piece m,
// whatever the number of stars and of "?".
#pragma once

#include <cstddef>
#include <cstdint>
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
  // The Shift-And tables of the pieces found that way (see above): for
  // pieces_[i], searchers_[i] holds words > 0; other pieces words == 0.
  // Empty when no piece needs one (a pattern of short literals).
  struct Searcher {
    std::size_t words = 0;
    int first = -1;  // the piece's first byte, -1 when it is "?"
    // The slot of each byte's mask in `masks`; slot 0 is the mask of a byte
    // the piece never names, which fits only its "?"s.
    std::uint16_t slot[256] = {};
    std::vector<std::uint64_t> masks;  // slots * words, bit j: byte fits piece[j]
    std::size_t Find(std::string_view text, std::size_t from, std::size_t limit, std::size_t size) const;
  };
  std::vector<Searcher> searchers_;
  bool hasStar_ = false;
  std::size_t minLength_ = 0;
  std::string required_;
};
