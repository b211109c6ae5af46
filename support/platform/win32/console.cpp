// The console on standard output. In a console window the text goes out at
// once and the cursor, the clearing and the colour go through the console
// API; into a file or a pipe the current line is held in memory
// (held_line.h) and goes out at its line end, so nothing but the text a
// person sees is ever written there. Line ends are CR LF.

#include "support/platform/console.h"

#include <io.h>

#include <cstdlib>
#include <string>

#include "support/platform/held_line.h"
#include "support/platform/platform.h"
#include "support/platform/win32/win32_api.h"

namespace {

struct ConsoleState {
  bool started = false;
  HANDLE out = INVALID_HANDLE_VALUE;
  bool console = false;
  bool failed = false;  // a write failed; nothing more is written
  bool colorSet = false;
  bool quiet = false;  // -q: nothing is written
  WORD startAttributes = 0;  // before the first SetTextColor
  HeldLine held{"\r\n"};  // not a console
};

ConsoleState& State() {
  static ConsoleState state;
  if (!state.started) {
    state.started = true;
    state.out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    state.console = state.out != nullptr && state.out != INVALID_HANDLE_VALUE &&
                    GetConsoleScreenBufferInfo(state.out, &info) != 0;
  }
  return state;
}

void Put(ConsoleState& state, const char* data, std::size_t size) {
  if (state.quiet) return;
  while (size > 0 && !state.failed) {
    DWORD put = 0;
    if (!WriteFile(state.out, data, static_cast<DWORD>(size), &put, nullptr) || put == 0) {
      state.failed = true;
      NoteOutputLost();
      return;
    }
    data += put;
    size -= put;
  }
}

void Put(ConsoleState& state, const std::string& text) { Put(state, text.data(), text.size()); }

// The window's state; false when the console cannot tell it.
bool Info(ConsoleState& state, CONSOLE_SCREEN_BUFFER_INFO& info) {
  return state.console && GetConsoleScreenBufferInfo(state.out, &info) != 0;
}

}  // namespace

namespace Console {

void Write(std::string_view text) {
  ConsoleState& state = State();
  if (state.console) {
    Put(state, text.data(), text.size());
    return;
  }
  Put(state, state.held.Write(text));
}

void WriteLineEnd() { Write("\r\n"); }

void GetCursor(int& column, int& row) {
  ConsoleState& state = State();
  if (!state.console) {
    column = state.held.column();
    row = state.held.row();
    return;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  column = 0;
  row = 0;
  if (!Info(state, info)) return;
  column = info.dwCursorPosition.X;
  row = info.dwCursorPosition.Y;
}

void SetCursor(int column, int row) {
  ConsoleState& state = State();
  if (column < 0) column = 0;
  if (!state.console) {
    state.held.SetColumn(column);
    return;
  }
  COORD at;
  at.X = static_cast<SHORT>(column);
  at.Y = static_cast<SHORT>(row < 0 ? 0 : row);
  SetConsoleCursorPosition(state.out, at);
}

void ClearToEol() {
  ConsoleState& state = State();
  if (!state.console) {
    state.held.ClearToEol();
    return;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!Info(state, info) || info.dwCursorPosition.X >= info.dwSize.X) return;
  const DWORD count = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
  DWORD done = 0;
  FillConsoleOutputCharacterA(state.out, ' ', count, info.dwCursorPosition, &done);
  FillConsoleOutputAttribute(state.out, info.wAttributes, count, info.dwCursorPosition, &done);
}

void SetTextColor(int color) {
  ConsoleState& state = State();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!Info(state, info)) return;
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && noColor[0] != '\0') return;
  if (!state.colorSet) state.startAttributes = info.wAttributes;
  state.colorSet = true;
  // The low four bits are the text colour; the background stays.
  SetConsoleTextAttribute(state.out, static_cast<WORD>((info.wAttributes & ~0x0F) | (color & 0x0F)));
}

void ResetColor() {
  ConsoleState& state = State();
  if (!state.console || !state.colorSet) return;
  state.colorSet = false;
  SetConsoleTextAttribute(state.out, state.startAttributes);
}

bool AtLineStart() {
  ConsoleState& state = State();
  if (!state.console) return state.held.empty();
  CONSOLE_SCREEN_BUFFER_INFO info;
  return !Info(state, info) || info.dwCursorPosition.X == 0;
}

bool Failed() { return State().failed; }

void WriteErrorLine(std::string_view line, Severity) {
  ConsoleState& state = State();
  // The progress line goes; the next one is written below the diagnostic.
  if (!state.console) {
    state.held.Write("\r");
    state.held.ClearToEol();
  } else if (!state.quiet) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (Info(state, info) && info.dwCursorPosition.X > 0) {
      COORD at = info.dwCursorPosition;
      at.X = 0;
      SetConsoleCursorPosition(state.out, at);
      ClearToEol();
    }
  }
  const std::string text = std::string(line) + "\r\n";
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
}

void SetQuiet(bool quiet) { State().quiet = quiet; }

void Flush() {
  ConsoleState& state = State();
  if (state.console || state.failed) return;
  Put(state, state.held.Flush());
}

void SetOutputForTesting(int fd, bool terminal) {
  ConsoleState& state = State();
  state = ConsoleState{};
  state.started = true;
  state.out = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  state.console = terminal;
}

}  // namespace Console
