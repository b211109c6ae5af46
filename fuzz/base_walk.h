// The work the fuzz targets of the stored formats do on a message base, in
// the order the area scan and the transfer do it: every message read through
// every getter, a copy stored, a message deleted, the last-read pointer set.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/message_base.h"

// Reads the open message through every getter, its kludges and its lines.
void ReadWholeMessage(MessageBase& base);

// Walks the open base forwards (each message opened and read, its position
// token taken and looked up again) and backwards; returns the number of
// messages that opened.
int32_t WalkBase(MessageBase& base);

// Stores one netmail message with the given subject as the transfer does;
// true when WriteMsg reported success. Every format stores a new message
// after the others: it is the highest message from then on, also after a
// deletion.
bool StoreMessage(MessageBase& base, const std::string& subject);

// Opens message `number` and deletes it as the scan does after a move;
// true when KillMsg reported success.
bool KillMessage(MessageBase& base, int32_t number);

// The subject of message `number` of the open base when it opens.
bool SubjectOf(MessageBase& base, int32_t number, std::string& subject);
