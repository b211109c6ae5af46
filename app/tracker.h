// Netmail tracking in a run: the nodelist and our addresses that RULE
// conditions ask (LISTED, DOWN, HOLD, PVT, HUB, HOST, OURS, LOOP, SIZE,
// AGE), and ROUTE, which packs a message for a link into the outbound.
#pragma once

#include <string>

#include "app/rule_match.h"
#include "app/rule_parse.h"
#include "ftn/nodelist.h"
#include "msgbase/message_base.h"

// The name of the compiled nodelist, beside the msgid file (STATEDIR).
constexpr const char* NodelistIndexName = "zorvel.nlx";

// After the configuration is read: the nodelists are opened (compiled
// again when they changed; a dry run writes no index) when NODELIST lines
// are given. A nodelist that cannot be found or read ends the run.
void OpenTracker();

bool TrackerTermFits(const RuleTerm& term, RuleMessage& message);

// The destination is one of our addresses, or a point of one of them.
bool IsOurs(const FidoAddress& address);
// The number of Via lines of the text that name one of our addresses.
int32_t OurViaLines(RuleMessage& message);

// The link a ROUTE line sends the message to; false (with the reason)
// when the nodelist does not know the destination's hub or host.
bool RouteLink(const Rule& rule, const FidoAddress& dest, FidoAddress& link, std::string& why);

struct RouteOutcome {
  bool written = false;
  std::string packet;   // the packet's file
  std::string failure;  // why it was not written
};

// Packs the open message of `source` for the link of `rule` into the
// outbound, under the link's busy flag (waited for as long as any lock).
// The packet reaches stable storage with the next group commit; only then
// may the original go.
RouteOutcome RouteRuleMessage(MessageBase& source, const Rule& rule, const FidoAddress& dest);
// At the end of an area: the packet held open for a run of messages is
// closed and its link's busy flag removed.
void EndTrackerArea();

// What a dry run says: the link and the packet it would write into.
std::string RouteDescription(const Rule& rule, const FidoAddress& dest);
