/*
 * Looks for lines of a configuration that the reader would ignore, replace or misread, and says so
 * in words. CheckConfigLines puts each line through ApplyConfigLine into a scratch Config, so its
 * findings follow what the reader really does, and notes line numbers by kind on the way.
 * Questions about the whole file, such as order, repeats and rules that are never reached, are
 * answered after that pass. CheckConfig is the command around it: it reads the file, installs the
 * read-only file layer, prints the findings and returns whether there were none. ReadConfig uses
 * the same checks without looking at the disk.
 */
#include "app/config_check.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>

#include "app/config.h"
#include "app/dry_run_file.h"
#include "app/run_driver.h"
#include "app/run_report.h"
#include "ftn/nodelist.h"
#include "app/text_file.h"
#include "app/text_utils.h"
#include "msgbase/area_id.h"
#include "msgbase/fido/fido_base.h"
#include "support/numbers.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"
#include "support/platform/system_error.h"

namespace {

constexpr const char* ByteOrderMark = "\xEF\xBB\xBF";
// The kinds that PRIORITY can name besides RULE, which is handled apart wherever this list is
// used.
constexpr const char* RuleKinds[] = {"TO", "FROM", "TOADDR", "FROMADDR", "NOT_TOUCH"};

class Findings {
 public:
  void Add(int line, const std::string& text) { list.push_back({line, text}); }
  std::vector<ConfigFinding> list;
};

// The keyword (without its blank) that `text` starts with, followed by a
// byte that is not a letter, digit or "_"; empty when none.
std::string LeadingKeyword(const std::string& text) {
  // The whole run of letters, digits and "_" is taken before comparing, so "TOADDR" is never seen
  // as "TO" and "TOTAL" is no keyword at all.
  std::size_t end = 0;
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
  const std::string word = text.substr(0, end);
  for (const char* keyword : {"NETMAIL", "TO", "FROM", "TOADDR", "FROMADDR", "MOVE", "NOT_TOUCH", "USELASTREAD",
                              "USERNUMBER", "PRIORITY", "LOGFILE", "LOGLEVEL", "SYNC", "RULE", "LOCKWAIT",
                              "LOCKFILE", "TOSSERLOCK", "CHARSET", "STATEDIR"}) {
    if (word == keyword) return word;
  }
  return {};
}

// Expects the upper-cased line. An empty line counts as a comment too, so neither is reported as
// an unknown keyword.
bool IsCommentLine(const std::string& upper) {
  const std::string trimmed = Trim(upper);
  if (trimmed.empty()) return true;
  const char first = trimmed[0];
  return first == ';' || first == '#' || first == '%' || first == '*' || trimmed.starts_with("//") ||
         trimmed.find_first_not_of("\t ") == std::string::npos;
}

// A line that the reader ignores: say why when it looks like a keyword line.
void CheckIgnoredLine(int line, const std::string& asWritten, const std::string& upper, Findings& out) {
  // The mark is three bytes long, hence the substr(3). When no keyword follows it, the line goes
  // on to the ordinary tests.
  if (asWritten.starts_with(ByteOrderMark)) {
    const std::string keyword = LeadingKeyword(upper.substr(3));
    if (!keyword.empty()) {
      out.Add(line, "a byte-order mark stands before " + keyword + ": the line is ignored");
      return;
    }
  }
  const std::size_t start = upper.find_first_not_of(" \t");
  if (start == std::string::npos) return;
  const std::string rest = upper.substr(start);
  const std::string keyword = LeadingKeyword(rest);
  if (!keyword.empty()) {
    const std::string after = rest.substr(keyword.size());
    // The first reason that applies is the one given, and leading blanks come first because they
    // alone are enough to have the line ignored. "TO:JOHN" reaches the last branch: the keyword is
    // TO and ":JOHN" follows it.
    if (start > 0) {
      out.Add(line, keyword + " is preceded by blanks: the line is ignored");
    } else if (after.empty()) {
      out.Add(line, keyword + " without a value: the line is ignored");
    } else if (after[0] == '\t') {
      out.Add(line, "a tab follows " + keyword + " (a blank is needed): the line is ignored");
    } else {
      out.Add(line, keyword + " is not followed by a blank: the line is ignored");
    }
    return;
  }
  // Indented text without a keyword is passed over in silence; only a word in the first column is
  // reported as unknown.
  if (start > 0 || IsCommentLine(upper)) return;
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
  out.Add(line, "unknown keyword " + rest.substr(0, end) + ": the line is ignored");
}

// zone:net/node or zone:net/node.point, with an optional @domain: the one
// form that names an address whole.
bool FullAddressForm(const std::string& text) {
  // Without "@" find returns npos, and substr then takes the whole text.
  const std::string address = text.substr(0, text.find('@'));
  std::size_t at = 0;
  // Each round reads one number and then the separator that must follow it. "2:5020/1042" ends
  // while "." is expected, which is allowed as the point is optional; "2:5020" ends while "/" is
  // expected and is refused. After a point only the end of the text will do.
  for (const char separator : {':', '/', '.', '\0'}) {
    const std::size_t start = at;
    while (at < address.size() && address[at] >= '0' && address[at] <= '9') ++at;
    // No digits were read, as in "2:/5": each part needs at least one.
    if (at == start) return false;
    if (at == address.size()) return separator == '.' || separator == '\0';
    if (separator == '\0' || address[at] != separator) return false;
    ++at;
  }
  return false;
}

// Asks the real parser with a text of one letter, so the set of format letters is not repeated
// here.
bool IsAreaLetter(char c) {
  AreaKind kind;
  std::string path;
  ParseAreaId(std::string(1, c), kind, path);
  return kind != AreaKind::None;
}

// Gives at most one finding per destination, as each test returns before the next. `destination`
// has to be trimmed, or a blank at its end would count as text after it.
void CheckDestination(int line, const std::string& destination, Findings& out) {
  if (destination.empty()) {
    out.Add(line, "no destination (nothing after a comma): a message that matches ends the run");
    return;
  }
  const std::size_t blank = destination.find_first_of(" \t");
  if (UpperCase(destination) == "KILL") return;
  if (blank != std::string::npos) {
    const std::string head = destination.substr(0, blank);
    out.Add(line, "text after the destination " + head + ": \"" + Trim(destination.substr(blank)) +
                      "\" is taken as part of its path");
    return;
  }
  // destination[0] exists, as an empty destination has returned above.
  if (!IsAreaLetter(destination[0])) {
    out.Add(line, "destination " + destination + " is no area identifier (it starts with no format letter F, M, *, S or J)");
  }
}

// A destination that does not exist is made by the run with the
// directories it lies in, unless something stands in the way: a file in its
// path, a directory that takes no new entry.
void CheckDestinationFolder(int line, const std::string& destination, Findings& out) {
  // Looked up in upper case, the form in which ApplyConfigLine stores a destination.
  const std::string unmade = AreaCannotBeMade(UpperCase(destination));
  if (unmade.empty()) return;
  out.Add(line, "destination " + destination + " cannot be made (" + unmade + "): its copies fail");
}

// Whether the area exists, looked up without changing anything: the dry-run
// files give the bases a read-only view.
bool AreaExists(const std::string& id, std::string& why, bool& unreadable) {
  unreadable = false;
  MessageBase* base = nullptr;
  // Cleared so that an older system error is not given as the reason why this area did not open.
  ClearSystemError();
  if (!NewAreaObject(base, id)) {
    why = "it starts with no format letter";
    return false;
  }
  AreaKind kind;
  std::string path;
  ParseAreaId(id, kind, path);
  const bool opened = base->OpenMsgBase(path);
  if (!opened) {
    // The reason and the status are read from the object, so both must be taken before
    // DisposeArea.
    why = FailureReason(base);
    // Tells an area that is there but cannot be listed from one that is not there; the caller
    // words its finding by this.
    unreadable = base->status == FidoStatusCannotList || base->status == FidoStatusNotDirectory;
    DisposeArea(base);
    return false;
  }
  CloseArea(base);
  return true;
}

}  // namespace

