// The bookkeeping of the group commit that both platforms share: the files
// and directories noted since the last round, the steps that wait for the
// next one with their numbers and which of them failed, and the round
// itself. The platform layers only issue the flushes (PlatformFlushNames).
#include "support/platform/commit_order.h"

#include <functional>
#include <unordered_set>

#include "support/platform/platform.h"

namespace {

bool tracking = false;
unsigned long long generation = 1;
// The number of the oldest step that waits, and of the next one.
uint64_t firstStep = 1;
uint64_t nextStep = 1;

struct Noted {
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> dirs;
};

Noted& Written() {
  static Noted written;
  return written;
}

std::vector<std::function<bool(bool)>>& WaitingSteps() {
  static std::vector<std::function<bool(bool)>> steps;
  return steps;
}

std::unordered_set<uint64_t>& FailedSteps() {
  static std::unordered_set<uint64_t> failed;
  return failed;
}

std::vector<std::string> Take(std::unordered_set<std::string>& set) {
  std::vector<std::string> names(set.begin(), set.end());
  set.clear();
  return names;
}

// Runs every step that waits, in the order they were handed in, and keeps
// which of them failed.
void RunWaitingSteps(bool flushed) {
  std::vector<std::function<bool(bool)>> steps;
  steps.swap(WaitingSteps());
  FailedSteps().clear();
  for (auto& step : steps) {
    if (!step(flushed)) FailedSteps().insert(firstStep);
    ++firstStep;
  }
}

// One round: the data of every file noted, then what waited for it (the
// names of flushed copies), then the entries of every directory changed.
bool FlushRound() {
  Noted& written = Written();
  bool ok = written.files.empty() || FlushNames(Take(written.files), false);
  RunWaitingSteps(ok);
  if (!written.dirs.empty()) ok = FlushNames(Take(written.dirs), true) && ok;
  ++generation;
  return ok;
}

}  // namespace

FlushNamesFunction FlushNames = PlatformFlushNames;

// A slot (platform.h): tests watch the rounds through it.
SyncFunction SyncWrittenFiles = FlushRound;

bool CommitCopies() { return SyncWrittenFiles(); }
bool CommitJournal() { return SyncWrittenFiles(); }
bool CommitDeletions() { return SyncWrittenFiles(); }

bool WriteBarrier(std::initializer_list<DataFile*> files) {
  bool ok = true;
  for (DataFile* file : files) ok = file->Sync() && ok;
  return ok;
}

bool CommitNewFiles(std::initializer_list<DataFile*> files, const std::vector<std::string>& names) {
  bool ok = WriteBarrier(files);
  if (!tracking) return ok;
  // The entries of those files' directories, as the file layer noted them.
  std::vector<std::string> dirs;
  for (const std::string& name : names) {
    const std::string dir = HostDirectoryOf(name);
    if (Written().dirs.count(dir) == 0) continue;
    bool seen = false;
    for (const std::string& d : dirs) seen = seen || d == dir;
    if (!seen) dirs.push_back(dir);
  }
  if (!dirs.empty()) ok = FlushNames(dirs, true) && ok;
  return ok;
}

bool SyncEnabled() { return tracking; }

unsigned long long SyncGeneration() { return generation; }

void NoteFileWritten(const std::string& host) {
  if (tracking) Written().files.insert(host);
}

void NoteEntryMade(const std::string& hostDir) {
  if (tracking) Written().dirs.insert(hostDir);
}

void TrackWrittenFiles(bool on) {
  tracking = on;
  // What waited runs now, as it would without flushes.
  std::vector<std::function<bool(bool)>> steps;
  steps.swap(WaitingSteps());
  for (auto& step : steps) step(true);
  firstStep += steps.size();
  Written().files.clear();
  Written().dirs.clear();
  ++generation;
}

bool AfterDataFlushed(std::function<bool(bool)> step) {
  ++nextStep;
  if (!tracking) {
    ++firstStep;
    return step(true);
  }
  WaitingSteps().push_back(std::move(step));
  return true;
}

uint64_t NextStepNumber() { return nextStep; }

bool StepFailed(uint64_t number) { return FailedSteps().count(number) != 0; }
