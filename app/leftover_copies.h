// Copies into *.MSG areas that a crash left under their temporary names.
// A *.MSG copy is written as "zorvel<process>-<count>-<tag>.tmp" and gets
// its number only once it is whole (and, with the flushes on, on the disk);
// the tag names its original: the netmail area (a hash of its identifier),
// the message number and the message's check value (BatchCheckValue). A
// run killed between the write and the naming leaves the file behind; the
// next run, before any area is scanned, removes each such leftover whose
// original is still in its netmail area with that check value (the scan
// copies it again), and gives the others their number (the original is
// gone: the journal of the batch deleted it, or another program did). A
// file of a process that still runs (another run beside this one, sharing
// the directory) is left alone, and so is a file without a tag (written by
// an earlier version: nothing tells what it is a copy of).
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/message_base.h"

// The original of the copies the scan makes now: message `number` of the
// netmail area `areaId` (0: none, outside a scan).
void SetCopyOriginal(const std::string& areaId, int32_t number);
// The tag for a copy of the open message of `source` (its check value is
// taken once per original); empty when no original is set.
std::string CopyTag(MessageBase& source);

// Run start: every *.MSG destination of the configuration is looked at for
// leftovers. Each repair is one line (console and log) naming the area and
// what was done.
void RepairLeftoverCopies();
