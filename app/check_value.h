// The check value that names one message of a netmail area between runs,
// kept beside the last-read pointer in the msgid file: it tells whether the
// message at the pointer is still the one the last run finished with.
#pragma once

#include <cstddef>
#include <string>

#include "msgbase/message_base.h"

// Characters of the check value that earlier versions kept.
constexpr std::size_t LegacyCheckLength = 8;

// A hash of the open message's names, subject, date written, addresses and
// whole text, as 16 lower-case hex digits: a different message gives a
// different value (a reused number, or the same MSGID tail or Origin line,
// no longer pass). Attributes are left out, since mailers change them.
std::string MessageCheckValue(MessageBase& base);

// A value of the same fields that is quicker to take (the text eight bytes
// at a time), for the journal of a batch of deletions, which names each
// original only until the next run: every moved message is hashed for it.
// Also 16 lower-case hex digits; not the same as MessageCheckValue.
std::string BatchCheckValue(MessageBase& base);

// The value earlier versions kept: the last eight characters of the MSGID
// line of the open message (of its last line when it has none).
std::string LegacyCheckValue(MessageBase& base);
