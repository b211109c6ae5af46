/*
 * Reads the configuration file line by line into the global config and ends the run when the
 * result cannot be used. ApplyConfigLine does the work for one line and writes to whatever Config
 * it is given, so the checker can run the same code on a scratch copy. It keeps two forms of a
 * line, upper-cased for matching and as written for paths and display, and relies on both having
 * the same length. Checks that need the whole file wait in ReadConfig until the last line is read.
 */
#include "app/config.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "app/config_check.h"
#include "app/run_driver.h"
#include "app/shown_text.h"
#include "app/text_file.h"
#include "app/text_utils.h"
#include "support/platform/platform.h"
#include "support/numbers.h"
#include "support/platform/console.h"
#include "support/platform/system_error.h"

Config config;

namespace {

// False means the table already holds ConfigTableCapacity entries; the new one is dropped and the
// table stays as it was.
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
  // The cut is made on the trimmed name, so blanks before it do not use up any of the 36
  // characters.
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

}  // namespace

std::string BlankTabs(const std::string& raw) {
  std::string line = raw;
  if (line.size() >= 5 && UpperCase(line.substr(0, 4)) == "RULE" && (line[4] == ' ' || line[4] == '\t')) {
    // A pattern keeps its bytes: only the separator after the keyword.
    line[4] = ' ';
    return line;
  }
  for (char& c : line)
    if (c == '\t') c = ' ';
  return line;
}

