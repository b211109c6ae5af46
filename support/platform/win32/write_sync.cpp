// Group commit on Win32: every file written since the last call is flushed
// with FlushFileBuffers. NTFS keeps its directory entries in its own log, so
// directories need no flush of their own.

#include "support/platform/win32/write_sync.h"

#include <unordered_set>
#include <vector>

#include "support/platform/platform.h"
#include "support/platform/win32/win32_api.h"

namespace {

std::unordered_set<std::string>& Written() {
  static std::unordered_set<std::string> written;
  return written;
}

std::vector<std::function<bool(bool)>>& Steps() {
  static std::vector<std::function<bool(bool)>> steps;
  return steps;
}

bool tracking = false;
// The number of the oldest step that waits, and of the next one.
uint64_t firstStep = 1;
uint64_t nextStep = 1;

std::unordered_set<uint64_t>& FailedSteps() {
  static std::unordered_set<uint64_t> failed;
  return failed;
}
unsigned long long generation = 1;

bool SyncWin32() {
  bool ok = true;
  for (const std::string& name : Written()) {
    const HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;  // gone since: nothing to keep
    if (!FlushFileBuffers(handle)) ok = false;
    CloseHandle(handle);
  }
  Written().clear();
  std::vector<std::function<bool(bool)>> steps;
  steps.swap(Steps());
  const bool flushed = ok;
  FailedSteps().clear();
  for (auto& step : steps) {
    if (!step(flushed)) FailedSteps().insert(firstStep);
    ++firstStep;
  }
  ++generation;
  return ok;
}

}  // namespace

bool SyncEnabled() { return tracking; }

unsigned long long SyncGeneration() { return generation; }

void NoteFileWritten(const std::string& name) {
  if (tracking) Written().insert(name);
}

SyncFunction SyncWrittenFiles = SyncWin32;

void TrackWrittenFiles(bool on) {
  tracking = on;
  std::vector<std::function<bool(bool)>> steps;
  steps.swap(Steps());
  for (auto& step : steps) step(true);
  firstStep += steps.size();
  Written().clear();
  ++generation;
}

bool AfterDataFlushed(std::function<bool(bool)> step) {
  if (!tracking) {
    ++nextStep;
    ++firstStep;
    return step(true);
  }
  ++nextStep;
  Steps().push_back(std::move(step));
  return true;
}

uint64_t NextStepNumber() { return nextStep; }

bool StepFailed(uint64_t number) { return FailedSteps().count(number) != 0; }
