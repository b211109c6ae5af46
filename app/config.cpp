#include "app/config.h"

#include <set>

#include "app/run_driver.h"
#include "app/text_file.h"
#include "app/text_utils.h"
#include "support/numbers.h"
#include "support/platform/console.h"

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

NameRule MakeNameRule(const std::string& rest) {
  NameRule rule;
  SplitRule(rest, rule.name, rule.destination);
  rule.name = CutString(rule.name, RuleNameLength);
  return rule;
}

AddressRule MakeAddressRule(const std::string& rest) {
  AddressRule rule;
  std::string field;
  SplitRule(rest, field, rule.destination);
  ParseAddress(field, rule.address);  // a refused text leaves 0:0/0.0
  return rule;
}

bool KeywordIs(const std::string& line, const char* keyword, std::string& rest) {
  const std::string k(keyword);
  if (line.compare(0, k.size(), k) != 0) return false;
  rest = line.substr(k.size());
  return true;
}

}  // namespace

void ApplyConfigLine(const std::string& raw, Config& cfg, std::string& overflow) {
  const std::string line = UpperCase(CutString(raw));
  std::string rest;
  overflow.clear();
  if (KeywordIs(line, "NETMAIL ", rest)) {
    if (!Append(cfg.NetmailAreas, Trim(rest))) overflow = "NETMAIL";
  } else if (KeywordIs(line, "TO ", rest)) {
    if (!Append(cfg.ToRules, MakeNameRule(rest))) overflow = "TO";
  } else if (KeywordIs(line, "FROM ", rest)) {
    if (!Append(cfg.FromRules, MakeNameRule(rest))) overflow = "FROM";
  } else if (KeywordIs(line, "TOADDR ", rest)) {
    if (!Append(cfg.ToAddrRules, MakeAddressRule(rest))) overflow = "TOADDR";
  } else if (KeywordIs(line, "FROMADDR ", rest)) {
    if (!Append(cfg.FromAddrRules, MakeAddressRule(rest))) overflow = "FROMADDR";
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
  }
}

void ReadConfig(int argc, char** argv) {
  if (argc < 2) {
    Console::Write("Usage: ZORVEL.EXE configname");
    Console::WriteLineEnd();
    ExitProgram(0);
  }
  const std::string name = argv[1];
  // The existence test sets no error code, so a missing file shows zeros.
  if (!FileExists(name)) FatalError("Unable to open " + name + ", rc=" + HexLong(0));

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
  while (file.ReadLine(line)) {
    ApplyConfigLine(line, config, overflow);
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
