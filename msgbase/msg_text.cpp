// The message text operations shared by every format: reading and writing
// lines of the text buffer, raw bytes, finding, setting and deleting kludge
// lines, and the addresses carried by the MSGID, INTL, FMPT and TOPT kludges.
//
// A line ends at CR, CR LF or NUL; a lone LF is part of the line. Lines
// written here end with a single CR.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "support/msgid_serial.h"
#include "support/numbers.h"
#include "support/platform/platform.h"
#include "support/text_z.h"

namespace {

constexpr char CR = 0x0D;
constexpr char LF = 0x0A;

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
  // The line is looked for in the buffer's own blocks rather than in copied
  // pieces: the same line, cut the same way, and the same new position.
  const int32_t size = text->GetSize();
  int32_t position = text->GetPos();
  if (position < 0 || size - position <= 0) return;
  int32_t kept = 0;
  while (position < size) {
    int32_t available = 0;
    const uint8_t* bytes = text->Peek(position, available);
    if (bytes == nullptr) break;
    const void* cr = std::memchr(bytes, CR, static_cast<std::size_t>(available));
    const int32_t toCr = cr != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(cr) - bytes) : available;
    const void* nul = std::memchr(bytes, '\0', static_cast<std::size_t>(toCr));
    const int32_t end = nul != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(nul) - bytes) : toCr;

    // Keep what still fits under the maximum; the rest of the line is read
    // over and dropped.
    const int32_t take = end < max - kept ? end : max - kept;
    if (take > 0) {
      std::memcpy(dest + kept, bytes, static_cast<std::size_t>(take));
      kept += take;
      dest[kept] = '\0';
    }
    if (end == available) {
      position += available;
      continue;
    }
    position += end + 1;
    // A CR LF pair is one line end, wherever a block ends.
    if (bytes[end] == CR && position < size) {
      int32_t more = 0;
      const uint8_t* after = end + 1 < available ? bytes + end + 1 : text->Peek(position, more);
      if (after != nullptr && *after == LF) ++position;
    }
    break;
  }
  text->Seek(position);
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

// The scratch text of a rewrite, read back into the message text by
// CopyFrom, which grows the text once to its new size (as from a scratch
// TextBuffer: the text's blocks come out the same).
class ScratchText final : public ByteStream {
 public:
  std::string bytes;
  void Read(void* dest, uint16_t count) override {
    const std::size_t take = std::min<std::size_t>(count, bytes.size() - std::min(bytes.size(), at_));
    if (take > 0) std::memcpy(dest, bytes.data() + at_, take);
    at_ += take;
  }
  void Write(const void*, uint16_t) override {}
  void Seek(int32_t position) override { at_ = static_cast<std::size_t>(std::max(position, 0)); }
  int32_t GetPos() override { return static_cast<int32_t>(at_); }
  int32_t GetSize() override { return static_cast<int32_t>(bytes.size()); }
  void Flush() override {}
  void Truncate() override {}
  void Done() override {}
  ~ScratchText() override = default;

 private:
  std::size_t at_ = 0;
};

