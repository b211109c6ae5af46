// RULE lines and their matching. The input is
//   the first line (up to CR, LF or the end)   the condition and action after "RULE "
//   the rest                                   a message text
// The line is parsed; when it parses, it is tried on a message with that
// text. Every pattern of the line is also matched against every line of the
// text and compared with the plain recursive definition (for short ones,
// where that is quick), and every literal the text holds passes the
// trigram filter.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/rule_match.h"
#include "app/rule_parse.h"
#include "app/text_utils.h"
#include "fuzz/fuzz_support.h"
#include "support/trigram_filter.h"

namespace {

bool Reference(std::string_view p, std::string_view t) {
  if (p.empty()) return t.empty();
  if (p[0] == '*') return Reference(p.substr(1), t) || (!t.empty() && Reference(p, t.substr(1)));
  return !t.empty() && (p[0] == '?' || p[0] == t[0]) && Reference(p.substr(1), t.substr(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find_first_of("\r\n");
  const std::string line = "RULE " + input.substr(0, end);
  const std::string text = end == std::string::npos ? std::string() : input.substr(end + 1);

  Rule rule;
  RuleParseError error;
  if (!ParseRule(UpperCase(line), rule, error, line)) {
    FuzzCheck(error.column >= 6 && static_cast<std::size_t>(error.column) <= line.size() + 1, "error column");
    FuzzCheck(!error.expected.empty(), "error without what was expected");
    return 0;
  }
  RuleMessage message("Sysop", "Ivan", "Subject", {2, 5020, 1, 0}, {2, 5020, 2, 0}, 0x0101, text);
  RuleFits(rule, message);

  const std::string upper = UpperCase(text);
  TrigramFilter filter;
  filter.Build(upper);
  for (std::size_t at = 0; at < upper.size() && at < 256; ++at) {
    for (std::size_t len = 4; len <= 8 && at + len <= upper.size(); ++len) {
      FuzzCheck(filter.MayHold(std::string_view(upper).substr(at, len)), "trigram filter refuses what is there");
    }
  }
  for (const RuleTerm& term : rule.terms) {
    if (term.field == RuleField::ToAddr || term.field == RuleField::FromAddr || term.field == RuleField::Attr) continue;
    const std::string& pattern = term.pattern.Text();
    if (pattern.size() > 12) continue;
    std::size_t start = 0;
    while (start <= upper.size()) {
      std::size_t stop = upper.find('\r', start);
      if (stop == std::string::npos) stop = upper.size();
      const std::string_view piece = std::string_view(upper).substr(start, std::min<std::size_t>(stop - start, 16));
      FuzzCheck(term.pattern.Fits(piece) == Reference(pattern, piece), "pattern disagrees with its definition");
      start = stop + 1;
    }
  }
  return 0;
}
