#include "app/run_driver.h"

#include <chrono>
#include <cstdlib>

#include "app/area_scan.h"
#include "app/command_line.h"
#include "app/config.h"
#include "app/config_check.h"
#include "app/dry_run_file.h"
#include "app/log_file.h"
#include "app/leftover_copies.h"
#include "app/pending_deletions.h"
#include "app/run_report.h"
#include "app/run_locks.h"
#include "app/tracker.h"
#include "msgbase/area_id.h"
#include "support/numbers.h"
#include "support/platform/base_lock.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"
#include "support/platform/run_error.h"

#ifndef ZORVEL_BUILD_INFO
#define ZORVEL_BUILD_INFO "unknown build"
#endif

namespace {
constexpr int UsageErrorCode = 2;
constexpr const char* Banner = "Zorvel v.1.05, netmail sorter for FidoNet nodes and points";
constexpr const char* VersionLine = "zorvel 1.05 (" ZORVEL_BUILD_INFO ")";

// Set as the first step of RunDriver, so the run time includes waits for locks. The steady clock
// keeps a change of the system time out of it.
std::chrono::steady_clock::time_point runStart;

// Tenths are cut, not rounded: 12345 ms gives 12 and 345 / 100 = 3, so "12.3s"; 59 ms gives
// "0.0s".
std::string RunTime() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - runStart);
  const long long ms = elapsed.count();
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + "s";
}

void Line(const std::string& text) {
  Console::Write(text);
  Console::WriteLineEnd();
}
}  // namespace

namespace {
bool runLogged = false;  // the log has the start line and no end line yet

// The end line of the log: every run that wrote a start line ends it, also
// a run that ends on a fatal error or a held lock (with the exit code).
void LogRunEnd(int code) {
  ReportRepeatedFailures();
  if (!runLogged) return;
  runLogged = false;
  std::string line = "end, " + IntToStr(FailureCount()) + " failure(s), ";
  if (code != 0 && code != 1) line += "exit code " + IntToStr(code) + ", ";
  ReportLog(LogRun, line + "run time " + RunTime());
}
}  // namespace

void ExitProgram(int code) {
  LogRunEnd(code);
  Console::Flush();
  Console::ResetColor();
  CloseLog();
  std::exit(code);
}

namespace {
void (*beforeFatal)() = nullptr;
}  // namespace

void SetBeforeFatal(void (*work)()) { beforeFatal = work; }

void FatalError(const std::string& message) {
  if (beforeFatal != nullptr) {
    void (*work)() = beforeFatal;
    beforeFatal = nullptr;
    work();
  }
  Console::WriteErrorLine(message);
  LogLine(LogRun, '!', message);
  ExitProgram(255);
}

namespace {
// A stop asked for from outside: one line, and the exit code that tells
// which stop it was. A lost console ends with the fault of a failing
// console write.
[[noreturn]] void StopRun(const std::string& line) {
  if (Console::Failed()) {
    LogLine(LogRun, '!', "console output lost, " + line);
    LogRunEnd(RunErrorTextWrite);
    CloseLog();
    RunError(RunErrorTextWrite);
  }
  Console::WriteErrorLine("Interrupted, " + line);
  LogLine(LogRun, '!', "interrupted, " + line);
  ExitProgram(StopExitCode());
}

void ShowHelp() {
  Line(UsageLine(commandLine.program));
  for (const char* const* line = OptionHelpLines(); *line != nullptr; ++line) Line(*line);
}

void OpenLogFile() {
  if (config.LogFile.empty() || commandLine.dryRun) return;
  std::string reason;
  if (!OpenLog(config.LogFile, config.LogLevel, reason)) {
    Console::WriteErrorLine("Cannot open log file " + config.LogFile + " (" + reason + ")");
    CountFailure();
  }
}
}  // namespace

