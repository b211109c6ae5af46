// The console when the output is no terminal (a file or a pipe): the current
// line is kept in memory with a cursor column, so that overwriting, moving
// the column and clearing act on it as they would on screen, and it goes out
// at its line end. No escape sequence or cursor control is ever written, so a
// log holds exactly what a person sees. Both platform consoles use it; each
// hands the bytes it returns to its own output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class HeldLine {
 public:
  // `lineEnd` is what a finished line ends with in the output.
  explicit HeldLine(std::string_view lineEnd) : lineEnd_(lineEnd) {}

  // CR moves to column 0, LF ends the line; every other byte is put at the
  // cursor. Returns the bytes that are due now (finished lines).
  std::string Write(std::string_view text);
  // Lines already written cannot change; only the column of the current
  // line moves.
  void SetColumn(int column);
  void ClearToEol();
  // The part of the current line not yet written; it counts as written.
  std::string Flush();

  int column() const { return column_; }
  // True while nothing was put on the current line since its start.
  bool empty() const { return line_.empty(); }
  int row() const { return row_; }

 private:
  void Put(char c);

  std::string lineEnd_;
  int column_ = 0;
  int row_ = 0;
  std::string line_;
  std::size_t lineOut_ = 0;  // bytes of line_ already handed out by Flush
};
