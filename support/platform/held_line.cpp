/*
 * Acts out one terminal line in memory: Put overwrites or extends it at column_, and lineOut_
 * marks how much Flush has already handed out.
 */
#include "support/platform/held_line.h"

std::string HeldLine::Write(std::string_view text) {
  std::string due;
  for (char c : text) {
    if (c == '\r') {
      column_ = 0;
    } else if (c == '\n') {
      if (lineOut_ < line_.size()) due.append(line_, lineOut_, std::string::npos);
      due += lineEnd_;
      line_.clear();
      lineOut_ = 0;
      column_ = 0;
      ++row_;
    } else {
      Put(c);
    }
  }
  return due;
}

void HeldLine::SetColumn(int column) { column_ = column < 0 ? 0 : column; }

void HeldLine::ClearToEol() {
  if (static_cast<std::size_t>(column_) < line_.size()) line_.resize(static_cast<std::size_t>(column_));
  // Without this, new text below the old mark would pass for already written and be lost.
  if (lineOut_ > line_.size()) lineOut_ = line_.size();
}

std::string HeldLine::Flush() {
  if (lineOut_ >= line_.size()) return {};
  std::string due = line_.substr(lineOut_);
  lineOut_ = line_.size();
  return due;
}

void HeldLine::Put(char c) {
  const auto column = static_cast<std::size_t>(column_);
  if (column < line_.size()) {
    line_[column] = c;
  } else {
    // SetColumn may point past the end; "ab" with column 5 gets three blanks first.
    line_.append(column - line_.size(), ' ');
    line_ += c;
  }
  ++column_;
}
