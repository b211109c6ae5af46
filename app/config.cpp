#include "app/config.h"

#include <cerrno>
#include <set>

#include "app/run_driver.h"
#include "app/text_file.h"
#include "app/text_utils.h"
#include "support/numbers.h"
#include "support/platform/console.h"
#include "support/platform/system_error.h"

Config config;

namespace {

template <class T>
bool Append(std::vector<T>& table, T entry) {
  if (table.size() >= ConfigTableCapacity) return false;
  table.push_back(std::move(entry));
  return true;
}

// The rest of a TO/FROM/TOADDR/FROMADDR line: the first comma-separated
// field and everything after the first comma.
void SplitRule(const std::string& rest, std::string& field, std::string& destination) {
  field = Trim(ExtractWord(1, rest, ","));
  destination = Trim(TextAfterChar(rest, 1, ','));
}

// Upper-casing changes no byte's place, so the line as written splits at
// the same commas and blanks as the upper-cased one.
NameRule MakeNameRule(const std::string& rest, const std::string& restAsWritten, int line) {
  NameRule rule;
  std::string ignored;
  SplitRule(rest, rule.name, rule.destination);
  SplitRule(restAsWritten, ignored, rule.destinationAsWritten);
  rule.name = CutString(rule.name, RuleNameLength);
  rule.line = line;
  return rule;
}

AddressRule MakeAddressRule(const std::string& rest, const std::string& restAsWritten, int line) {
  AddressRule rule;
  std::string field;
  std::string ignored;
  SplitRule(rest, field, rule.destination);
  SplitRule(restAsWritten, ignored, rule.destinationAsWritten);
  ParseAddress(field, rule.address);  // a refused text leaves 0:0/0.0
  rule.line = line;
  return rule;
}

constexpr const char* Keywords[] = {"NETMAIL ",     "TO ",         "FROM ",    "TOADDR ",
                                    "FROMADDR ",    "MOVE ",       "NOT_TOUCH ", "USELASTREAD ",
                                    "USERNUMBER ",  "PRIORITY ",   "LOGFILE ", "LOGLEVEL ",
                                    "SYNC "};

bool KeywordIs(const std::string& line, const char* keyword, std::string& rest) {
  const std::string k(keyword);
  if (line.compare(0, k.size(), k) != 0) return false;
  rest = line.substr(k.size());
  return true;
}

}  // namespace

std::string ConfigKeyword(const std::string& upperLine) {
  for (const char* keyword : Keywords) {
    if (upperLine.starts_with(keyword)) return keyword;
  }
  return {};
}

void ApplyConfigLine(const std::string& raw, Config& cfg, std::string& overflow, int lineNumber) {
  const std::string asWritten = CutString(raw);
  const std::string line = UpperCase(asWritten);
  std::string rest;
  overflow.clear();
  const auto restAsWritten = [&] { return asWritten.substr(line.size() - rest.size()); };
  if (KeywordIs(line, "NETMAIL ", rest)) {
    if (!Append(cfg.NetmailAreas, Trim(rest))) {
      overflow = "NETMAIL";
    } else {
      cfg.NetmailAreasAsWritten.push_back(Trim(restAsWritten()));
    }
  } else if (KeywordIs(line, "TO ", rest)) {
    if (!Append(cfg.ToRules, MakeNameRule(rest, restAsWritten(), lineNumber))) overflow = "TO";
  } else if (KeywordIs(line, "FROM ", rest)) {
    if (!Append(cfg.FromRules, MakeNameRule(rest, restAsWritten(), lineNumber))) overflow = "FROM";
  } else if (KeywordIs(line, "TOADDR ", rest)) {
    if (!Append(cfg.ToAddrRules, MakeAddressRule(rest, restAsWritten(), lineNumber))) overflow = "TOADDR";
  } else if (KeywordIs(line, "FROMADDR ", rest)) {
    if (!Append(cfg.FromAddrRules, MakeAddressRule(rest, restAsWritten(), lineNumber))) overflow = "FROMADDR";
  } else if (KeywordIs(line, "MOVE ", rest)) {
    cfg.MoveOriginals = Trim(rest) == "YES";
  } else if (KeywordIs(line, "NOT_TOUCH ", rest)) {
    if (!Append(cfg.NotTouchNames, CutString(Trim(rest), RuleNameLength))) overflow = "NOT_TOUCH";
  } else if (KeywordIs(line, "USELASTREAD ", rest)) {
    cfg.UseLastRead = Trim(rest) == "YES";
  } else if (KeywordIs(line, "USERNUMBER ", rest)) {
    cfg.UserNumber = StrToLong(Trim(rest));
  } else if (KeywordIs(line, "SYNC ", rest)) {
    cfg.SyncWrites = Trim(rest) != "NO";
  } else if (KeywordIs(line, "PRIORITY ", rest)) {
    for (std::size_t i = 0; i < RuleOrderSlots; ++i) {
      cfg.RuleOrder[i] = CutString(Trim(ExtractWord(static_cast<int>(i + 1), rest, " ")), RuleWordLength);
    }
  } else if (KeywordIs(line, "LOGFILE ", rest)) {
    // A path of this system, used as written.
    cfg.LogFile = Trim(restAsWritten());
  } else if (KeywordIs(line, "LOGLEVEL ", rest)) {
    cfg.LogLevel = StrToLong(Trim(rest));
  }
}

void ReadConfig(const std::string& name) {
  errno = 0;
  if (!FileExists(name)) FatalError("Unable to open " + name + ", rc=" + MissingFileReturnCode(errno));

  TextFileReader file;
  if (!file.Open(name)) {
    Console::Write("unable to open " + name);
    Console::WriteLineEnd();
    ExitProgram(253);
  }

  config = Config();
  std::set<std::string> warned;
  std::string line;
  std::string overflow;
  int lineNumber = 0;
  while (file.ReadLine(line)) {
    ApplyConfigLine(line, config, overflow, ++lineNumber);
    if (!overflow.empty() && warned.insert(overflow).second) {
      Console::Write("Warning: more than 100 " + overflow + " lines, the rest are ignored");
      Console::WriteLineEnd();
    }
  }
  file.Close();

  if (config.NetmailAreas.empty()) FatalError("Path to netmail inbox not set. Please fix it.");
  if (config.UseLastRead && config.UserNumber == 0) FatalError("Please set some number in UserNumber, not ZERO.");
}

void ReleaseConfig() { config = Config(); }
