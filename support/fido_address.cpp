#include "support/fido_address.h"

#include <string_view>

#include "support/numbers.h"

const FidoAddress NullAddress{};

void ClearAddress(FidoAddress& a) { a = NullAddress; }

namespace {

constexpr int64_t MaxAddressNumber = 65535;

// The n-th word of the address text as a field value. A word that is missing,
// empty or not a plain number (such as "12.5" as a net) gives 0. A word of
// digits above 65535 does not fit a field: false, and the caller refuses the
// whole text rather than store a clamped or wrapped number.
bool AddressWord(int n, std::string_view text, std::string_view delimiters, uint16_t& field) {
  std::string word = ExtractWord(n, text, delimiters);
  bool digitsOnly = !word.empty();
  for (char c : word) digitsOnly = digitsOnly && c >= '0' && c <= '9';
  int64_t value = 0;
  if (digitsOnly && (!ParseNumber(word, value) || value > MaxAddressNumber)) return false;
  field = digitsOnly ? static_cast<uint16_t>(value) : 0;
  return true;
}

}  // namespace

bool ParseAddress(const std::string& text, FidoAddress& a) {
  std::string s = CutString(text);
  if (s.empty()) return false;
  if (s[0] == '/') s.erase(0, 1);
  std::size_t at = s.find('@');
  if (at != std::string::npos) s.erase(at);
  if (s.empty()) return false;
  for (char c : s) {
    bool allowed = (c >= '0' && c <= '9') || c == ':' || c == '/' || c == '.';
    if (!allowed) return false;
  }

  // The fields are collected in a copy so that a refused text leaves the
  // caller's record as it was.
  FidoAddress result = a;
  bool hasZone = s.find(':') != std::string::npos;
  bool hasNet = s.find('/') != std::string::npos;
  bool fits = true;
  if (hasZone && hasNet) {
    fits = AddressWord(1, s, ":/.", result.zone) && AddressWord(2, s, ":/.", result.net) &&
           AddressWord(3, s, ":/.", result.node) && AddressWord(4, s, ":/.", result.point);
  } else if (hasZone) {
    // A zone alone names no field; the text is accepted and changes nothing.
  } else if (hasNet) {
    fits = AddressWord(1, s, "/", result.net) && AddressWord(2, s, "/.", result.node) &&
           AddressWord(3, s, "/.", result.point);
  } else if (s[0] == '.') {
    fits = AddressWord(1, std::string_view(s).substr(1), "", result.point);
  } else {
    fits = AddressWord(1, s, ".", result.node) && AddressWord(2, s, ".", result.point);
  }
  if (!fits) return false;
  a = result;
  return true;
}

std::string FormatAddress4D(const FidoAddress& a) {
  return FormatAddress3D(a) + "." + IntToStr(a.point);
}

std::string FormatAddress3D(const FidoAddress& a) {
  return IntToStr(a.zone) + ":" + IntToStr(a.net) + "/" + IntToStr(a.node);
}

std::string FormatAddress(const FidoAddress& a) {
  return a.point != 0 ? FormatAddress4D(a) : FormatAddress3D(a);
}

int32_t CompareAddress(const FidoAddress& a, const FidoAddress& b) {
  const uint16_t left[] = {a.zone, a.net, a.node, a.point};
  const uint16_t right[] = {b.zone, b.net, b.node, b.point};
  for (int i = 0; i < 4; ++i) {
    if (left[i] < right[i]) return -1;
    if (left[i] > right[i]) return 1;
  }
  return 0;
}
