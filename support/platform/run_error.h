// The fatal run-time report: ends the process for a fault that nothing
// handles, after one report line, with the fault's number as exit code.
#pragma once

enum RunErrorCode : int {
  RunErrorTextRead = 100,
  RunErrorTextWrite = 101,
  RunErrorOutOfMemory = 203,
  RunErrorAbstract = 217,
};

[[noreturn]] void RunError(int code);
