/*
 * Appends event lines to a single log stream held for the whole process. OpenLog sets the stream
 * and the level that LogLine filters by; while no stream is open, LogLine drops its text silently.
 */
#include "app/log_file.h"

#include <cerrno>
#include <cstdio>

#include "support/date_time.h"
#include "support/platform/system_error.h"

namespace {
std::FILE* logFile = nullptr;
int logLevel = 0;

// The remainder bounds the width: 7 gives "07", 123 gives "23".
std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}
}  // namespace

std::string FormatLogLine(char mark, const DateTimeRec& at, long pid, const std::string& text) {
  return std::string(1, mark) + " " + std::to_string(at.year) + "-" + TwoDigits(at.month) + "-" + TwoDigits(at.day) +
         " " + TwoDigits(at.hour) + ":" + TwoDigits(at.minute) + ":" + TwoDigits(at.second) + " [" +
         std::to_string(pid) + "] " + text;
}

bool OpenLog(const std::string& name, int level, std::string& reason) {
  // Closed first, so that reopening leaks no stream and a failed open leaves no log.
  CloseLog();
  // Cleared so that the reason cannot come from an earlier call's error.
  errno = 0;
  // Text mode: the Windows build ends the lines with CR LF.
  logFile = std::fopen(name.c_str(), "a");
  if (logFile == nullptr) {
    reason = SystemErrorText(errno);
    return false;
  }
  logLevel = level;
  return true;
}

bool LogIsOpen() { return logFile != nullptr; }

void LogLine(int level, char mark, const std::string& text) {
  if (logFile == nullptr || level > logLevel) return;
  DateTimeRec now;
  GetCurrentDateTime(now);
  const std::string line = FormatLogLine(mark, now, ProcessId(), text) + "\n";
  std::fwrite(line.data(), 1, line.size(), logFile);
  // Each line goes out at once: a run that is killed keeps what it logged.
  std::fflush(logFile);
}

void CloseLog() {
  if (logFile == nullptr) return;
  std::fclose(logFile);
  // Null makes a second close harmless.
  logFile = nullptr;
}
