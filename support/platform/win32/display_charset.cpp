// The display charset is the console's output code page (the ANSI code page
// when there is no console); the conversion goes through UTF-16 with
// MultiByteToWideChar and WideCharToMultiByte.

#include "support/platform/display_charset.h"

#include <vector>

#include "support/platform/win32/win32_api.h"

namespace {

struct CodePageName {
  const char* name;
  UINT page;
};

// Searched both ways: PageOf goes from name to number, DisplayCharset from number to name.
constexpr CodePageName CodePages[] = {
    {"UTF-8", 65001},      {"CP866", 866},       {"CP437", 437},   {"CP850", 850},   {"CP852", 852},
    {"CP1250", 1250},      {"CP1251", 1251},     {"CP1252", 1252}, {"KOI8-R", 20866}, {"KOI8-U", 21866},
    {"ISO-8859-1", 28591}, {"ISO-8859-2", 28592}, {"ISO-8859-5", 28595}, {"ISO-8859-15", 28605},
};

// The match is exact and case-sensitive, so "utf-8" is not found. 0 means unknown, and
// ConvertForDisplay then fails.
UINT PageOf(const std::string& name) {
  for (const CodePageName& known : CodePages)
    if (name == known.name) return known.page;
  return 0;
}

UINT DisplayPage() {
  const UINT console = GetConsoleOutputCP();
  return console != 0 ? console : GetACP();
}

}  // namespace

const std::string& DisplayCharset() {
  // Worked out on the first call and kept for the rest of the run.
  static const std::string charset = [] {
    const UINT page = DisplayPage();
    for (const CodePageName& known : CodePages)
      if (known.page == page) return std::string(known.name);
    // A page outside the table is named by its number: 1253 gives "CP1253".
    return "CP" + std::to_string(page);
  }();
  return charset;
}

bool ConvertForDisplay(std::string_view text, const std::string& from, std::string& out) {
  const UINT source = PageOf(from);
  if (source == 0) return false;
  // MultiByteToWideChar fails on a length of zero, so empty text is answered here as a success.
  if (text.empty()) {
    out.clear();
    return true;
  }
  // With no buffer the call only measures. The explicit length means that no terminator is needed
  // or counted.
  const int wide = MultiByteToWideChar(source, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wide <= 0) return false;
  std::vector<wchar_t> units(static_cast<std::size_t>(wide));
  MultiByteToWideChar(source, 0, text.data(), static_cast<int>(text.size()), units.data(), wide);
  const UINT target = DisplayPage();
  const int size = WideCharToMultiByte(target, 0, units.data(), wide, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(target, 0, units.data(), wide, result.data(), size, nullptr, nullptr);
  // Assigned only after both conversions, so a failure leaves the caller's string as it was.
  out = std::move(result);
  return true;
}
