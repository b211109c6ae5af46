// The msgid file: where each netmail area's scan resumes, kept in the file
// "msgid" of STATEDIR (by default the current directory) between runs. It holds one line per
// netmail area, keyed by the area identifier as the configuration gives it:
// the number of the last message the scan finished with that is still in
// the area (the same number as the area's last-read pointer) and that
// message's check value (app/check_value.h):
//
//   Zorvel resume state 1
//   <number> <check value> <area identifier>
//   + <identity>:<check value>,<identity>:<check value>,... <area identifier>
//
// The "+" line (which earlier versions pass over, as no line of theirs)
// holds the anchors of the area, newest first: the last few messages the
// scan finished that stay in the area, each by an identity that stays with
// it (app/area_scan.cpp), so that the next run resumes after the newest one
// still there when another program deleted or moved the newer ones. The
// first line's number and value are those of the newest anchor, the point
// as earlier versions read it.
//
// A file of at most eight bytes is the form earlier versions wrote: one
// check value (the tail of a MSGID line) for all areas; it is read, every
// byte of it, for the first area that asks, and the next write replaces it
// by the form above. The file is replaced in one step, never rewritten in
// place. A file that cannot be read or written does not stop the run: the
// trouble is reported once, and an area without its line is scanned from
// its first message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One of the last messages the scan finished that stay in the area: its
// identity for as long as it stays there whatever happens to the others (a
// *.MSG file number, a JAM message number, a Squish UMSGID) and its check
// value.
struct ResumeAnchor {
  int32_t identity = 0;
  std::string check;
};

// Anchors kept per area: enough that a reader deleting the newest messages
// or a tracker moving some away leaves one, few enough to look each up.
constexpr std::size_t ResumeAnchorCount = 16;

struct ResumePoint {
  bool found = false;   // the file holds a point for the area
  bool legacy = false;  // `check` is a value of the old one-value form
  int32_t number = 0;   // 0: unknown (old form) or none
  std::string check;
  // Newest first; empty in a file of the earlier forms, which name only
  // `number` and `check`.
  std::vector<ResumeAnchor> anchors;
};

// The kept point of the area. A file that cannot be read is reported like a
// failed write (at the start of a line).
ResumePoint ReadResumePoint(const std::string& areaId);

// Keeps the point of the area (number 0 and an empty check value: none),
// leaving the lines of the other areas as they are. A failure is reported
// once per run as a failure of the run (run_report.h: a console line of its
// own, the log, exit code 1); the run goes on.
void WriteResumePoint(const std::string& areaId, const ResumePoint& point);

// Forgets what was read (tests that run several times in one process).
void ForgetResumePoints();
