#include "app/log_file.h"

#include <cerrno>
#include <cstdio>

#include "app/run_report.h"
#include "support/date_time.h"
#include "support/platform/console.h"
#include "support/platform/system_error.h"

namespace {
std::FILE* logFile = nullptr;
std::string logName;
int logLevel = 0;
bool logFailed = false;

// The first write or flush that fails is said once on standard error and
// counts as a failure of the run; the lines after it are not tried.
void LogWriteFailed(int error) {
  if (logFailed) return;
  logFailed = true;
  Console::WriteErrorLine("Cannot write log file " + logName + " (" +
                          (error != 0 ? SystemErrorText(error) : std::string("write failed")) + ")");
  CountFailure();
}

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
  CloseLog();
  errno = 0;
  // Text mode: the Windows build ends the lines with CR LF.
  logFile = std::fopen(name.c_str(), "a");
  if (logFile == nullptr) {
    reason = SystemErrorText(errno);
    return false;
  }
  logName = name;
  logLevel = level;
  logFailed = false;
  return true;
}

bool LogIsOpen() { return logFile != nullptr; }

bool LogWants(int level) { return logFile != nullptr && !logFailed && level <= logLevel; }

void LogLine(int level, char mark, const std::string& text) {
  if (logFile == nullptr || logFailed || level > logLevel) return;
  DateTimeRec now;
  GetCurrentDateTime(now);
  const std::string line = FormatLogLine(mark, now, ProcessId(), text) + "\n";
  errno = 0;
  // Each line goes out at once: a run that is killed keeps what it logged.
  if (std::fwrite(line.data(), 1, line.size(), logFile) != line.size() || std::fflush(logFile) != 0)
    LogWriteFailed(errno);
}

void CloseLog() {
  if (logFile == nullptr) return;
  errno = 0;
  const bool closed = std::fclose(logFile) == 0;
  logFile = nullptr;
  if (!closed) LogWriteFailed(errno);
}
