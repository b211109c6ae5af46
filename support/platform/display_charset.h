// The character set that names and subjects are shown in (the console and
// the log), and the conversion of a message's own text into it. Only what is
// shown is converted; what is stored is never touched.
#pragma once

#include <string>
#include <string_view>

// The display character set in the conversion's own naming ("UTF-8",
// "ISO-8859-1", "CP866"): on POSIX the charset of the locale the program was
// started in (LC_ALL, LC_CTYPE, LANG), UTF-8 for the C and POSIX locales,
// which say nothing about what reads the output (journald and mail read
// UTF-8); on Windows the console's output code page, else the ANSI one.
const std::string& DisplayCharset();

// `text` in the charset `from` (a name as DisplayCharset gives it, "CP866",
// "CP437", "ISO-8859-1", "UTF-8", "KOI8-R", ...) converted into the display
// charset; a character that the display charset lacks, or a byte that is no
// character of `from`, becomes '?'. False (and `out` untouched) when the
// conversion between the two is not known here.
bool ConvertForDisplay(std::string_view text, const std::string& from, std::string& out);
