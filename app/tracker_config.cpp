/*
 * Reads the tracking keywords of the configuration into TrackerSettings and checks whether a rule
 * has the settings it needs. ApplyTrackerLine tries one keyword after another with Starts; true
 * means that the keyword was recognised, even if its value was wrong, in which case the complaint
 * goes to Errors with the line number. TrackerSettingMissing judges the settings as they stand, so
 * it belongs after the last configuration line.
 */
#include "app/tracker_config.h"

#include "app/rule_parse.h"
#include "app/text_utils.h"
#include "support/numbers.h"

namespace {

// Matches the keyword in the upper-cased line and cuts both forms at the same offset: "Nodelist
// /ftn/Nodes" gives "/FTN/NODES" in rest and "/ftn/Nodes" in restAsWritten. If the lengths differ
// the offset cannot be relied on, and the upper-cased text serves for both.
bool Starts(const std::string& line, const char* keyword, std::string& rest, const std::string& asWritten,
            std::string& restAsWritten) {
  const std::string k(keyword);
  if (line.compare(0, k.size(), k) != 0) return false;
  rest = Trim(line.substr(k.size()));
  restAsWritten = Trim(asWritten.size() == line.size() ? asWritten.substr(k.size()) : line.substr(k.size()));
  return true;
}

// A whole 3D or 4D address with its zone.
bool FullAddress(const std::string& text, FidoAddress& a) {
  a = FidoAddress();
  // Both separators are required before parsing, so a short form such as 5020/1 is refused.
  return text.find(':') != std::string::npos && text.find('/') != std::string::npos && ParseAddress(text, a) &&
         a.zone != 0;
}

}  // namespace

bool ApplyTrackerLine(const std::string& line, const std::string& asWritten, int lineNumber,
                      TrackerSettings& settings) {
  std::string rest;
  std::string written;
  // The blank is part of each keyword, so a longer word such as ADDRESSES is not taken for this
  // one.
  if (Starts(line, "ADDRESS ", rest, asWritten, written)) {
    FidoAddress a;
    if (FullAddress(rest, a)) {
      settings.Addresses.push_back(a);
    } else {
      settings.Errors.push_back({lineNumber, "ADDRESS needs a whole address zone:net/node[.point]"});
    }
  } else if (Starts(line, "NODELIST ", rest, asWritten, written)) {
    if (!written.empty()) settings.Nodelists.push_back(written);
  } else if (Starts(line, "OUTBOUND ", rest, asWritten, written)) {
    // A later OUTBOUND line replaces an earlier one, whereas NODELIST lines add up.
    if (!written.empty()) settings.Outbound = written;
  } else if (Starts(line, "EXECLIMIT ", rest, asWritten, written)) {
    int64_t seconds = 0;
    // A value outside the range leaves the earlier limit in force; the upper bound also makes the
    // cast below lossless.
    if (ParseNumber(rest, seconds) && seconds > 0 && seconds <= 86400) {
      settings.ExecLimit = static_cast<int32_t>(seconds);
    } else {
      settings.Errors.push_back({lineNumber, "EXECLIMIT needs a number of seconds from 1 to 86400"});
    }
  } else if (Starts(line, "PASSWORD ", rest, asWritten, written)) {
    LinkPassword entry;
    entry.line = lineNumber;
    const std::string address = ExtractWord(1, rest, " ");
    // Taken from the text as written, because upper-casing would change the password.
    entry.password = Trim(ExtractWord(2, written, " "));
    if (!FullAddress(address, entry.link) || entry.password.empty() || !ExtractWord(3, rest, " ").empty()) {
      settings.Errors.push_back({lineNumber, "PASSWORD needs a link address and one word"});
    } else {
      if (entry.password.size() > 8)
        settings.Errors.push_back({lineNumber, "a packet password has at most 8 characters"});
      settings.Passwords.push_back(entry);
    }
  } else {
    return false;
  }
  return true;
}

std::string TrackerSettingMissing(const Rule& rule, const TrackerSettings& settings) {
  bool ours = rule.action == RuleAction::Route;
  for (const RuleTerm& term : rule.terms) ours = ours || term.field == RuleField::Ours || term.field == RuleField::Loop;
  // The outbound is checked first, so a ROUTE rule that lacks both settings is told about
  // OUTBOUND.
  if (rule.action == RuleAction::Route && settings.Outbound.empty()) return "routes, but no OUTBOUND is set";
  if (ours && settings.Addresses.empty()) return "needs our address, but no ADDRESS is set";
  if (rule.needsNodelist && settings.Nodelists.empty()) return "asks the nodelist, but no NODELIST is set";
  return {};
}
