// What a fitting RULE line does with the open message of the netmail area.
#pragma once

#include <string>

#include "app/rule_parse.h"
#include "msgbase/message_base.h"

struct RuleCopies {
  bool allStored = true;   // every destination has its copy (or is the scanned area)
  bool inPlace = false;    // a destination is the scanned area itself
  std::string failure;     // why copies failed, "; " between destinations
  std::string packet;      // ROUTE: the packet it went into
};

// COPY and MOVE store a copy in every destination in turn; a destination
// that is the scanned area itself already holds the message and gets none.
// A copy that fails is reported by TransferMessage and the others are still
// made. The original is to be deleted for KILL, and for MOVE only when
// every copy was stored and none of the destinations is the scanned area.
// ROUTE packs the message into the outbound instead (app/tracker.h); the
// original is to be deleted once it is in the packet.
RuleCopies StoreRuleCopies(MessageBase& source, const Rule& rule, const std::string& areaId,
                           const std::string& fromName, const std::string& toName, const std::string& subject);
bool RuleDeletesOriginal(const Rule& rule, const RuleCopies& copies);
// Before any copy: whether the rule deletes the original when all goes well
// (KILL, and MOVE when no destination is the scanned area).
bool RuleMayDeleteOriginal(const Rule& rule, const std::string& areaId);

// The destinations as written, ", " between them (for what a run reports).
std::string RuleDestinationsText(const Rule& rule);
