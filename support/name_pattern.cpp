#include "support/name_pattern.h"

namespace {

// The piece fits the text at `at` ("?" fits any byte). The caller makes
// sure that the text holds piece.size() bytes from there.
bool PieceAt(std::string_view text, std::size_t at, const std::string& piece) {
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] != '?' && piece[i] != text[at + i]) return false;
  }
  return true;
}

// The leftmost place at or after `from` where the piece fits and ends at or
// before `limit`; npos when there is none.
std::size_t FindPiece(std::string_view text, std::size_t from, std::size_t limit, const std::string& piece) {
  if (limit < piece.size() || from > limit - piece.size()) return std::string_view::npos;
  const std::size_t last = limit - piece.size();
  if (piece.find('?') == std::string::npos) {
    const std::size_t at = text.substr(0, limit).find(piece, from);
    return at;
  }
  for (std::size_t at = from; at <= last; ++at) {
    if (PieceAt(text, at, piece)) return at;
  }
  return std::string_view::npos;
}

}  // namespace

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
    const std::size_t at = FindPiece(text, from, limit, piece);
    if (at == std::string_view::npos) return false;
    from = at + piece.size();
  }
  return true;
}
