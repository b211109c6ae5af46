// The console on standard output. On a terminal the text goes out at once
// and the cursor moves by escape sequences; the layer counts columns and rows
// itself from what it wrote. Into a file or pipe no escape sequence is ever
// written: the current line is kept in memory with a cursor column, so that
// overwriting and clearing act on it, and it goes out at its line end.

#include "support/platform/console.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include "support/platform/run_error.h"

namespace {

struct ConsoleState {
  bool started = false;
  int fd = STDOUT_FILENO;
  bool terminal = false;
  bool failed = false;  // a write failed; nothing more is written
  int column = 0;
  int row = 0;
  std::string line;           // not a terminal: the current line
  std::size_t lineOut = 0;    // bytes of `line` already written by Flush
};

ConsoleState& State() {
  static ConsoleState state;
  if (!state.started) {
    state.started = true;
    state.terminal = isatty(state.fd) == 1;
  }
  return state;
}

void Put(ConsoleState& state, const char* data, std::size_t size) {
  while (size > 0 && !state.failed) {
    const ssize_t put = write(state.fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      state.failed = true;
      RunError(RunErrorTextWrite);
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void Put(ConsoleState& state, const std::string& text) { Put(state, text.data(), text.size()); }

void EndHeldLine(ConsoleState& state) {
  std::string out = state.lineOut < state.line.size() ? state.line.substr(state.lineOut) : std::string();
  out += '\n';
  state.line.clear();
  state.lineOut = 0;
  Put(state, out);
}

void HoldChar(ConsoleState& state, char c) {
  const auto column = static_cast<std::size_t>(state.column);
  if (column < state.line.size()) {
    state.line[column] = c;
  } else {
    state.line.append(column - state.line.size(), ' ');
    state.line += c;
  }
  ++state.column;
}

}  // namespace

namespace Console {

void Write(std::string_view text) {
  ConsoleState& state = State();
  if (state.terminal) {
    for (char c : text) {
      if (c == '\r') {
        state.column = 0;
      } else if (c == '\n') {
        state.column = 0;
        ++state.row;
      } else {
        ++state.column;
      }
    }
    Put(state, text.data(), text.size());
    return;
  }
  for (char c : text) {
    if (c == '\r') {
      state.column = 0;
    } else if (c == '\n') {
      EndHeldLine(state);
      state.column = 0;
      ++state.row;
    } else {
      HoldChar(state, c);
    }
  }
}

void WriteLineEnd() { Write("\n"); }

void GetCursor(int& column, int& row) {
  ConsoleState& state = State();
  column = state.column;
  row = state.row;
}

void SetCursor(int column, int row) {
  ConsoleState& state = State();
  if (column < 0) column = 0;
  if (!state.terminal) {
    // Lines already written cannot change; only the column of the current
    // line moves.
    state.column = column;
    return;
  }
  std::string out;
  if (row < state.row) out += "\x1b[" + std::to_string(state.row - row) + "A";
  if (row > state.row) out += "\x1b[" + std::to_string(row - state.row) + "B";
  out += '\r';
  if (column > 0) out += "\x1b[" + std::to_string(column) + "C";
  state.row = row;
  state.column = column;
  Put(state, out);
}

void ClearToEol() {
  ConsoleState& state = State();
  if (state.terminal) {
    Put(state, "\x1b[K", 3);
    return;
  }
  if (static_cast<std::size_t>(state.column) < state.line.size()) state.line.resize(static_cast<std::size_t>(state.column));
  if (state.lineOut > state.line.size()) state.lineOut = state.line.size();
}

void SetTextColor(int color) {
  ConsoleState& state = State();
  if (!state.terminal) return;
  // The text palette counts blue, green, red; the terminal red, green, blue.
  static const int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int base = (color & 8) != 0 ? 90 : 30;
  Put(state, "\x1b[" + std::to_string(base + Ansi[color & 7]) + "m");
}

void Flush() {
  ConsoleState& state = State();
  if (state.terminal || state.failed || state.lineOut >= state.line.size()) return;
  const std::string out = state.line.substr(state.lineOut);
  state.lineOut = state.line.size();
  Put(state, out);
}

void SetOutputForTesting(int fd, bool terminal) {
  ConsoleState& state = State();
  state = ConsoleState{};
  state.started = true;
  state.fd = fd;
  state.terminal = terminal;
}

}  // namespace Console
