#include "app/run_locks.h"

#include "app/config.h"
#include "app/log_file.h"
#include "app/run_driver.h"
#include "app/run_report.h"
#include "support/numbers.h"
#include "support/platform/base_lock.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"
#include "support/platform/system_error.h"

namespace {

// Open for the whole run: the lock goes with the process (closed, and so
// released, at its exit).
DataFilePtr runLockFile;

[[noreturn]] void Busy(const std::string& line) {
  LogLine(LogRun, '!', line);  // when the log is open already
  Console::WriteErrorLine(line);
  ExitProgram(BusyExitCode);
}

bool TosserBusy(const TosserLock& lock) {
  return lock.advisory ? FirstByteLockedByOther(lock.path) : PathExists(lock.path);
}

}  // namespace

void TakeRunLock() {
  const std::string name = config.LockFileSet ? config.LockFile : StatePath(config.LockFile);
  // Opened as it is when it exists: emptying it could meet another run's
  // open file, and its bytes mean nothing.
  ClearSystemError();
  DataFile* file = NewDataFile(name, FileReadWrite);
  if (file->Status != StreamOk) {
    file->Done();
    ClearSystemError();
    file = NewDataFile(name, FileCreate);
  }
  if (file->Status != StreamOk) {
    const int error = LastSystemError();
    file->Done();
    FatalError("Unable to open lock file " + HostPath(name) + (error != 0 ? " (" + SystemErrorText(error) + ")" : ""));
  }
  if (!WaitForLock(*file)) {
    const bool busy = file->TryLockFirstByte() == LockBusy;
    file->Done();
    if (!busy) FatalError("Unable to lock " + HostPath(name));
    Busy("Lock file " + HostPath(name) + " is held by another run, gave up after " + IntToStr(LockWaitSeconds) +
         " s.");
  }
  runLockFile.reset(file);
}

void WaitForTosser(const std::string& where) {
  for (const TosserLock& lock : config.TosserLocks) {
    if (!WaitWhile([&] { return TosserBusy(lock); })) {
      Busy("Tosser lock " + HostPath(lock.path) + (lock.advisory ? " stayed locked" : " stayed in place") + " for " +
           IntToStr(LockWaitSeconds) + " s, stopped" + where + ".");
    }
  }
}