// The whole text in one piece, for the operations that walk every line: the
// buffer's own first block when it holds all of it, else a copy.
class WholeText {
 public:
  explicit WholeText(TextBuffer& text) {
    const int32_t size = text.GetSize();
    int32_t available = 0;
    const uint8_t* first = text.Peek(0, available);
    if (size <= 0) return;
    if (available == size) {
      bytes_ = reinterpret_cast<const char*>(first);
      size_ = static_cast<std::size_t>(size);
      return;
    }
    copy_.resize(static_cast<std::size_t>(size));
    for (int32_t at = 0; at < size;) {
      const uint8_t* piece = text.Peek(at, available);
      if (piece == nullptr) break;
      std::memcpy(&copy_[static_cast<std::size_t>(at)], piece, static_cast<std::size_t>(available));
      at += available;
    }
    bytes_ = copy_.data();
    size_ = copy_.size();
  }
  const char* data() const { return bytes_; }
  std::size_t size() const { return size_; }
  // Every line ends at a CR: no NUL, no LF (so no CR LF pair) and a CR as
  // the last byte. Such a text reads back line by line exactly as it is.
  bool PlainLines() const {
    return size_ > 0 && bytes_[size_ - 1] == CR && std::memchr(bytes_, '\0', size_) == nullptr &&
           std::memchr(bytes_, LF, size_) == nullptr;
  }
  // The next line start at or after `from` whose first byte is `first`, in a
  // text whose lines end at CR only; size() when there is none.
  std::size_t NextLineStartingWith(std::size_t from, char first) const {
    while (from < size_) {
      const void* hit = std::memchr(bytes_ + from, first, size_ - from);
      if (hit == nullptr) return size_;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes_);
      if (at == 0 || bytes_[at - 1] == CR) return at;
      from = at + 1;
    }
    return size_;
  }
  // Where the line that starts at `at` ends (its CR, or the end).
  std::size_t LineEnd(std::size_t at) const {
    const void* cr = std::memchr(bytes_ + at, CR, size_ - at);
    return cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes_) : size_;
  }

 private:
  std::string copy_;
  const char* bytes_ = "";
  std::size_t size_ = 0;
};

// The next line of the text from `pos`, as GetStringZ reads it: it ends at
// CR, CR LF or NUL, `length` counts its bytes before the line end and `pos`
// moves past the line end. False at the end of the text.
bool NextLine(const WholeText& whole, std::size_t& pos, std::size_t& start, std::size_t& length) {
  const std::size_t size = whole.size();
  if (pos >= size) return false;
  const char* bytes = whole.data();
  start = pos;
  const void* cr = std::memchr(bytes + pos, CR, size - pos);
  const std::size_t toCr = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - bytes) : size;
  const void* nul = std::memchr(bytes + pos, '\0', toCr - pos);
  const std::size_t end = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : toCr;
  length = end - start;
  if (end == size) {
    pos = size;
  } else {
    pos = end + 1;
    if (bytes[end] == CR && pos < size && bytes[pos] == LF) ++pos;
  }
  return true;
}

// Rebuilds the text line by line into a scratch text: lines that begin with
// `name` are replaced by `line` (or dropped when `line` is null), every other
// line is written as read, whole whatever its length. When
// nothing was replaced and a line is given, the line goes first and the old
// text follows unchanged byte for byte. The text position ends at the end of
// the text. (The lines are taken from the text in one piece, as GetStringZ
// would read them; a text whose lines all end at a CR comes out of that
// unchanged but for the lines of the name, so only those are looked for.)
void RewriteKludges(MessageBase& base, const char* name, const char* line) {
  TextBuffer* text = base.GetTextBuffer();
  if (text == nullptr) return;
  const WholeText whole(*text);
  const std::size_t lineLength = line != nullptr ? std::strlen(line) : 0;
  ScratchText scratch;
  scratch.bytes.reserve(whole.size() + lineLength + 1);
  const std::size_t n = std::strlen(name);
  bool replaced = false;

  const bool plainName = n > 0 && std::memchr(name, CR, n) == nullptr && std::memchr(name, LF, n) == nullptr;
  if (plainName && whole.PlainLines()) {
    std::size_t copied = 0;
    for (std::size_t at = whole.NextLineStartingWith(0, name[0]); at < whole.size();
         at = whole.NextLineStartingWith(at + 1, name[0])) {
      if (at + n > whole.size() || std::memcmp(whole.data() + at, name, n) != 0) continue;
      const std::size_t end = whole.LineEnd(at);
      scratch.bytes.append(whole.data() + copied, at - copied);
      if (line != nullptr) {
        scratch.bytes.append(line, lineLength);
        scratch.bytes.push_back(CR);
      }
      copied = end + 1;
      at = end;
      replaced = true;
    }
    scratch.bytes.append(whole.data() + copied, whole.size() - copied);
  } else {
    std::size_t pos = 0;
    std::size_t start = 0;
    std::size_t length = 0;
    while (NextLine(whole, pos, start, length)) {
      if (length >= n && std::memcmp(whole.data() + start, name, n) == 0) {
        replaced = true;
        if (line == nullptr) continue;
        scratch.bytes.append(line, lineLength);
      } else {
        scratch.bytes.append(whole.data() + start, length);
      }
      scratch.bytes.push_back(CR);
    }
  }
  if (!replaced && line != nullptr) {
    scratch.bytes.assign(line, lineLength);
    scratch.bytes.push_back(CR);
    scratch.bytes.append(whole.data(), whole.size());
  }

  text->Seek(0);
  text->Truncate();
  scratch.Seek(0);
  text->CopyFrom(scratch, scratch.GetSize());
}

