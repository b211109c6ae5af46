#include "app/run_driver.h"

#include <cstdlib>

#include "app/area_scan.h"
#include "app/config.h"
#include "support/numbers.h"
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
  Console::Write(message);
  Console::WriteLineEnd();
  ExitProgram(255);
}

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
  TrackWrittenFiles(config.SyncWrites);

  for (const std::string& area : config.NetmailAreas) {
    const std::string shown = area.empty() ? std::string() : area.substr(1);
    if (StopRequested()) StopRun("Interrupted, stopped before " + shown + ".");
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
  return 0;
}
