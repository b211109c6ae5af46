/*
 * Holds back steps until the next flush and numbers them, so that a failure can be asked for
 * later. A step's number is what NextStepNumber returns just before AfterDataFlushed takes it.
 */
#include "support/platform/sync_steps.h"

#include <unordered_set>
#include <vector>

#include "support/platform/platform.h"

namespace {

bool tracking = false;
unsigned long long generation = 1;
// The number of the oldest step that waits, and of the next one.
uint64_t firstStep = 1;
uint64_t nextStep = 1;

std::vector<std::function<bool(bool)>>& WaitingSteps() {
  static std::vector<std::function<bool(bool)>> steps;
  return steps;
}

std::unordered_set<uint64_t>& FailedSteps() {
  static std::unordered_set<uint64_t> failed;
  return failed;
}

}  // namespace

bool SyncEnabled() { return tracking; }

unsigned long long SyncGeneration() { return generation; }

void RunWaitingSteps(bool flushed) {
  std::vector<std::function<bool(bool)>> steps;
  // Emptied before the run, so a step handed in meanwhile waits for the next flush.
  steps.swap(WaitingSteps());
  FailedSteps().clear();
  for (auto& step : steps) {
    // With steps 1 to 3 waiting and the second failing, 2 is kept and firstStep ends at 4.
    if (!step(flushed)) FailedSteps().insert(firstStep);
    ++firstStep;
  }
}

void EndSyncGeneration() { ++generation; }

void TrackWrittenFiles(bool on) {
  tracking = on;
  // What waited runs now, as it would without flushes.
  std::vector<std::function<bool(bool)>> steps;
  steps.swap(WaitingSteps());
  for (auto& step : steps) step(true);
  firstStep += steps.size();
  ForgetNotedWrites();
  ++generation;
}

bool AfterDataFlushed(std::function<bool(bool)> step) {
  ++nextStep;
  if (!tracking) {
    ++firstStep;
    return step(true);
  }
  WaitingSteps().push_back(std::move(step));
  // Only means queued: the step's own result shows later, through StepFailed.
  return true;
}

uint64_t NextStepNumber() { return nextStep; }

bool StepFailed(uint64_t number) { return FailedSteps().count(number) != 0; }
