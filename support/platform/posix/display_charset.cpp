// The display charset from the locale's LC_CTYPE (without changing the
// program's own locale, so that nothing else starts to depend on it) and
// the conversion through the C library's iconv, one converter per source
// charset kept for the run.

#include "support/platform/display_charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <map>

namespace {

std::string LocaleCharset() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return "UTF-8";
  const char* codeset = nl_langinfo_l(CODESET, locale);
  std::string name = codeset != nullptr ? codeset : "";
  freelocale(locale);
  // The C locale's "ANSI_X3.4-1968": nothing is known of the reader.
  if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII") return "UTF-8";
  return name;
}

// Closed when the program ends.
struct Converter {
  iconv_t handle = reinterpret_cast<iconv_t>(-1);
  bool known = false;
  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
  }
};

}  // namespace

const std::string& DisplayCharset() {
  static const std::string charset = LocaleCharset();
  return charset;
}

bool ConvertForDisplay(std::string_view text, const std::string& from, std::string& out) {
  static std::map<std::string, Converter> converters;
  Converter& converter = converters[from];
  if (!converter.known) {
    converter.known = true;
    converter.handle = iconv_open(DisplayCharset().c_str(), from.c_str());
  }
  if (converter.handle == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
  std::string result;
  char buffer[1024];
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  while (inLeft > 0) {
    char* put = buffer;
    std::size_t putLeft = sizeof buffer;
    const std::size_t done = iconv(converter.handle, &in, &inLeft, &put, &putLeft);
    result.append(buffer, static_cast<std::size_t>(put - buffer));
    if (done != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // A byte that is no character of the source, or a character that the
    // display lacks: one '?' for it, and on after it.
    result += '?';
    ++in;
    --inLeft;
    iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
  }
  char* put = buffer;
  std::size_t putLeft = sizeof buffer;
  iconv(converter.handle, nullptr, nullptr, &put, &putLeft);
  result.append(buffer, static_cast<std::size_t>(put - buffer));
  out = std::move(result);
  return true;
}