namespace {

// "RULE " in any case.
bool IsRuleLine(const std::string& raw) { return raw.size() >= 5 && UpperCase(raw.substr(0, 5)) == "RULE "; }

// A line that does not parse stops nothing here. It is recorded with its number, so that
// ReadConfig can name the first such line and the checker can report each of them.
void AddRuleLine(const std::string& raw, int lineNumber, Config& cfg) {
  Rule rule;
  RuleParseError error;
  rule.line = lineNumber;
  if (ParseRule(UpperCase(raw), rule, error, raw)) {
    cfg.Rules.push_back(std::move(rule));
  } else {
    cfg.RuleErrors.push_back(RuleLineError{lineNumber, error});
  }
}

// The blank belongs to each word and keeps "TO " from matching a TOADDR line. ConfigKeyword knows
// only these words, so a keyword added to ApplyConfigLine must be added here too, or the checker
// takes its lines for ignored ones.
constexpr const char* Keywords[] = {"NETMAIL ",     "TO ",         "FROM ",    "TOADDR ",
                                    "FROMADDR ",    "MOVE ",       "NOT_TOUCH ", "USELASTREAD ",
                                    "USERNUMBER ",  "PRIORITY ",   "LOGFILE ", "LOGLEVEL ",
                                    "LOCKWAIT ",    "LOCKFILE ",   "TOSSERLOCK ", "SYNC ",  "RULE ",
                                    "ADDRESS ",     "NODELIST ",   "OUTBOUND ", "PASSWORD ", "EXECLIMIT ",
                                    "CHARSET ",     "STATEDIR "};

// `rest` is written only on a match, so a chain of calls can share one variable.
bool KeywordIs(const std::string& line, const char* keyword, std::string& rest) {
  const std::string k(keyword);
  if (line.compare(0, k.size(), k) != 0) return false;
  rest = line.substr(k.size());
  return true;
}

// The path components of an area identifier that the upper-casing changed
// beyond ASCII, with their spelling in the file: names that the program
// creates are made from these bytes. `written` is `id` before upper-casing.
void KeepSpelling(const std::string& id, const std::string& written) {
  // The first character is the format letter, so an identifier shorter than two has no path. With
  // different lengths the bytes of the two spellings would not correspond.
  if (id.size() < 2 || written.size() != id.size()) return;
  const std::string upper = id.substr(1);
  const std::string original = written.substr(1);
  std::size_t start = 0;
  // Both slashes separate. For "F/A/B" the parts are "", "A" and "B"; the last one sets `end` to
  // the size, so `start` moves past it and the loop ends.
  while (start <= upper.size()) {
    std::size_t end = upper.find_first_of("\\/", start);
    if (end == std::string::npos) end = upper.size();
    const std::string part = upper.substr(start, end - start);
    bool wide = false;
    for (const char c : part) wide = wide || static_cast<unsigned char>(c) >= 0x80;
    if (wide) KeepConfiguredSpelling(part, original.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::string ConfigKeyword(const std::string& upperLine) {
  for (const char* keyword : Keywords) {
    if (upperLine.starts_with(keyword)) return keyword;
  }
  return {};
}

void ApplyConfigLine(const std::string& rawLine, Config& cfg, std::string& overflow, int lineNumber) {
  const std::string raw = BlankTabs(rawLine);
  if (IsRuleLine(raw)) {
    // This path returns early, so it must clear `overflow` itself, or a refusal reported for the
    // line before would seem to belong to this one.
    overflow.clear();
    AddRuleLine(raw, lineNumber, cfg);
    return;
  }
  // Cut first, then upper-cased: both strings end at the same byte, which restAsWritten needs.
  const std::string asWritten = CutString(raw);
  const std::string line = UpperCase(asWritten);
  std::string rest;
  overflow.clear();
  // `rest` is the tail of `line`, so the same tail of the written line starts at the difference of
  // their sizes: "LOGFILE Run.log" has 15 characters, `rest` has 7, and the written path starts at
  // index 8. It may be called only after KeywordIs has set `rest`.
  const auto restAsWritten = [&] { return asWritten.substr(line.size() - rest.size()); };
  if (KeywordIs(line, "NETMAIL ", rest)) {
    if (!Append(cfg.NetmailAreas, Trim(rest))) {
      overflow = "NETMAIL";
    } else {
      // Added only when the upper-cased identifier was taken, so both lists keep the same length
      // and index.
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
    // The value is already upper-cased, so "yes" counts as well; anything else is false. SYNC
    // below leans the other way: only NO turns it off.
    cfg.MoveOriginals = Trim(rest) == "YES";
  } else if (KeywordIs(line, "NOT_TOUCH ", rest)) {
    if (!Append(cfg.NotTouchNames, CutString(Trim(rest), RuleNameLength))) overflow = "NOT_TOUCH";
  } else if (KeywordIs(line, "USELASTREAD ", rest)) {
    cfg.UseLastRead = Trim(rest) == "YES";
  } else if (KeywordIs(line, "USERNUMBER ", rest)) {
    cfg.UserNumber = StrToLong(Trim(rest));
  } else if (KeywordIs(line, "SYNC ", rest)) {
    cfg.SyncWrites = Trim(rest) != "NO";
  } else if (KeywordIs(line, "LOCKWAIT ", rest)) {
    cfg.LockWait = std::max<int32_t>(0, StrToLong(Trim(rest)));
  } else if (KeywordIs(line, "LOCKFILE ", rest)) {
    // Paths of this system, used as written, as LOGFILE.
    if (!Trim(rest).empty()) {
      cfg.LockFile = Trim(restAsWritten());
      cfg.LockFileSet = true;
    }
  } else if (KeywordIs(line, "STATEDIR ", rest)) {
    // A directory of this system, used as written.
    cfg.StateDir = Trim(restAsWritten());
  } else if (KeywordIs(line, "TOSSERLOCK ", rest)) {
    TosserLock lock{Trim(restAsWritten()), false};
    constexpr std::size_t kAdvisory = 9;  // " ADVISORY"
    // The word is looked for in the upper-cased text but cut from the written one: "/t/busy.lck
    // advisory" has 20 characters and keeps the first 11. A line with nothing but ADVISORY lacks
    // the leading blank after trimming, so it is taken as a path.
    const std::string upper = Trim(rest);
    if (upper.size() > kAdvisory && upper.ends_with(" ADVISORY")) {
      lock = {Trim(lock.path.substr(0, lock.path.size() - kAdvisory)), true};
    }
    if (!lock.path.empty()) cfg.TosserLocks.push_back(lock);
  } else if (KeywordIs(line, "PRIORITY ", rest)) {
    // All the slots are written again, so a later PRIORITY line replaces an earlier one instead of
    // adding to it. ExtractWord counts words from 1.
    for (std::size_t i = 0; i < PriorityWords; ++i) {
      cfg.RuleOrder[i] = CutString(Trim(ExtractWord(static_cast<int>(i + 1), rest, " ")), RuleWordLength);
    }
    const std::string sixth = Trim(ExtractWord(static_cast<int>(PriorityWords + 1), rest, " "));
    // Cleared when the sixth word is not RULE, so that none is left over from an earlier PRIORITY
    // line.
    cfg.RuleOrder[PriorityWords] = sixth == "RULE" ? sixth : std::string();
  } else if (KeywordIs(line, "LOGFILE ", rest)) {
    // A path of this system, used as written.
    cfg.LogFile = Trim(restAsWritten());
  } else if (KeywordIs(line, "CHARSET ", rest)) {
    // The value is put into the form of a CHRS line so that one parser serves both. A name it does
    // not recognise leaves the charset as it was.
    const std::string named = CharsetOfChrsLine(": " + Trim(rest));
    if (!named.empty()) cfg.Charset = named;
  } else if (KeywordIs(line, "LOGLEVEL ", rest)) {
    cfg.LogLevel = StrToLong(Trim(rest));
  } else {
    ApplyTrackerLine(line, asWritten, lineNumber, cfg.Tracker);
  }
  // Names that a run may create take the bytes the file wrote.
  if (!cfg.NetmailAreas.empty() && cfg.NetmailAreas.size() == cfg.NetmailAreasAsWritten.size())
    KeepSpelling(cfg.NetmailAreas.back(), cfg.NetmailAreasAsWritten.back());
  // This looks at the last entry of each table after every line that is not a RULE line, whichever
  // keyword it had, so the same entry can be handed on many times.
  for (const auto* rules : {&cfg.ToRules, &cfg.FromRules})
    if (!rules->empty()) KeepSpelling(rules->back().destination, rules->back().destinationAsWritten);
  for (const auto* rules : {&cfg.ToAddrRules, &cfg.FromAddrRules})
    if (!rules->empty()) KeepSpelling(rules->back().destination, rules->back().destinationAsWritten);
}

void ReadConfig(const std::string& name) {
  // Cleared so that the return code in the message comes from this lookup and not from an earlier
  // failure.
  errno = 0;
  if (!FileExists(name)) FatalError("Unable to open " + name + ", rc=" + MissingFileReturnCode(errno));

  TextFileReader file;
  if (!file.Open(name)) {
    Console::WriteErrorLine("unable to open " + name);
    ExitProgram(253);
  }

  // Start from the defaults, since ApplyConfigLine appends to the tables.
  config = Config();
  std::string line;
  std::string overflow;
  int lineNumber = 0;
  std::vector<std::string> lines;
  // Lines are read whole: a RULE line may be long, the others are cut.
  while (file.ReadLine(line, std::string::npos)) {
    ApplyConfigLine(line, config, overflow, ++lineNumber);
    lines.push_back(line);
  }
  file.Close();
  // What --check calls a mistake, the run says (and goes on as before).
  for (const ConfigFinding& finding : CheckConfigLines(lines, false))
    config.Warnings.push_back(name + (finding.line > 0 ? ":" + std::to_string(finding.line) : std::string()) + ": " +
                              finding.text);

  // From here on the first problem found ends the run. Lines that do not parse come before
  // settings that are missing, because a bad ADDRESS or NODELIST line could itself be why a
  // setting is absent.
  if (!config.RuleErrors.empty()) {
    FatalError(RuleErrorText(config.RuleErrors[0].line, config.RuleErrors[0].error));
  }
  if (!config.Tracker.Errors.empty()) {
    FatalError("Bad line " + IntToStr(config.Tracker.Errors[0].line) + ": " + config.Tracker.Errors[0].text);
  }
  // Tested after the last line, so a setting may stand below the RULE line that needs it.
  for (const Rule& rule : config.Rules) {
    const std::string missing = TrackerSettingMissing(rule, config.Tracker);
    if (!missing.empty()) FatalError("RULE in line " + IntToStr(rule.line) + " " + missing);
  }
  if (config.NetmailAreas.empty()) FatalError("Path to netmail inbox not set. Please fix it.");
  if (config.UseLastRead && config.UserNumber == 0) FatalError("Please set some number in UserNumber, not ZERO.");
}

void ReleaseConfig() { config = Config(); }

std::string StatePath(const std::string& name) {
  if (config.StateDir.empty()) return name;
  const char last = config.StateDir.back();
  // "/var/z" and "msgid" give "/var/z/msgid"; a directory that already ends in either slash gets
  // no second one.
  return config.StateDir + (last == '/' || last == '\\' ? "" : "/") + name;
}
