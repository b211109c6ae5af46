#include "app/rule_action.h"

#include <map>
#include <utility>

#include "app/run_report.h"
#include "app/tracker.h"
#include "app/transfer.h"
#include "msgbase/area_id.h"

namespace {

// SameArea looks at the disk; a pair is asked once per run. The answer
// cannot change: the scanned area exists throughout, and a destination made
// later is still another area.
bool IsScannedArea(const std::string& destination, const std::string& areaId) {
  static std::map<std::pair<std::string, std::string>, bool> known;
  const auto key = std::make_pair(destination, areaId);
  const auto found = known.find(key);
  if (found != known.end()) return found->second;
  const bool same = SameArea(destination, areaId);
  known.emplace(key, same);
  return same;
}

}  // namespace

RuleCopies StoreRuleCopies(MessageBase& source, const Rule& rule, const std::string& areaId,
                           const std::string& fromName, const std::string& toName, const std::string& subject) {
  RuleCopies copies;
  if (rule.action == RuleAction::Route) {
    FidoAddress dest;
    source.GetDest(dest);
    const RouteOutcome outcome = RouteRuleMessage(source, rule, dest);
    copies.allStored = outcome.written;
    copies.packet = outcome.packet;
    if (!outcome.written) {
      copies.failure = outcome.failure;
      ReportFailure("Cannot route message: " + outcome.failure);
    }
    return copies;
  }
  for (std::size_t i = 0; i < rule.destinations.size(); ++i) {
    const std::string& destination = rule.destinations[i];
    // Copying into the scanned area would be scanned again; the message is
    // already there, and deleting it would lose that "copy".
    if (IsScannedArea(destination, areaId)) {
      copies.inPlace = true;
      continue;
    }
    std::string failure;
    if (!TransferMessage(source, destination, rule.destinationsAsWritten[i], fromName, toName, subject, failure)) {
      copies.allStored = false;
      if (!copies.failure.empty()) copies.failure += "; ";
      // With several destinations the reason names the one that failed.
      copies.failure += rule.destinations.size() > 1 ? rule.destinationsAsWritten[i] + ": " + failure : failure;
    }
  }
  return copies;
}

bool RuleDeletesOriginal(const Rule& rule, const RuleCopies& copies) {
  if (rule.action == RuleAction::Kill) return true;
  if (rule.action == RuleAction::Route) return copies.allStored;
  return rule.action == RuleAction::Move && copies.allStored && !copies.inPlace;
}

bool RuleMayDeleteOriginal(const Rule& rule, const std::string& areaId) {
  if (rule.action == RuleAction::Kill || rule.action == RuleAction::Route) return true;
  if (rule.action != RuleAction::Move) return false;
  for (const std::string& destination : rule.destinations) {
    if (IsScannedArea(destination, areaId)) return false;
  }
  return true;
}

std::string RuleDestinationsText(const Rule& rule) {
  std::string text;
  for (const std::string& destination : rule.destinationsAsWritten) {
    if (!text.empty()) text += ", ";
    text += destination;
  }
  return text;
}