std::vector<ConfigFinding> CheckConfigLines(const std::vector<std::string>& lines, bool lookOnDisk) {
  Findings out;
  Config cfg;
  std::string overflow;
  std::map<std::string, std::vector<int>> kindLines;  // rule kind -> lines
  std::map<std::string, int> firstOf;                 // kind + value -> first line
  std::vector<std::pair<int, std::string>> netmailLines;
  std::vector<std::pair<int, std::string>> priorityLines;
  std::vector<std::pair<int, std::string>> addressZeroLines;  // line, kind
  int lineNumber = 0;
  std::map<std::string, bool> overflowSeen;
  std::vector<std::pair<int, std::string>> moveLines;  // line, value

  for (const std::string& raw : lines) {
    ++lineNumber;
    // Every line but a RULE line is read up to its 255th character.
    if (raw.size() > MaxStringLength && UpperCase(BlankTabs(raw).substr(0, 5)) != "RULE ") {
      const std::string shown = CutString(raw, 20);
      out.Add(lineNumber, "line of " + std::to_string(raw.size()) + " characters (\"" + shown +
                              "...\"): only the first 255 are read, the rest is lost");
    }
    // The same blanking and cutting as in ApplyConfigLine, so that the tests below see the bytes
    // that the reader sees.
    const std::string asWritten = CutString(BlankTabs(raw));
    const std::string upper = UpperCase(asWritten);
    const std::string keyword = ConfigKeyword(upper);
    // Gets the raw line, since a RULE line must reach it whole. It runs before any test, as those
    // below look at what it stored in `cfg` and `overflow`.
    ApplyConfigLine(raw, cfg, overflow, lineNumber);
    if (keyword.empty()) {
      CheckIgnoredLine(lineNumber, asWritten, upper, out);
      continue;
    }
    // Drops the blank that each entry of the keyword table ends with.
    const std::string word = keyword.substr(0, keyword.size() - 1);
    const std::string rest = upper.substr(keyword.size());
    const std::string restAsWritten = asWritten.substr(keyword.size());
    if (!overflow.empty()) {
      // One finding per keyword: the first refused line speaks for the later ones, which skip the
      // other tests as well because no rule came of them.
      if (!overflowSeen[overflow]) {
        out.Add(lineNumber, "more than 100 " + overflow + " lines: this one and the later ones are ignored");
      }
      overflowSeen[overflow] = true;
      continue;
    }
    if (word == "RULE") {
      // ApplyConfigLine has parsed it: as the next rule, or as the next error.
      kindLines[word].push_back(lineNumber);
      if (!cfg.RuleErrors.empty() && cfg.RuleErrors.back().line == lineNumber) {
        const RuleParseError& error = cfg.RuleErrors.back().error;
        out.Add(lineNumber, "RULE does not parse at column " + std::to_string(error.column) + ": expected " +
                                error.expected + " (the run stops at once)");
      } else {
        for (const std::string& never : NeverFittingTerms(cfg.Rules.back())) out.Add(lineNumber, "RULE " + never);
        if (lookOnDisk)
          for (const std::string& destination : cfg.Rules.back().destinationsAsWritten)
            CheckDestinationFolder(lineNumber, destination, out);
      }
    } else if (word == "NETMAIL") {
      netmailLines.push_back({lineNumber, Trim(rest)});
    } else if (word == "PRIORITY") {
      priorityLines.push_back({lineNumber, rest});
    } else if (word == "TO" || word == "FROM" || word == "TOADDR" || word == "FROMADDR") {
      kindLines[word].push_back(lineNumber);
      const std::string field = Trim(ExtractWord(1, rest, ","));
      const std::string destination = Trim(TextAfterChar(restAsWritten, 1, ','));
      std::string key = field;
      if (word == "TOADDR" || word == "FROMADDR") {
        FidoAddress address;
        // Only noted here. What such a line hides depends on the rules after it, which have not
        // been read yet.
        if (!ParseAddress(field, address) || address.zone == 0) {
          addressZeroLines.push_back({lineNumber, word});
        } else if (!FullAddressForm(field)) {
          out.Add(lineNumber, word + " address " + field + " is not of the form zone:net/node.point: it is read as " +
                                  FormatAddress4D(address));
        }
        // Addresses are compared as parsed, so two spellings of one address count as a repeat.
        key = FormatAddress4D(address);
      } else {
        // Names are compared as far as the reader keeps them: two that differ only after the 36th
        // character are the same rule.
        key = CutString(field, RuleNameLength);
      }
      if (rest.find(',') == std::string::npos) {
        out.Add(lineNumber, word + " rule without a comma: it has no destination");
      } else {
        CheckDestination(lineNumber, destination, out);
        if (lookOnDisk && !destination.empty() && UpperCase(destination) != "KILL" &&
            destination.find_first_of(" \t") == std::string::npos)
          CheckDestinationFolder(lineNumber, destination, out);
      }
      // The line feed keeps the kind apart from the value in the key. emplace does not overwrite,
      // so a third repeat still names the first line and not the second.
      const auto [it, fresh] = firstOf.emplace(word + "\n" + key, lineNumber);
      if (!fresh) {
        out.Add(lineNumber, word + " rule for " + field + " repeats line " + std::to_string(it->second) +
                                ": only the first one is ever used");
      }
    } else if (word == "NOT_TOUCH") {
      kindLines[word].push_back(lineNumber);
      const std::string key = "NOT_TOUCH\n" + CutString(Trim(rest), RuleNameLength);
      const auto [it, fresh] = firstOf.emplace(key, lineNumber);
      if (!fresh) out.Add(lineNumber, "NOT_TOUCH " + Trim(rest) + " repeats line " + std::to_string(it->second));
    } else if (word == "NODELIST" && lookOnDisk) {
      std::string file;
      if (!FindNodelistFile(Trim(restAsWritten), file))
        out.Add(lineNumber, "NODELIST " + Trim(restAsWritten) + ": no such file (the run stops at once)");
    } else if (word == "OUTBOUND" && lookOnDisk) {
      if (!IsDirectory(Trim(restAsWritten)))
        out.Add(lineNumber, "OUTBOUND " + Trim(restAsWritten) + " is not a directory (made at the first ROUTE)");
    } else if (word == "LOGLEVEL") {
      const int32_t level = StrToLong(Trim(rest));
      if (level < 1 || level > 3) out.Add(lineNumber, "LOGLEVEL " + Trim(rest) + " is not 1, 2 or 3");
    } else if (word == "LOGFILE") {
      const std::string file = Trim(restAsWritten);
      if (file.empty()) {
        out.Add(lineNumber, "LOGFILE without a file name");
      } else if (lookOnDisk) {
        const std::size_t slash = file.find_last_of("/\\");
        // The slash stays in the folder, so "/run.log" is looked up in "/" and not in an empty
        // name. A name without a slash belongs to the current directory.
        const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash + 1);
        if (!IsDirectory(folder))
          out.Add(lineNumber, "LOGFILE " + file + ": its directory does not exist, the run goes without a log (exit code 1)");
      }
    } else if (word == "STATEDIR") {
      if (lookOnDisk && !Trim(restAsWritten).empty() && !IsDirectory(Trim(restAsWritten)))
        out.Add(lineNumber, "STATEDIR " + Trim(restAsWritten) + " is no directory: msgid and the lock file cannot be kept there");
    } else if (word == "LOCKWAIT") {
      int64_t value = 0;
      // ParseNumber refuses a text that is no number, while the reader uses StrToLong and carries
      // on; the finding therefore shows the value that the same StrToLong and lower limit give.
      if (!ParseNumber(Trim(rest), value)) {
        out.Add(lineNumber, "LOCKWAIT " + Trim(rest) + " is not a number of seconds: it is read as " +
                                std::to_string(std::max<int32_t>(0, StrToLong(Trim(rest)))));
      } else if (value < 0 || value > MaxLockWait) {
        out.Add(lineNumber, "LOCKWAIT " + Trim(rest) + " is out of range (0 to " + std::to_string(MaxLockWait) +
                                " seconds)");
      }
    } else if (word == "MOVE" || word == "USELASTREAD") {
      const std::string value = Trim(rest);
      if (value != "YES" && value != "NO") out.Add(lineNumber, word + " " + value + " means NO (only YES sets it)");
      // Stored as the reader takes it, so that MOVE ON followed by MOVE NO is not reported as a
      // contradiction.
      if (word == "MOVE") moveLines.push_back({lineNumber, value == "YES" ? "YES" : "NO"});
    } else if (word == "SYNC") {
      const std::string value = Trim(rest);
      if (value != "YES" && value != "NO") out.Add(lineNumber, "SYNC " + value + " means YES (only NO turns the flushes off)");
    } else if (word == "USERNUMBER") {
      int64_t value = 0;
      if (!ParseNumber(Trim(rest), value)) out.Add(lineNumber, "USERNUMBER " + Trim(rest) + " is not a number");
    }
  }

  // ADDRESS, NODELIST, OUTBOUND, PASSWORD, and what RULE lines need of them.
  for (const TrackerLineError& error : cfg.Tracker.Errors) out.Add(error.line, error.text + " (the run stops at once)");
  // Done after the pass over the lines, because a setting may follow the RULE line that needs it.
  for (const Rule& rule : cfg.Rules) {
    const std::string missing = TrackerSettingMissing(rule, cfg.Tracker);
    if (!missing.empty()) out.Add(rule.line, "RULE " + missing + " (the run stops at once)");
  }

  // A RULE line that fits every message hides the RULE lines after it.
  for (std::size_t i = 0; i + 1 < cfg.Rules.size(); ++i) {
    // The first rule that fits everything is enough, as later ones are already in its list; hence
    // the break. The last rule is not tested, having none after it, and i + 1 in the loop
    // condition keeps an empty table from wrapping the unsigned size.
    if (!FitsEveryMessage(cfg.Rules[i])) continue;
    std::string later;
    for (std::size_t k = i + 1; k < cfg.Rules.size(); ++k) {
      later += (later.empty() ? "" : ", ") + std::to_string(cfg.Rules[k].line);
    }
    out.Add(cfg.Rules[i].line, std::string("RULE fits every message: the RULE ") +
                                   (cfg.Rules.size() - i - 1 == 1 ? "line " : "lines ") + later + " after it " +
                                   (cfg.Rules.size() - i - 1 == 1 ? "is" : "are") + " never tried");
    break;
  }

  // Address rules: one with zone 0 ends its list.
  for (const auto& [line, kind] : addressZeroLines) {
    std::string never;
    int count = 0;
    for (int later : kindLines[kind]) {
      if (later > line) never += (count++ == 0 ? "" : ", ") + std::to_string(later);
    }
    // Only the first zone 0 line of a kind is reported; a later one already stands in that line's
    // list of rules never tried.
    bool first = true;
    for (const auto& [other, otherKind] : addressZeroLines) {
      if (otherKind == kind && other < line) first = false;
    }
    if (!first) continue;
    out.Add(line, kind + " address has zone 0 (or is no address) and ends the " + kind + " list: " +
                      (never.empty() ? "this rule never matches" : (count == 1 ? "it and the rule on line " : "it and the rules on lines ") + never +
                                                                     " are never tried"));
  }

  // PRIORITY: the last line counts.
  if (priorityLines.empty() && !cfg.Rules.empty()) {
    // RULE lines alone are tried.
    for (const char* kind : RuleKinds) {
      if (!kindLines[kind].empty()) {
        // One finding per kind, at its first line, however many lines of that kind there are.
        out.Add(kindLines[kind].front(), std::string(kind) + " lines are never tried: there is no PRIORITY line, "
                                                              "so only the RULE lines are");
      }
    }
  } else if (priorityLines.empty()) {
    out.Add(0, "no PRIORITY line: no rule is ever tried, nothing will match");
  } else {
    // Each line but the last is reported, and each points to the last, since that is the one in
    // force.
    for (std::size_t i = 0; i + 1 < priorityLines.size(); ++i) {
      out.Add(priorityLines[i].first, "PRIORITY is replaced by the one on line " +
                                          std::to_string(priorityLines.back().first));
    }
    const auto& [line, rest] = priorityLines.back();
    std::map<std::string, bool> listed;
    // Open-ended on purpose: words past the sixth are to be reported too, and the first empty word
    // ends the loop.
    for (int i = 1;; ++i) {
      const std::string full = Trim(ExtractWord(i, rest, " "));
      if (full.empty()) break;
      // Compared in the length that the reader keeps. "NOT_TOUCHED" is cut to its first nine
      // characters, NOT_TOUCH, and so passes as that kind; the last branch below then says how it
      // was read.
      const std::string slot = CutString(full, RuleWordLength);
      // A sixth word is read only when it is RULE.
      if (i > static_cast<int>(PriorityWords) && !(i == static_cast<int>(PriorityWords) + 1 && full == "RULE")) {
        out.Add(line, "PRIORITY word " + full + " after the fifth is ignored" +
                          (i == static_cast<int>(PriorityWords) + 1 ? " (only RULE is read there)" : ""));
        // An ignored word must not be marked as listed, or its kind would pass for one that
        // PRIORITY names.
        continue;
      }
      bool known = slot == "RULE";
      for (const char* kind : RuleKinds) known = known || slot == kind;
      // At most one finding per word, the gravest first: a word that names nothing, then a repeat,
      // then a kind without lines, then a word that was merely cut.
      if (!known) {
        out.Add(line, "PRIORITY word " + full + " names no rule kind and does nothing");
      } else if (listed[slot]) {
        out.Add(line, "PRIORITY word " + full + " is listed twice; the second does nothing");
      } else if (kindLines[slot].empty()) {
        out.Add(line, "PRIORITY word " + full + " does nothing: there are no " + slot + " lines");
      } else if (full != slot) {
        out.Add(line, "PRIORITY word " + full + " is read as " + slot);
      }
      // Marked only after the tests, so that the first mention does not count as its own repeat.
      listed[slot] = true;
    }
    for (const char* kind : RuleKinds) {
      // The opposite question to the loop above: kinds that have lines but no place in the order.
      if (!kindLines[kind].empty() && !listed[kind]) {
        out.Add(kindLines[kind].front(), std::string(kind) + " lines are never tried: PRIORITY does not name " + kind);
      }
    }
  }

  // MOVE: the last line counts; lines that say otherwise before it.
  for (std::size_t i = 0; i + 1 < moveLines.size(); ++i) {
    // Compared with the last value only. For YES, NO, YES just the NO line is reported, as the
    // first YES agrees with what holds in the end.
    if (moveLines[i].second != moveLines.back().second)
      out.Add(moveLines[i].first, "MOVE " + moveLines[i].second + " is overridden by MOVE " + moveLines.back().second +
                                      " on line " + std::to_string(moveLines.back().first) + ": the last one counts");
  }

  if (netmailLines.empty()) out.Add(0, "no NETMAIL line: the run stops at once");
  for (std::size_t i = 0; i < netmailLines.size(); ++i) {
    const auto& [line, id] = netmailLines[i];
    // The same area twice (or under another spelling) is scanned once.
    bool repeated = false;
    for (std::size_t k = 0; k < i && !repeated; ++k) {
      // Equal text settles it without the disk. SameArea, which can match different spellings, is
      // asked only when looking at the disk is allowed.
      const bool same = id == netmailLines[k].second || (lookOnDisk && SameArea(id, netmailLines[k].second));
      if (same) {
        // `id` is upper-cased, so the spelling shown is taken from the line itself: "NETMAIL " is
        // eight characters long, and line numbers start at 1 while `lines` starts at 0.
        out.Add(line, "NETMAIL area " + Trim(CutString(lines[line - 1]).substr(8)) + " is the area of line " +
                          std::to_string(netmailLines[k].first) + ": it is scanned once");
        repeated = true;
      }
    }
    // A repeated area is not opened again; if it is missing, the finding at its first line says
    // so.
    if (repeated || !lookOnDisk) continue;
    std::string why;
    bool unreadable = false;
    if (!AreaExists(id, why, unreadable))
      out.Add(line, "NETMAIL area " + Trim(CutString(lines[line - 1]).substr(8)) +
                        (unreadable ? " cannot be read (" : " does not exist (") + why + ")");
  }
  if (cfg.UseLastRead && cfg.UserNumber == 0) out.Add(0, "USELASTREAD YES without a USERNUMBER other than 0: the run stops at once");
  // In the order of the file; what concerns the file as a whole comes last.
  std::stable_sort(out.list.begin(), out.list.end(), [](const ConfigFinding& a, const ConfigFinding& b) {
    return (a.line == 0 ? INT_MAX : a.line) < (b.line == 0 ? INT_MAX : b.line);
  });
  return out.list;
}

// True only when the file could be read and nothing was found, so a caller can derive the exit
// code from it.
bool CheckConfig(const std::string& name) {
  TextFileReader file;
  if (!FileExists(name) || !file.Open(name)) {
    Console::WriteErrorLine(name + ": cannot be read");
    return false;
  }
  std::vector<std::string> lines;
  std::string line;
  // Whole lines, as the run reads them: a RULE line may be long.
  while (file.ReadLine(line, std::string::npos)) lines.push_back(line);
  file.Close();

  InitPlatform();
  // Must come before CheckConfigLines, which opens the message bases to see whether they exist.
  InstallDryRunFiles();
  const std::vector<ConfigFinding> findings = CheckConfigLines(lines);
  for (const ConfigFinding& finding : findings) {
    // Written as name:line: text, or as name: text when the finding belongs to no single line.
    Console::Write(name + (finding.line > 0 ? ":" + std::to_string(finding.line) : std::string()) + ": " + finding.text);
    Console::WriteLineEnd();
  }
  Console::Write(findings.empty() ? name + ": no findings" : name + ": " + std::to_string(findings.size()) + " finding(s)");
  Console::WriteLineEnd();
  return findings.empty();
}