// Hands every kludge line (first byte 0x01, cut to 255 characters) to `use`,
// in text order; the text position ends at the end of the text.
template <class Use>
void ForEachKludgeLine(MessageBase& base, Use use) {
  TextBuffer* text = base.GetTextBuffer();
  if (text == nullptr) return;
  std::string kludge;
  {
    const WholeText whole(*text);
    if (whole.size() > 0 && std::memchr(whole.data(), '\0', whole.size()) == nullptr &&
        std::memchr(whole.data(), LF, whole.size()) == nullptr) {
      // Lines end at CR only: a kludge line is a 0x01 at the start or after a CR.
      for (std::size_t at = whole.NextLineStartingWith(0, '\x01'); at < whole.size();
           at = whole.NextLineStartingWith(at + 1, '\x01')) {
        const std::size_t end = whole.LineEnd(at);
        kludge.assign(whole.data() + at, std::min<std::size_t>(end - at, MaxStringLength));
        use(kludge);
        at = end;
      }
    } else {
      std::size_t pos = 0;
      std::size_t start = 0;
      std::size_t length = 0;
      while (NextLine(whole, pos, start, length)) {
        if (length == 0 || whole.data()[start] != '\x01') continue;
        kludge.assign(whole.data() + start, std::min<std::size_t>(length, MaxStringLength));
        use(kludge);
      }
    }
  }
  text->Seek(text->GetSize());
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
    const uint16_t point = orig.point;
    ParseAddress(ExtractWord(3, line, " "), orig);
    orig.point = point;
  } else if (StartsWith(line, KludgeFmpt)) {
    orig.point = StrToWord(ExtractWord(2, line, " "));
  }
}

void MessageBase::ParseDestKludge(const std::string& line, FidoAddress& dest) {
  if (StartsWith(line, KludgeIntl)) {
    const uint16_t point = dest.point;
    ParseAddress(ExtractWord(2, line, " "), dest);
    dest.point = point;
  } else if (StartsWith(line, KludgeTopt)) {
    dest.point = StrToWord(ExtractWord(2, line, " "));
  }
}

void MessageBase::ApplyOrigKludges(FidoAddress& orig) {
  ForEachKludgeLine(*this, [&](const std::string& line) { ParseOrigKludge(line, orig); });
}

void MessageBase::ApplyDestKludges(FidoAddress& dest) {
  ForEachKludgeLine(*this, [&](const std::string& line) { ParseDestKludge(line, dest); });
}

void MessageBase::ApplyAddressKludges(FidoAddress& orig, FidoAddress& dest) {
  ForEachKludgeLine(*this, [&](const std::string& line) {
    ParseOrigKludge(line, orig);
    ParseDestKludge(line, dest);
  });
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

std::string FmptLine(uint16_t point) { return std::string(KludgeFmpt) + " " + IntToStr(point); }

std::string ToptLine(uint16_t point) { return std::string(KludgeTopt) + " " + IntToStr(point); }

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
