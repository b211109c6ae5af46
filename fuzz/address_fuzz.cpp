// ParseAddress and the number and word primitives. The input is
//   byte 0     the word number n for ExtractWord (as a signed byte)
//   byte 1     the count d of delimiter bytes (taken modulo 8)
//   d bytes    the delimiters
//   the rest   the text
// The text goes through every primitive; what they give back must keep the
// rules their headers state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "support/fido_address.h"
#include "support/numbers.h"

namespace {

void CheckNumbers(std::string_view text) {
  int64_t value = 0;
  if (ParseNumber(text, value)) {
    FuzzCheck(value >= -4294967295LL && value <= 4294967295LL, "ParseNumber beyond 32 bits");
    // The decimal text of a value that fits 32 bits reads back as that value.
    if (value >= INT32_MIN && value <= INT32_MAX) {
      int64_t again = 0;
      FuzzCheck(ParseNumber(IntToStr(static_cast<int32_t>(value)), again) && again == value,
                "IntToStr does not read back");
    }
  }
  const int16_t i = StrToInt(text);
  const uint16_t w = StrToWord(text);
  if (!ParseNumber(text, value)) {
    FuzzCheck(i == 0 && w == 0, "a refused number gives a value");
  } else {
    FuzzCheck(i == ((value >= INT16_MIN && value <= INT16_MAX) ? value : 0), "StrToInt range");
    FuzzCheck(w == ((value >= 0 && value <= UINT16_MAX) ? value : 0), "StrToWord range");
  }
  FuzzCheck(CutString(text).size() == std::min<std::size_t>(text.size(), MaxStringLength), "CutString length");
}

void CheckWord(int n, std::string_view text, std::string_view delimiters) {
  const std::string word = ExtractWord(n, text, delimiters);
  FuzzCheck(word.size() <= MaxStringLength, "ExtractWord longer than 255");
  if (n <= 0) FuzzCheck(word.empty(), "ExtractWord for n <= 0");
  for (char c : word) FuzzCheck(delimiters.find(c) == std::string_view::npos, "ExtractWord holds a delimiter");
  if (!word.empty()) FuzzCheck(text.find(word) != std::string_view::npos, "ExtractWord not in the text");
}

void CheckAddress(const std::string& text) {
  FidoAddress a{1, 2, 3, 4};
  const FidoAddress before = a;
  if (!ParseAddress(text, a)) {
    FuzzCheck(CompareAddress(a, before) == 0, "a refused address changed the record");
    return;
  }
  // Every text form reads back as the address it shows.
  for (const std::string& form : {FormatAddress4D(a), FormatAddress(a)}) {
    FidoAddress back;
    FuzzCheck(ParseAddress(form, back) && CompareAddress(back, a) == 0, "formatted address does not read back");
  }
  // The 3D form names a point field too, and leaves it 0.
  FidoAddress back3d{9, 9, 9, 9};
  FidoAddress expected = a;
  expected.point = 0;
  FuzzCheck(ParseAddress(FormatAddress3D(a), back3d) && CompareAddress(back3d, expected) == 0,
            "3D form does not read back");
  FuzzCheck(CompareAddress(a, before) == -CompareAddress(before, a), "CompareAddress not antisymmetric");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int n = static_cast<int8_t>(data[0]);
  const std::size_t d = std::min<std::size_t>(data[1] % 8, size - 2);
  const std::string delimiters(reinterpret_cast<const char*>(data + 2), d);
  const std::string text(reinterpret_cast<const char*>(data + 2 + d), size - 2 - d);

  CheckNumbers(text);
  CheckWord(n, text, delimiters);
  CheckWord(n, text, ":/.");
  CheckAddress(text);
  return 0;
}
