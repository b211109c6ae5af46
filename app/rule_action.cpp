#include "app/rule_action.h"

#include "app/transfer.h"
#include "msgbase/area_id.h"

bool ApplyRuleAction(MessageBase& source, const Rule& rule, const std::string& areaId, const std::string& fromName,
                     const std::string& toName, const std::string& subject) {
  if (rule.action == RuleAction::Kill) return true;
  if (rule.action == RuleAction::Keep) return false;
  bool everyCopyStored = true;
  for (const std::string& destination : rule.destinations) {
    // Copying into the scanned area would be scanned again; the message is
    // already there, and deleting it would lose that "copy".
    if (SameArea(destination, areaId)) {
      everyCopyStored = false;
      continue;
    }
    if (!TransferMessage(source, destination, fromName, toName, subject)) everyCopyStored = false;
  }
  return rule.action == RuleAction::Move && everyCopyStored;
}
