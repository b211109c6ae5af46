// The run's configuration: the netmail areas to scan, the four kinds of
// routing rules, the protected names, the order in which rule kinds are
// tried and the flags. Filled once by ReadConfig, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/rule_parse.h"
#include "app/tracker_config.h"
#include "support/fido_address.h"

constexpr std::size_t ConfigTableCapacity = 100;
// PRIORITY reads five words, and a sixth only when it is RULE.
constexpr std::size_t RuleOrderSlots = 6;
constexpr std::size_t PriorityWords = 5;
constexpr std::size_t RuleNameLength = 36;
constexpr std::size_t RuleWordLength = 9;

struct NameRule {
  std::string name;         // at most 36 characters
  std::string destination;  // area identifier, "KILL" or empty
  std::string destinationAsWritten;  // the same bytes before upper-casing
  int line = 0;             // line number in the configuration file
};

struct AddressRule {
  FidoAddress address;
  std::string destination;
  std::string destinationAsWritten;
  int line = 0;
};

// A RULE line that does not parse.
struct RuleLineError {
  int line = 0;
  RuleParseError error;
};

// A file whose presence (or, ADVISORY, whose lock on byte 0) says that the
// tosser is at work.
struct TosserLock {
  std::string path;
  bool advisory = false;
};

struct Config {
  std::vector<std::string> NetmailAreas;
  // The same identifiers as the file wrote them (not upper-cased), for
  // what the console and the log show.
  std::vector<std::string> NetmailAreasAsWritten;
  std::vector<NameRule> ToRules;
  std::vector<NameRule> FromRules;
  std::vector<AddressRule> ToAddrRules;
  std::vector<AddressRule> FromAddrRules;
  std::vector<std::string> NotTouchNames;
  std::string RuleOrder[RuleOrderSlots];
  // RULE lines in file order (no fixed capacity), and those that did not parse.
  std::vector<Rule> Rules;
  std::vector<RuleLineError> RuleErrors;
  bool MoveOriginals = false;
  bool UseLastRead = false;
  int32_t UserNumber = 0;
  // Flush the copies to stable storage before their originals are deleted
  // (SYNC NO turns it off).
  bool SyncWrites = true;
  // Sharing the areas: how long a lock is waited for, the file that keeps
  // a second run out, the tosser's lock files.
  int32_t LockWait = 60;
  std::string LockFile = "zorvel.lock";
  bool LockFileSet = false;  // a LOCKFILE line named it; else it lives in StateDir
  // Where msgid, the journal of pending deletions and the default lock file
  // live (STATEDIR, kept as written); empty: the current directory.
  std::string StateDir;
  std::vector<TosserLock> TosserLocks;
  // ADDRESS, NODELIST, OUTBOUND, PASSWORD.
  TrackerSettings Tracker;
  std::string LogFile;  // as written; empty: no log
  int32_t LogLevel = 2;
  // What ReadConfig found that the run goes on with but that is most
  // likely a mistake; the run driver says each once, when the log is open.
  std::vector<std::string> Warnings;
  // The charset of names and subjects of a message without a CHRS kludge,
  // for what the console and the log show (CHARSET; stored bytes never
  // change).
  std::string Charset = "CP866";
};

constexpr int32_t DefaultLogLevel = 2;
// The longest LOCKWAIT that is no mistake: a day.
constexpr int64_t MaxLockWait = 86400;

// The configuration of this run.
extern Config config;

// Upper-cases one configuration line and applies it to `cfg`. A table that
// is full takes no more entries; the keyword of the first line refused for
// that reason is reported through `overflow` (empty otherwise). `lineNumber`
// is kept with each rule and is what a RULE error names. A RULE line is
// taken whole; every other line is cut to 255 characters.
void ApplyConfigLine(const std::string& line, Config& cfg, std::string& overflow, int lineNumber = 0);

// A tab separates words like a blank (the configurations of the husky
// library and crashmail use tabs): the line with its tabs as blanks; of a
// RULE line only the one after the keyword, its patterns keep their bytes.
std::string BlankTabs(const std::string& raw);

// The keyword the line starts with (with its blank, after upper-casing),
// empty when none.
std::string ConfigKeyword(const std::string& upperLine);

// Reads the configuration file into `config` and validates it. Returns only
// with a valid configuration; otherwise ends the process with a fatal
// message.
void ReadConfig(const std::string& name);

// A file of the run's state (msgid, zorvel.pending, zorvel.lock) in
// STATEDIR; the name alone without it.
std::string StatePath(const std::string& name);

// Releases the tables at the end of the run.
void ReleaseConfig();
