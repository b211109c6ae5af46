// The console: text, line ends, the cursor and the text colour. Only app/
// writes to it. On a terminal (a console window) the progress line is
// rewritten in place; when the output is not a terminal the layer keeps the
// current line in memory (held_line.h) and writes it once at its line end, so
// a log holds the transcript a person sees on screen. A terminal that says
// it is dumb (TERM=dumb) is written to as no terminal: no escape sequence.
#pragma once

#include <string_view>

namespace Console {
void Write(std::string_view text);
void WriteLineEnd();  // LF on Linux, CR LF on Windows
void GetCursor(int& column, int& row);
void SetCursor(int column, int row);
void ClearToEol();
// 16-colour palette index, background kept. Nothing when NO_COLOR is set
// to a non-empty value, or the output is no terminal.
void SetTextColor(int color);
// Back to the colour the console had before the first SetTextColor.
void ResetColor();
// True when nothing stands on the current line yet (the cursor is at the
// start of a line that nothing was written to).
bool AtLineStart();
// True once a write failed (a closed pipe, a full disk): nothing more is
// written, and a stop is asked for (platform.h, StopRequested) so that the
// run finishes the message at hand and its area's end work.
bool Failed();
// How grave a line on standard error is.
enum class Severity { Error, Warning };
// A diagnostic (a failure, a warning, a fatal error) on standard error at
// once, with the line end of WriteLineEnd. Whatever stands on the current
// line of standard output (the progress line) is taken away first, so that
// on a terminal the transcript reads as one; the next progress goes on
// below. When standard error is the systemd journal (JOURNAL_STREAM names
// it) the line starts with its syslog priority, "<3>" or "<4>", which
// journald takes as the line's priority and drops.
void WriteErrorLine(std::string_view line, Severity severity = Severity::Error);
// -q: nothing more on standard output; standard error is not touched.
void SetQuiet(bool quiet);
// Writes out anything held back (called before the process ends).
void Flush();

// Tests: write to `fd` instead of standard output and act as if it were a
// terminal or not; forgets the cursor and any held-back line.
void SetOutputForTesting(int fd, bool terminal);
}  // namespace Console
