#include "support/name_pattern.h"

#include <cstring>

namespace {

// The piece fits the text at `at` ("?" fits any byte). The caller makes
// sure that the text holds piece.size() bytes from there.
bool PieceAt(std::string_view text, std::size_t at, const std::string& piece) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] != '?' && piece[i] != text[at + i]) return false;
  }
  return true;
}

// Pieces up to this long without "?" are found by std::string_view::find.
constexpr std::size_t kFindLimit = 64;

}  // namespace

// The leftmost place at or after `from` where the piece (of `size` bytes)
// fits and ends at or before `limit`; npos when there is none. Shift-And:
// bit j of the state is set after a text byte when the piece's first j + 1
// bytes fit the text ending there; the piece is found when bit size - 1 is
// set. One pass over [from, limit), ceil(size / 64) words per byte.
std::size_t NamePattern::Searcher::Find(std::string_view text, std::size_t from, std::size_t limit,
                                        std::size_t size) const {
  if (limit < size || from > limit - size) return std::string_view::npos;
  const std::uint64_t top = std::uint64_t{1} << ((size - 1) % 64);
  // While no prefix is alive the next one can only start at the piece's
  // first byte: memchr skips to it (forward only, so still one pass).
  auto skip = [&](std::size_t at) -> std::size_t {
    if (first < 0) return at;
    const void* hit = std::memchr(text.data() + at, first, limit - at);
    return hit == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  };
  if (words == 1) {
    std::uint64_t state = 0;
    for (std::size_t at = from; at < limit; ++at) {
      if (state == 0 && (at = skip(at)) == limit) break;
      state = ((state << 1) | 1) & masks[slot[static_cast<unsigned char>(text[at])]];
      if (state & top) return at + 1 - size;
    }
    return std::string_view::npos;
  }
  std::vector<std::uint64_t> state(words, 0);
  bool alive = false;
  for (std::size_t at = from; at < limit; ++at) {
    if (!alive && (at = skip(at)) == limit) break;
    const std::uint64_t* mask = &masks[slot[static_cast<unsigned char>(text[at])] * words];
    std::uint64_t carry = 1;
    std::uint64_t any = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t next = state[w] >> 63;
      state[w] = ((state[w] << 1) | carry) & mask[w];
      any |= state[w];
      carry = next;
    }
    alive = any != 0;
    if (state[words - 1] & top) return at + 1 - size;
  }
  return std::string_view::npos;
}

NamePattern::NamePattern(std::string_view pattern) : text_(pattern) {
  hasStar_ = pattern.find('*') != std::string_view::npos;
  if (hasStar_) {
    std::string piece;
    for (const char c : pattern) {
      if (c == '*') {
        pieces_.push_back(piece);
        piece.clear();
      } else {
        piece.push_back(c);
      }
    }
    pieces_.push_back(piece);
  }
  auto measure = [this](const std::string& p) {
    minLength_ += p.size();
    std::size_t start = 0;
    while (start <= p.size()) {
      std::size_t end = p.find('?', start);
      if (end == std::string::npos) end = p.size();
      if (end - start > required_.size()) required_ = p.substr(start, end - start);
      start = end + 1;
    }
  };
  // Without a star the one piece is the text itself: a configuration of
  // many literal lines keeps no second copy of each.
  if (!hasStar_) measure(text_);
  for (const std::string& p : pieces_) measure(p);
  // The middle pieces that a plain find could not search in linear time.
  for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
    const std::string& p = pieces_[i];
    // (At most 254 bytes can be named: "*" and "?" are never literal.)
    if (p.empty() || (p.size() <= kFindLimit && p.find('?') == std::string::npos)) continue;
    if (searchers_.empty()) searchers_.resize(pieces_.size());
    Searcher& s = searchers_[i];
    s.words = (p.size() + 63) / 64;
    s.first = p[0] == '?' ? -1 : static_cast<unsigned char>(p[0]);
    // Slot 0: the "?" positions only. Then one slot per byte the piece names.
    s.masks.assign(s.words, 0);
    for (std::size_t j = 0; j < p.size(); ++j) {
      if (p[j] == '?') s.masks[j / 64] |= std::uint64_t{1} << (j % 64);
    }
    const std::vector<std::uint64_t> wild = s.masks;
    for (std::size_t j = 0; j < p.size(); ++j) {
      const unsigned char c = static_cast<unsigned char>(p[j]);
      if (p[j] == '?' || s.slot[c] != 0) continue;
      s.slot[c] = static_cast<std::uint16_t>(s.masks.size() / s.words);
      s.masks.insert(s.masks.end(), wild.begin(), wild.end());
    }
    for (std::size_t j = 0; j < p.size(); ++j) {
      if (p[j] == '?') continue;
      const std::size_t base = s.slot[static_cast<unsigned char>(p[j])] * s.words;
      s.masks[base + j / 64] |= std::uint64_t{1} << (j % 64);
    }
  }
}

bool NamePattern::Fits(std::string_view text) const {
  if (text.size() < minLength_) return false;
  if (!hasStar_) return text.size() == minLength_ && PieceAt(text, 0, text_);
  const std::string& first = pieces_.front();
  const std::string& last = pieces_.back();
  // The first and last pieces are fixed at the two ends and do not overlap
  // (the length test above leaves room for both).
  if (!PieceAt(text, 0, first) || !PieceAt(text, text.size() - last.size(), last)) return false;
  std::size_t from = first.size();
  const std::size_t limit = text.size() - last.size();
  for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
    const std::string& piece = pieces_[i];
    if (piece.empty()) continue;
    std::size_t at = std::string_view::npos;
    if (i < searchers_.size() && searchers_[i].words != 0) {
      at = searchers_[i].Find(text, from, limit, piece.size());
    } else if (limit >= piece.size() && from <= limit - piece.size()) {
      at = text.substr(0, limit).find(piece, from);
    }
    if (at == std::string_view::npos) return false;
    from = at + piece.size();
  }
  return true;
}
