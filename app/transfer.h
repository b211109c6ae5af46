// The copy of one netmail message into a destination area.
#pragma once

#include <string>

#include "msgbase/message_base.h"

// Copies the open message of `source` into the area `destinationId`
// (opened, or created when missing, for this one copy): addresses, the
// names and subject given, both dates, fifteen attribute bits and the whole
// text byte for byte. Returns true only when the copy was stored. A copy
// that cannot be created or written is reported (run_report.h) naming the
// destination as written and the reason, which `failure` also receives; a
// destination that can be neither opened nor created ends the process.
bool TransferMessage(MessageBase& source, const std::string& destinationId, const std::string& shownId,
                     const std::string& fromName, const std::string& toName, const std::string& subject,
                     std::string& failure);
