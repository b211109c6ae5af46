// The run's configuration: the netmail areas to scan, the four kinds of
// routing rules, the protected names, the order in which rule kinds are
// tried and the flags. Filled once by ReadConfig, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fido_address.h"

constexpr std::size_t ConfigTableCapacity = 100;
constexpr std::size_t RuleOrderSlots = 5;
constexpr std::size_t RuleNameLength = 36;
constexpr std::size_t RuleWordLength = 9;

struct NameRule {
  std::string name;         // at most 36 characters
  std::string destination;  // area identifier, "KILL" or empty
};

struct AddressRule {
  FidoAddress address;
  std::string destination;
};

struct Config {
  std::vector<std::string> NetmailAreas;
  std::vector<NameRule> ToRules;
  std::vector<NameRule> FromRules;
  std::vector<AddressRule> ToAddrRules;
  std::vector<AddressRule> FromAddrRules;
  std::vector<std::string> NotTouchNames;
  std::string RuleOrder[RuleOrderSlots];
  bool MoveOriginals = false;
  bool UseLastRead = false;
  int32_t UserNumber = 0;
  // Flush the copies to stable storage before their originals are deleted
  // (SYNC NO turns it off).
  bool SyncWrites = true;
};

// The configuration of this run.
extern Config config;

// Upper-cases one configuration line and applies it to `cfg`. A table that
// is full takes no more entries; the keyword of the first line refused for
// that reason is reported through `overflow` (empty otherwise).
void ApplyConfigLine(const std::string& line, Config& cfg, std::string& overflow);

// Checks the command line, reads the file named by its first argument into
// `config` and validates it. Returns only with a valid configuration;
// otherwise ends the process with the usage line or a fatal message.
void ReadConfig(int argc, char** argv);

// Releases the tables at the end of the run.
void ReleaseConfig();
