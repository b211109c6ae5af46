// What a fitting RULE line does with the open message of the netmail area.
#pragma once

#include <string>

#include "app/rule_parse.h"
#include "msgbase/message_base.h"

// COPY and MOVE store a copy in every destination in turn (a destination
// that is the scanned area itself already holds the message and gets none).
// Returns true when the original is to be deleted: for KILL, and for MOVE
// when every destination got its copy stored. When a copy fails the
// original stays, and so do the copies that were stored. KEEP does nothing.
bool ApplyRuleAction(MessageBase& source, const Rule& rule, const std::string& areaId, const std::string& fromName,
                     const std::string& toName, const std::string& subject);
