#include "app/run_driver.h"

#include <cstdlib>

#include "app/area_scan.h"
#include "app/config.h"
#include "app/run_locks.h"
#include "support/numbers.h"
#include "support/platform/base_lock.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"

namespace {
constexpr int LightGrey = 7;
constexpr const char* Banner = "Zorvel v.1.05, netmail sorter for FidoNet nodes and points";
}  // namespace

void ExitProgram(int code) {
  Console::Flush();
  std::exit(code);
}

void FatalError(const std::string& message) {
  Console::Write(message);
  Console::WriteLineEnd();
  ExitProgram(255);
}

namespace {
int sharingFailures = 0;
}  // namespace

void CountSharingFailure() { ++sharingFailures; }

namespace {
// A stop asked for from outside: one line, and the exit code that tells
// which stop it was.
[[noreturn]] void StopRun(const std::string& line) {
  Console::Write(line);
  Console::WriteLineEnd();
  ExitProgram(StopExitCode());
}
}  // namespace

int RunDriver(int argc, char** argv) {
  Console::Write(Banner);
  Console::WriteLineEnd();
  Console::WriteLineEnd();
  Console::SetTextColor(LightGrey);

  ReadConfig(argc, argv);
  InitPlatform();
  LockWaitSeconds = config.LockWait;
  TakeRunLock();
  WaitForTosser("");

  for (const std::string& area : config.NetmailAreas) {
    const std::string shown = area.empty() ? std::string() : area.substr(1);
    if (StopRequested()) StopRun("Interrupted, stopped before " + shown + ".");
    WaitForTosser(" before " + shown);
    Console::Write("Scanning " + shown);
    Console::WriteLineEnd();
    const ScanResult result = ScanArea(area);
    if (result.interrupted) {
      StopRun("Interrupted, stopped after " + IntToStr(result.scanned) + " message(s) scanned, " +
              IntToStr(result.moved) + " message(s) founded.");
    }
    if (result.nothingToScan) {
      Console::Write("Nothing to scan !");
      Console::WriteLineEnd();
    } else {
      Console::Write(IntToStr(result.moved) + " message(s) founded");
      Console::WriteLineEnd();
      Console::WriteLineEnd();
    }
  }

  ReleaseConfig();
  Console::Flush();
  return sharingFailures > 0 ? 1 : 0;
}
