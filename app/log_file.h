// The log file of LOGFILE: opened for appending at the start of a run and
// closed at its end (so that logrotate may move it between runs), one line
// per event:
//
//   MARK YYYY-MM-DD HH:MM:SS [PID] TEXT
//
// MARK tells the level: "+" start and end, "!" a failure and "?" a warning
// (level 1), "-"
// a matched message (level 2), ":" a message kept and the resume decision
// of an area (level 3). Lines above LOGLEVEL are not written.
#pragma once

#include <string>

// False when the file cannot be opened (`reason` says why); the run goes on
// without a log.
bool OpenLog(const std::string& name, int level, std::string& reason);
bool LogIsOpen();
// True when a line of `level` would be written.
bool LogWants(int level);
// Writes the line when the log is open and `level` is at most LOGLEVEL. A
// write or flush that fails is said once on standard error and counted as a
// failure of the run (run_report.h); the log is not written again.
void LogLine(int level, char mark, const std::string& text);
void CloseLog();

// The line as written for a time and process id (tests).
struct DateTimeRec;
std::string FormatLogLine(char mark, const DateTimeRec& at, long pid, const std::string& text);
