#include "app/check_value.h"

#include <cstdint>

#include "support/numbers.h"

namespace {

// 64-bit FNV-1a over the fields, each preceded by its length, so that no
// two different lists of fields give the same byte sequence.
class Hash {
 public:
  void Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      value_ ^= p[i];
      value_ *= 0x100000001b3ULL;
    }
  }
  void Number(uint64_t n) {
    uint8_t raw[8];
    for (int i = 0; i < 8; ++i) raw[i] = static_cast<uint8_t>(n >> (8 * i));
    Bytes(raw, sizeof raw);
  }
  void Text(const std::string& s) {
    Number(s.size());
    Bytes(s.data(), s.size());
  }
  void Address(const FidoAddress& a) {
    for (const int16_t part : {a.zone, a.net, a.node, a.point}) Number(static_cast<uint16_t>(part));
  }
  std::string Hex() const {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 16; ++i) out[15 - i] = digits[(value_ >> (4 * i)) & 0xF];
    return out;
  }

 private:
  uint64_t value_ = 0xcbf29ce484222325ULL;
};

}  // namespace

std::string MessageCheckValue(MessageBase& base) {
  Hash hash;
  hash.Text(base.GetFrom());
  hash.Text(base.GetTo());
  hash.Text(base.GetSubj());
  DateTimeRec date;
  base.GetDate(date);
  for (const uint16_t part : {date.year, date.month, date.day, date.hour, date.minute, date.second})
    hash.Number(part);
  FidoAddress orig;
  FidoAddress dest;
  base.GetOrigDest(orig, dest);
  hash.Address(orig);
  hash.Address(dest);
  TextBuffer* text = base.GetTextBuffer();
  if (text != nullptr) {
    const int32_t size = text->GetSize();
    const int32_t position = text->GetPos();
    hash.Number(static_cast<uint64_t>(size));
    text->Seek(0);
    uint8_t piece[CopyPieceSize];
    for (int32_t done = 0; done < size;) {
      const int32_t take = size - done < CopyPieceSize ? size - done : CopyPieceSize;
      text->Read(piece, static_cast<uint16_t>(take));
      hash.Bytes(piece, static_cast<std::size_t>(take));
      done += take;
    }
    text->Seek(position);
  }
  return hash.Hex();
}

std::string LegacyCheckValue(MessageBase& base) {
  std::string line;
  base.GetKludge(KludgeMsgIdScan, line, MaxStringLength);
  return line.size() > LegacyCheckLength ? line.substr(line.size() - LegacyCheckLength) : line;
}
