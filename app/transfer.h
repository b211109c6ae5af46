// The copy of one netmail message into a destination area.
#pragma once

#include <string>

#include "msgbase/message_base.h"

// Copies the open message of `source` into the area `destinationId`
// (opened, or created when missing, for this one copy): addresses, the
// names and subject given, both dates, fifteen attribute bits and the whole
// text byte for byte. Returns true only when the copy was stored. A copy
// that cannot be created or written is reported on the console; a
// destination that can be neither opened nor created ends the process.
bool TransferMessage(MessageBase& source, const std::string& destinationId, const std::string& fromName,
                     const std::string& toName, const std::string& subject);

// Writes the line for a change of `base` (in the area `areaId`) that
// another program kept from happening (its `conflict`): what was not done,
// the area and why; counts it for the exit code.
void ReportConflict(MessageBase& base, const std::string& what, const std::string& areaId);
