// The message text operations shared by every format: reading and writing
// lines of the text buffer, raw bytes, finding, setting and deleting kludge
// lines, and the addresses carried by the MSGID, INTL, FMPT and TOPT kludges.
//
// A line ends at CR, CR LF or NUL; a lone LF is part of the line. Lines
// written here end with a single CR.

#include <cstring>
#include <vector>

#include "msgbase/message_base.h"
#include "support/msgid_serial.h"
#include "support/numbers.h"
#include "support/platform/platform.h"
#include "support/text_z.h"

namespace {

constexpr int32_t LinePieceSize = 1024;
constexpr char CR = 0x0D;
constexpr char LF = 0x0A;

bool StartsWith(const char* line, const char* name, std::size_t n) {
  return std::strlen(line) >= n && std::memcmp(line, name, n) == 0;
}

bool StartsWith(const std::string& line, const char* name) {
  const std::size_t n = std::strlen(name);
  return line.size() >= n && line.compare(0, n, name) == 0;
}

// Writes bytes of any length to a stream whose Write takes a 16-bit count.
void WriteAll(ByteStream& stream, const char* bytes, std::size_t count) {
  while (count > 0) {
    const uint16_t piece = count > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
    stream.Write(bytes, piece);
    bytes += piece;
    count -= piece;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Lines and raw bytes

void MessageBase::GetStringZ(char* dest, uint16_t max) {
  dest[0] = '\0';
  if (text == nullptr) return;
  int32_t kept = 0;
  char piece[LinePieceSize];
  for (;;) {
    const int32_t position = text->GetPos();
    int32_t n = text->GetSize() - position;
    if (n <= 0) return;
    if (n > LinePieceSize) n = LinePieceSize;
    text->Read(piece, static_cast<uint16_t>(n));

    int32_t end = 0;
    while (end < n && piece[end] != CR && piece[end] != '\0') ++end;

    // Keep what still fits under the maximum; the rest of the line is read
    // over and dropped.
    const int32_t take = end < max - kept ? end : max - kept;
    if (take > 0) {
      std::memcpy(dest + kept, piece, static_cast<std::size_t>(take));
      kept += take;
      dest[kept] = '\0';
    }
    if (end == n) {
      text->Seek(position + n);
      continue;
    }

    int32_t next = position + end + 1;
    if (piece[end] == CR) {
      // A CR LF pair is one line end, also when the LF is the first byte
      // after this piece.
      if (end + 1 < n) {
        if (piece[end + 1] == LF) ++next;
      } else if (next < text->GetSize()) {
        char after = 0;
        text->Seek(next);
        text->Read(&after, 1);
        if (after == LF) ++next;
      }
    }
    text->Seek(next);
    return;
  }
}

void MessageBase::GetString(std::string& line, uint16_t max) {
  char buffer[MaxStringLength + 1];
  GetStringZ(buffer, max < MaxStringLength ? max : static_cast<uint16_t>(MaxStringLength));
  line = buffer;
}

void MessageBase::PutStringZ(const char* line) {
  if (text == nullptr) return;
  WriteAll(*text, line, std::strlen(line));
  text->Write(&CR, 1);
}

void MessageBase::PutString(const std::string& line) { PutStringZ(line.c_str()); }

bool MessageBase::EndOfText() { return text == nullptr || text->GetPos() >= text->GetSize(); }

void MessageBase::SetTextPos(int32_t position) {
  if (text != nullptr) text->Seek(position);
}

int32_t MessageBase::GetTextPos() { return text != nullptr ? text->GetPos() : 0; }

int32_t MessageBase::GetTextSize() { return text != nullptr ? text->GetSize() : 0; }

void MessageBase::TruncateText() {
  if (text != nullptr) text->Truncate();
}

void MessageBase::ReadText(void* buffer, uint16_t count) {
  if (text != nullptr) text->Read(buffer, count);
}

void MessageBase::WriteText(const void* buffer, uint16_t count) {
  if (text != nullptr) text->Write(buffer, count);
}

TextBuffer* MessageBase::GetTextBuffer() { return text; }

// ---------------------------------------------------------------------------
// Kludge lines

bool MessageBase::GetKludgeZ(const char* name, char* dest, uint16_t max) {
  const std::size_t n = std::strlen(name);
  dest[0] = '\0';
  SetTextPos(0);
  while (!EndOfText()) {
    GetStringZ(dest, max);
    // A line equal to the name is no kludge of that name.
    if (std::strlen(dest) > n && std::memcmp(dest, name, n) == 0) return true;
  }
  return false;
}

bool MessageBase::GetKludge(const std::string& name, std::string& line, uint16_t max) {
  char buffer[MaxStringLength + 1];
  const bool found =
      GetKludgeZ(name.c_str(), buffer, max < MaxStringLength ? max : static_cast<uint16_t>(MaxStringLength));
  line = buffer;
  return found;
}

namespace {

// Rebuilds the text line by line into a scratch buffer: lines that begin with
// `name` are replaced by `line` (or dropped when `line` is null), every other
// line is written as read. When nothing was replaced and a line is given, the
// line goes first and the old text follows unchanged byte for byte. The text
// position ends at the end of the text.
void RewriteKludges(MessageBase& base, const char* name, const char* line) {
  TextBuffer* text = base.GetTextBuffer();
  if (text == nullptr) return;
  TextBufferPtr scratch(NewTextBuffer(TextSizeHint));
  std::vector<char> lineBuffer(KludgeLineBufferSize);
  const std::size_t n = std::strlen(name);
  bool replaced = false;

  base.SetTextPos(0);
  while (!base.EndOfText()) {
    base.GetStringZ(lineBuffer.data(), KludgeLineBufferSize - 1);
    if (StartsWith(lineBuffer.data(), name, n)) {
      replaced = true;
      if (line == nullptr) continue;
      WriteAll(*scratch, line, std::strlen(line));
    } else {
      WriteAll(*scratch, lineBuffer.data(), std::strlen(lineBuffer.data()));
    }
    scratch->Write(&CR, 1);
  }
  if (!replaced && line != nullptr) {
    scratch->Seek(0);
    scratch->Truncate();
    WriteAll(*scratch, line, std::strlen(line));
    scratch->Write(&CR, 1);
    text->Seek(0);
    scratch->CopyFrom(*text, text->GetSize());
  }

  text->Seek(0);
  text->Truncate();
  scratch->Seek(0);
  text->CopyFrom(*scratch, scratch->GetSize());
}

}  // namespace

void MessageBase::SetKludgeZ(const char* name, const char* line) { RewriteKludges(*this, name, line); }

void MessageBase::SetKludge(const std::string& name, const std::string& line) {
  RewriteKludges(*this, name.c_str(), line.c_str());
}

void MessageBase::DeleteKludgeZ(const char* name) { RewriteKludges(*this, name, nullptr); }

void MessageBase::DeleteKludge(const std::string& name) { RewriteKludges(*this, name.c_str(), nullptr); }

// ---------------------------------------------------------------------------
// Addresses in kludge lines

void MessageBase::ParseOrigKludge(const std::string& line, FidoAddress& orig) {
  if (StartsWith(line, KludgeMsgId)) ParseAddress(ExtractWord(2, line, " "), orig);
  if (StartsWith(line, KludgeIntl)) {
    const int16_t point = orig.point;
    ParseAddress(ExtractWord(3, line, " "), orig);
    orig.point = point;
  } else if (StartsWith(line, KludgeFmpt)) {
    orig.point = StrToInt(ExtractWord(2, line, " "));
  }
}

void MessageBase::ParseDestKludge(const std::string& line, FidoAddress& dest) {
  if (StartsWith(line, KludgeIntl)) {
    const int16_t point = dest.point;
    ParseAddress(ExtractWord(2, line, " "), dest);
    dest.point = point;
  } else if (StartsWith(line, KludgeTopt)) {
    dest.point = StrToInt(ExtractWord(2, line, " "));
  }
}

void MessageBase::ApplyOrigKludges(FidoAddress& orig) {
  std::string line;
  SetTextPos(0);
  while (!EndOfText()) {
    GetString(line, MaxStringLength);
    if (!line.empty() && line[0] == '\x01') ParseOrigKludge(line, orig);
  }
}

void MessageBase::ApplyDestKludges(FidoAddress& dest) {
  std::string line;
  SetTextPos(0);
  while (!EndOfText()) {
    GetString(line, MaxStringLength);
    if (!line.empty() && line[0] == '\x01') ParseDestKludge(line, dest);
  }
}

void MessageBase::ApplyAddressKludges(FidoAddress& orig, FidoAddress& dest) {
  std::string line;
  SetTextPos(0);
  while (!EndOfText()) {
    GetString(line, MaxStringLength);
    if (!line.empty() && line[0] == '\x01') {
      ParseOrigKludge(line, orig);
      ParseDestKludge(line, dest);
    }
  }
}

void MessageBase::GetOrig(FidoAddress& orig) {
  ClearAddress(orig);
  ApplyOrigKludges(orig);
}

void MessageBase::GetDest(FidoAddress& dest) {
  ClearAddress(dest);
  ApplyDestKludges(dest);
}

void MessageBase::GetOrigDest(FidoAddress& orig, FidoAddress& dest) {
  ClearAddress(orig);
  ClearAddress(dest);
  ApplyAddressKludges(orig, dest);
}

std::string MsgIdLine(const FidoAddress& orig, const std::string& serial) {
  return std::string(KludgeMsgId) + " " + FormatAddress(orig) + " " + serial;
}

std::string IntlLine(const FidoAddress& dest, const FidoAddress& orig) {
  return std::string(KludgeIntl) + " " + FormatAddress3D(dest) + " " + FormatAddress3D(orig);
}

std::string FmptLine(int16_t point) { return std::string(KludgeFmpt) + " " + IntToStr(point); }

std::string ToptLine(int16_t point) { return std::string(KludgeTopt) + " " + IntToStr(point); }

void MessageBase::SetOrig(const FidoAddress& orig, bool newSerial) {
  std::string serial;
  std::string line;
  if (!newSerial && GetKludge(KludgeMsgId, line, MaxStringLength)) {
    serial = ExtractWord(3, line, " ");
  } else {
    serial = NewMsgIdSerial();
  }
  SetKludge(KludgeMsgId, MsgIdLine(orig, serial));
  if (IsAreaFlag(AreaNetmail)) {
    FidoAddress dest;
    GetDest(dest);
    SetKludge(KludgeIntl, IntlLine(dest, orig));
    if (orig.point == 0) {
      DeleteKludge(KludgeFmpt);
    } else {
      SetKludge(KludgeFmpt, FmptLine(orig.point));
    }
  }
}

void MessageBase::SetDest(const FidoAddress& dest) {
  if (!IsAreaFlag(AreaNetmail)) return;
  FidoAddress orig;
  GetOrig(orig);
  SetKludge(KludgeIntl, IntlLine(dest, orig));
  if (dest.point == 0) {
    DeleteKludge(KludgeTopt);
  } else {
    SetKludge(KludgeTopt, ToptLine(dest.point));
  }
}

void MessageBase::SetOrigDest(const FidoAddress& orig, const FidoAddress& dest) {
  SetOrig(orig, false);
  SetDest(dest);
}
