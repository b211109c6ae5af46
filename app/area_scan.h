// The scan of one netmail area: every message from the start (or after the
// last-read message) is tried against the routing rules in PRIORITY order,
// copied, killed or moved, with the progress line on the console and the
// last-read pointer and msgid check value stored at the end.
#pragma once

#include <cstdint>
#include <string>

struct ScanResult {
  int32_t moved = 0;  // messages that matched a rule
  bool nothingToScan = false;
  int32_t scanned = 0;
  // A stop was asked for: the scan ended after message `scanned` and closed
  // the area as at its end; the messages after it are left for the next run.
  bool interrupted = false;
  // The area could not be read (a directory that cannot be listed, a name
  // that is no directory, a Squish or JAM base that does not open):
  // reported as a failure, nothing scanned, left as it is.
  bool unreadable = false;
};

// `shownId` is the identifier as the configuration wrote it, for messages
// and the log (empty: `areaId`).
ScanResult ScanArea(const std::string& areaId, const std::string& shownId = {});
