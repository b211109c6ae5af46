// The keywords of netmail tracking: our addresses (ADDRESS), the nodelists
// (NODELIST), the outbound (OUTBOUND) and the packet passwords of links
// (PASSWORD). Paths and passwords are kept as the file wrote them.
#pragma once

#include <string>
#include <vector>

#include "support/fido_address.h"

struct LinkPassword {
  FidoAddress link;
  std::string password;  // as written; never shown
  int line = 0;
};

// A line that names a keyword of these but does not say what it must.
struct TrackerLineError {
  int line = 0;
  std::string text;
};

struct TrackerSettings {
  std::vector<FidoAddress> Addresses;  // the first is the main one
  std::vector<std::string> Nodelists;
  std::string Outbound;
  std::vector<LinkPassword> Passwords;
  int32_t ExecLimit = 60;  // seconds an EXEC program may run (EXECLIMIT)
  std::vector<TrackerLineError> Errors;
};

struct Rule;
// What a RULE line needs of these that the configuration lacks ("routes,
// but no OUTBOUND is set"); empty when it has all.
std::string TrackerSettingMissing(const Rule& rule, const TrackerSettings& settings);

// Applies `line` (upper-cased; `asWritten` the same before) when it is one
// of the four keywords; false when it is none of them.
bool ApplyTrackerLine(const std::string& line, const std::string& asWritten, int lineNumber, TrackerSettings& settings);
