/*
 * Turns the message open in a MessageBase into a short text that can be compared later.
 * FieldsValue walks the names, subject, date, addresses and text once and feeds them to a hash
 * chosen by template argument; both hash classes offer the same Bytes, Number and Value calls, so
 * one walk serves both. The order of the fields is part of the result: moving, adding or dropping
 * one changes every value taken afterwards. LegacyCheckValue hashes nothing and cuts its value
 * from a kludge line.
 */
#include "app/check_value.h"

#include <cstdint>

#include "support/coding.h"
#include "support/numbers.h"

namespace {

// 64-bit FNV-1a over the fields, each preceded by its length, so that no
// two different lists of fields give the same byte sequence.
class ByteHash {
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
    // Lowest byte first by shifting, so the value is the same whatever the byte order of the
    // machine.
    for (int i = 0; i < 8; ++i) raw[i] = static_cast<uint8_t>(n >> (8 * i));
    Bytes(raw, sizeof raw);
  }
  uint64_t Value() const { return value_; }

 private:
  uint64_t value_ = 0xcbf29ce484222325ULL;
};

// Like ByteHash, but eight bytes (little-endian) at a step, one multiply
// each; the bytes of a call that do not fill a word are taken with their
// count.
class WordHash {
 public:
  void Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) Mix(GetU64(p + i));
    // The low byte holds the count of left-over bytes and the bytes themselves go above it: a call
    // with 10 bytes mixes one whole word, then 2 | p[8] << 8 | p[9] << 16. At most seven are left,
    // so the last shift is 56. A size that is a multiple of eight still mixes a zero word.
    uint64_t tail = size - i;
    for (std::size_t k = 0; i + k < size; ++k) tail |= static_cast<uint64_t>(p[i + k]) << (8 * (k + 1));
    Mix(tail);
  }
  void Number(uint64_t n) { Mix(n); }
  // The words mixed so far, their bits spread over the whole value.
  uint64_t Value() const {
    uint64_t v = value_;
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ULL;
    v ^= v >> 33;
    return v;
  }

 private:
  static uint64_t GetU64(const uint8_t* p) { return GetU32(p) | static_cast<uint64_t>(GetU32(p + 4)) << 32; }
  void Mix(uint64_t word) {
    value_ = (value_ ^ word) * 0x9e3779b97f4a7c15ULL;
    value_ ^= value_ >> 29;
  }
  uint64_t value_ = 0x243f6a8885a308d3ULL;
};

template <class Hash>
void HashText(Hash& hash, const std::string& s) {
  hash.Number(s.size());
  hash.Bytes(s.data(), s.size());
}

template <class Hash>
void HashAddress(Hash& hash, const FidoAddress& a) {
  for (const uint16_t part : {a.zone, a.net, a.node, a.point}) hash.Number(part);
}

std::string Hex(uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  // The lowest four bits go to the last place, and leading zeros stay: 0x1f gives fourteen zeros
  // and "1f".
  for (int i = 0; i < 16; ++i) out[15 - i] = digits[(value >> (4 * i)) & 0xF];
  return out;
}

template <class Hash>
std::string FieldsValue(MessageBase& base) {
  Hash hash;
  HashText(hash, base.GetFrom());
  HashText(hash, base.GetTo());
  HashText(hash, base.GetSubj());
  DateTimeRec date;
  base.GetDate(date);
  for (const uint16_t part : {date.year, date.month, date.day, date.hour, date.minute, date.second})
    hash.Number(part);
  FidoAddress orig;
  FidoAddress dest;
  base.GetOrigDest(orig, dest);
  HashAddress(hash, orig);
  HashAddress(hash, dest);
  TextBuffer* text = base.GetTextBuffer();
  // Without a text buffer nothing is added, while an empty text still adds its size, 0.
  if (text != nullptr) {
    const int32_t size = text->GetSize();
    const int32_t position = text->GetPos();
    hash.Number(static_cast<uint64_t>(size));
    text->Seek(0);
    // WordHash closes each Bytes call with a tail word, so for it the piece size is part of the
    // value; ByteHash gives the same result however the text is split.
    uint8_t piece[CopyPieceSize];
    for (int32_t done = 0; done < size;) {
      const int32_t take = size - done < CopyPieceSize ? size - done : CopyPieceSize;
      text->Read(piece, static_cast<uint16_t>(take));
      hash.Bytes(piece, static_cast<std::size_t>(take));
      done += take;
    }
    // The caller finds the text at the position where it left it.
    text->Seek(position);
  }
  return Hex(hash.Value());
}

}  // namespace

std::string MessageCheckValue(MessageBase& base) { return FieldsValue<ByteHash>(base); }

std::string BatchCheckValue(MessageBase& base) { return FieldsValue<WordHash>(base); }

std::string LegacyCheckValue(MessageBase& base) {
  std::string line;
  base.GetKludge(KludgeMsgIdScan, line, MaxStringLength);
  // A line of 20 characters gives those from index 12 on. The size test keeps the unsigned
  // subtraction from wrapping on a shorter line, which is returned whole.
  return line.size() > LegacyCheckLength ? line.substr(line.size() - LegacyCheckLength) : line;
}
