// The console on standard output. On a terminal the text goes out at once
// and the cursor moves by escape sequences; the layer counts columns and rows
// itself from what it wrote. Into a file or pipe no escape sequence is ever
// written: the current line is held in memory (held_line.h) and goes out at
// its line end.

#include "support/platform/console.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/platform/held_line.h"
#include "support/platform/platform.h"

namespace {

struct ConsoleState {
  bool started = false;
  int fd = STDOUT_FILENO;
  bool terminal = false;
  bool failed = false;  // a write failed; nothing more is written
  int column = 0;  // a terminal: the cursor as counted from what we wrote
  int row = 0;
  bool lineUsed = false;  // a terminal: something was written on this row
  bool colorSet = false;
  bool quiet = false;  // -q: nothing is written
  HeldLine held{"\n"};  // not a terminal
};

bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string(term) == "dumb";
}

// True when the descriptor is the stream systemd connected to the journal:
// JOURNAL_STREAM holds its device and inode as "DEV:INODE".
bool IsJournalStream(int fd) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  if (std::sscanf(named, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat info;
  return fstat(fd, &info) == 0 && static_cast<unsigned long long>(info.st_dev) == device &&
         static_cast<unsigned long long>(info.st_ino) == inode;
}

ConsoleState& State() {
  static ConsoleState state;
  if (!state.started) {
    state.started = true;
    state.terminal = isatty(state.fd) == 1 && !DumbTerminal();
  }
  return state;
}

void Put(ConsoleState& state, const char* data, std::size_t size) {
  if (state.quiet) return;
  while (size > 0 && !state.failed) {
    const ssize_t put = write(state.fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // SIGPIPE is ignored, so a closed pipe shows here; the run stops
      // after the message at hand.
      state.failed = true;
      NoteOutputLost();
      return;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void Put(ConsoleState& state, const std::string& text) { Put(state, text.data(), text.size()); }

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
        state.lineUsed = false;
        ++state.row;
      } else {
        ++state.column;
        state.lineUsed = true;
      }
    }
    Put(state, text.data(), text.size());
    return;
  }
  Put(state, state.held.Write(text));
}

void WriteLineEnd() { Write("\n"); }

void GetCursor(int& column, int& row) {
  ConsoleState& state = State();
  column = state.terminal ? state.column : state.held.column();
  row = state.terminal ? state.row : state.held.row();
}

void SetCursor(int column, int row) {
  ConsoleState& state = State();
  if (column < 0) column = 0;
  if (!state.terminal) {
    state.held.SetColumn(column);
    return;
  }
  std::string out;
  if (row != state.row) state.lineUsed = true;  // we cannot tell; assume so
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
  state.held.ClearToEol();
}

void SetTextColor(int color) {
  ConsoleState& state = State();
  if (!state.terminal) return;
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0') return;
  state.colorSet = true;
  // The text palette counts blue, green, red; the terminal red, green, blue.
  static const int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int base = (color & 8) != 0 ? 90 : 30;
  Put(state, "\x1b[" + std::to_string(base + Ansi[color & 7]) + "m");
}

void ResetColor() {
  ConsoleState& state = State();
  if (!state.terminal || !state.colorSet) return;
  state.colorSet = false;
  Put(state, "\x1b[0m", 4);
}

bool AtLineStart() {
  ConsoleState& state = State();
  return state.terminal ? !state.lineUsed : state.held.empty();
}

bool Failed() { return State().failed; }

void WriteErrorLine(std::string_view line, Severity severity) {
  ConsoleState& state = State();
  // The progress line goes; the next one is written below the diagnostic.
  if (state.terminal) {
    if (state.lineUsed || state.column > 0) {
      Put(state, "\r\x1b[K", 4);
      state.column = 0;
      state.lineUsed = false;
    }
    if (isatty(STDERR_FILENO) == 1) ++state.row;
  } else {
    state.held.Write("\r");
    state.held.ClearToEol();
  }
  static const bool journal = IsJournalStream(STDERR_FILENO);
  std::string text;
  if (journal) text = severity == Severity::Error ? "<3>" : "<4>";
  text += line;
  text += "\n";
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t put = write(STDERR_FILENO, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void SetQuiet(bool quiet) { State().quiet = quiet; }

void Flush() {
  ConsoleState& state = State();
  if (state.terminal || state.failed) return;
  Put(state, state.held.Flush());
}

void SetOutputForTesting(int fd, bool terminal) {
  ConsoleState& state = State();
  state = ConsoleState{};
  state.started = true;
  state.fd = fd;
  state.terminal = terminal;
}

}  // namespace Console
