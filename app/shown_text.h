// Message fields as the console and the log show them: in the display
// charset (support/platform/display_charset.h), converted from the
// message's own charset, and with every control character written as an
// escape, so that no field can move the cursor, clear the screen, set a
// window title or start a line of its own (a forged log line).
#pragma once

#include <string>
#include <string_view>

class MessageBase;

// The charset of the open message: the identifier of its CHRS kludge
// (FTS-5003: "CP866 2", "LATIN-1 2", "UTF-8 4", "IBMPC 2", "+7_FIDO 2"), in
// the naming of the conversion; without one, CHARSET of the configuration.
std::string MessageCharset(MessageBase& base);
// The identifier of a CHRS kludge line ("\x01CHRS: CP866 2") in the naming
// of the conversion ("CP866"); empty when the line names none.
std::string CharsetOfChrsLine(std::string_view line);

// `bytes` of the charset `charset` as shown: converted into the display
// charset (a text of printable ASCII as it is), then C0 controls, DEL and
// the C1 controls of the display charset escaped: "\n", "\r", "\t" and
// "\xNN" (the code of the character) for the others. A charset that cannot
// be converted from leaves ASCII as it is and shows other bytes as "\xNN".
std::string ShownText(std::string_view bytes, const std::string& charset);
