// The msgid file: where each netmail area's scan resumes, kept in the file
// "msgid" of STATEDIR (by default the current directory) between runs. It holds one line per
// netmail area, keyed by the area identifier as the configuration gives it:
// the number of the last message the scan finished with that is still in
// the area (the same number as the area's last-read pointer) and that
// message's check value (app/check_value.h):
//
//   Zorvel resume state 1
//   <number> <check value> <area identifier>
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

struct ResumePoint {
  bool found = false;   // the file holds a point for the area
  bool legacy = false;  // `check` is a value of the old one-value form
  int32_t number = 0;   // 0: unknown (old form) or none
  std::string check;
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