int RunDriver(int argc, char** argv) {
  runStart = std::chrono::steady_clock::now();
  commandLine = ParseCommandLine(argc, argv);
  if (!commandLine.error.empty()) {
    Console::WriteErrorLine(ProgramDisplayName(commandLine.program) + ": " + commandLine.error);
    Console::WriteErrorLine(UsageLine(commandLine.program));
    return UsageErrorCode;
  }
  Console::SetQuiet(commandLine.quiet);
  if (commandLine.check && commandLine.configName.empty()) {
    Console::WriteErrorLine(ProgramDisplayName(commandLine.program) + ": --check needs a configuration file");
    Console::WriteErrorLine(UsageLine(commandLine.program));
    return UsageErrorCode;
  }
  if (commandLine.help) {
    ShowHelp();
    ExitProgram(0);
  }
  if (commandLine.version) {
    Line(VersionLine);
    ExitProgram(0);
  }

  Console::Write(Banner);
  Console::WriteLineEnd();
  Console::WriteLineEnd();

  if (commandLine.configName.empty()) {
    Line(UsageLine(commandLine.program));
    ExitProgram(0);
  }
  if (commandLine.check) ExitProgram(CheckConfig(commandLine.configName) ? 0 : 1);

  ReadConfig(commandLine.configName);
  InitPlatform();
  TrackWrittenFiles(config.SyncWrites);
  LockWaitSeconds = config.LockWait;
  // The log first, so that a run locked out by another says so there too.
  OpenLogFile();
  ReportLog(LogRun, std::string(VersionLine) + " started, configuration " + commandLine.configName);
  runLogged = LogIsOpen();
  for (const std::string& warning : config.Warnings) ReportWarning(warning);
  // A dry run changes nothing, so it keeps no other run out (and makes no
  // lock file).
  if (!commandLine.dryRun) TakeRunLock();
  if (commandLine.dryRun) InstallDryRunFiles();
  WaitForTosser("");
  // Deletions that a crash cut short are finished before any scan, so that
  // their messages are not copied again.
  if (commandLine.dryRun)
    ShowPendingBatch();
  else
    FinishPendingBatch();
  // Copies into *.MSG areas that a crash left unnamed.
  RepairLeftoverCopies();
  // The nodelist, compiled again when it changed.
  OpenTracker();

  std::vector<std::string> totals;
  for (std::size_t i = 0; i < config.NetmailAreas.size(); ++i) {
    const std::string& area = config.NetmailAreas[i];
    const std::string& written = config.NetmailAreasAsWritten[i];
    const std::string shown = written.empty() ? std::string() : written.substr(1);
    // An area is one area however it is spelt: listed again, it is not
    // scanned again (its COPY destinations would get every message twice).
    // The same spelling is a warning of the configuration's already.
    bool again = false;
    for (std::size_t k = 0; k < i && !again; ++k) {
      if (area == config.NetmailAreas[k]) {
        again = true;
      } else if (SameArea(area, config.NetmailAreas[k])) {
        again = true;
        ReportWarning("NETMAIL " + written + " is the area " + config.NetmailAreasAsWritten[k] +
                      " listed before: it is scanned once");
      }
    }
    if (again) continue;
    if (StopRequested()) StopRun("stopped before " + shown + ".");
    WaitForTosser(" before " + shown);
    Console::Write("Scanning " + shown);
    Console::WriteLineEnd();
    const ScanResult result = ScanArea(area, written);
    ReportRepeatedFailures();
    totals.push_back(written + ": " + IntToStr(result.scanned) + " scanned, " + IntToStr(result.moved) + " founded");
    if (result.interrupted) {
      for (const std::string& total : totals) ReportLog(LogRun, total);
      StopRun("stopped after " + IntToStr(result.scanned) + " message(s) scanned, " + IntToStr(result.moved) +
              " message(s) founded.");
    }
    if (result.unreadable) {
      // Its failure line said it.
    } else if (result.nothingToScan) {
      Console::Write("Nothing to scan !");
      Console::WriteLineEnd();
    } else {
      Console::Write(IntToStr(result.moved) + " message(s) founded");
      Console::WriteLineEnd();
      Console::WriteLineEnd();
    }
  }

  for (const std::string& total : totals) ReportLog(LogRun, total);
  LogRunEnd(FailureCount() > 0 ? 1 : 0);
  ReleaseConfig();
  Console::Flush();
  // A lost console still stops the run with its fault, after the last area.
  if (Console::Failed()) StopRun("after the last area.");
  Console::ResetColor();
  CloseLog();
  // A log that failed at its close counts too.
  return FailureCount() > 0 ? 1 : 0;
}
