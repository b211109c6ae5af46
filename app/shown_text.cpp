/*
 * Turns the raw bytes of a message field into text for display, and works out which charset those
 * bytes are in. MessageCharset takes the name from the kludge through CharsetOfChrsLine and falls
 * back to the configuration; its result serves as the charset argument of ShownText. ShownText
 * returns printable ASCII at once, sends converted text through EscapeControls, and escapes byte
 * by byte when the conversion fails. Escaping has to follow conversion, because which bytes are
 * controls depends on the display charset.
 */
#include "app/shown_text.h"

#include "app/config.h"
#include "msgbase/message_base.h"
#include "support/platform/display_charset.h"

namespace {

constexpr char Hex[] = "0123456789abcdef";

// Writes the low eight bits of the code only, always as two digits: 0x1B becomes \x1b and 0
// becomes \x00.
void AppendEscape(std::string& out, unsigned code) {
  switch (code) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\x";
      out += Hex[(code >> 4) & 0xF];
      out += Hex[code & 0xF];
  }
}

bool PlainAscii(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Escapes the controls of text in the display charset.
std::string EscapeControls(std::string_view text) {
  const std::string& display = DisplayCharset();
  const bool utf8 = display == "UTF-8";
  // The ISO 8859 sets keep 0x80 to 0x9F for the C1 controls; the DOS and
  // Windows code pages and KOI8 have letters there.
  const bool c1Bytes = StartsWith(display, "ISO-8859") || StartsWith(display, "ISO8859");
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      AppendEscape(out, byte);
    } else if (utf8 && byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // UTF-8 encodes U+0080 to U+009F as 0xC2 and a second byte equal to the code, so C2 9B is
      // shown as \x9b. The increment consumes that second byte, which would otherwise be copied on
      // the next round.
      AppendEscape(out, static_cast<unsigned char>(text[++i]));
    } else if (c1Bytes && byte >= 0x80 && byte <= 0x9F) {
      AppendEscape(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace

std::string CharsetOfChrsLine(std::string_view line) {
  std::size_t at = line.find(':');
  if (at == std::string_view::npos) return {};
  ++at;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::size_t end = at;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  std::string name(line.substr(at, end - at));
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (name == "LATIN-1") return "ISO-8859-1";
  if (name == "IBMPC") return "CP437";
  if (name == "+7_FIDO" || name == "+7") return "CP866";
  if (name == "MAC") return "MACINTOSH";
  if (name == "UTF8") return "UTF-8";
  // Other names pass through in upper case; whether they can be converted from shows only in
  // ShownText.
  return name;
}

std::string MessageCharset(MessageBase& base) {
  std::string line;
  // The literal is split because C is a hex digit: written in one piece, the escape would be read
  // as \x1C.
  if (base.GetKludge("\x01" "CHRS:", line, 255)) {
    const std::string named = CharsetOfChrsLine(line);
    if (!named.empty()) return named;
  }
  return config.Charset;
}

std::string ShownText(std::string_view bytes, const std::string& charset) {
  if (PlainAscii(bytes)) return std::string(bytes);
  std::string converted;
  if (ConvertForDisplay(bytes, charset, converted)) return EscapeControls(converted);
  // With no usable charset the meaning of bytes from 0x80 up is unknown, so they are shown as
  // codes.
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F)
      AppendEscape(out, byte);
    else
      out += c;
  }
  return out;
}
