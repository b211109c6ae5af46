#include "app/deletion_batch.h"

#include "app/run_driver.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"

namespace {
// The batch of the area being scanned, for a fatal end.
DeletionBatch* active = nullptr;
}  // namespace

DeletionBatch::DeletionBatch(MessageBase& base, bool sync, int32_t& keptNumber, OpenDestinations& destinations)
    : base_(base), sync_(sync), keptNumber_(keptNumber), destinations_(destinations) {
  active = this;
  SetBeforeFatal([] {
    if (active == nullptr) return;
    active->Flush();
    active->destinations_.CloseAll();
  });
}

DeletionBatch::~DeletionBatch() {
  if (active == this) {
    active = nullptr;
    SetBeforeFatal(nullptr);
  }
}

void DeletionBatch::Add(int32_t number, bool copied, uint64_t step, int64_t bytes) {
  numbers_.push_back(number);
  steps_.push_back(step);
  if (copied) NoteCopy(bytes);
  if (numbers_.size() >= BatchMessages || copyCount_ >= BatchMessages || bytes_ >= BatchBytes) Flush();
}

void DeletionBatch::NoteCopy(int64_t bytes) {
  copies_ = true;
  ++copyCount_;
  bytes_ += bytes > 0 ? bytes : 0;
  if (copyCount_ >= BatchMessages || bytes_ >= BatchBytes) Flush();
}

void DeletionBatch::Flush() {
  const bool flush = copies_ && sync_;
  copies_ = false;
  copyCount_ = 0;
  bytes_ = 0;
  if (flush) {
    // Their base headers and buffers go to the files first.
    destinations_.CloseAll();
    // A copy that may not have reached the disk keeps its original: when
    // the flush fails, nothing of this batch is deleted (the next run finds
    // the originals again), and a copy that could not be named keeps its own.
    if (!SyncWrittenFiles()) {
      Console::Write("Cannot flush the copies to disk, their originals are kept");
      Console::WriteLineEnd();
      numbers_.clear();
      steps_.clear();
      return;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < numbers_.size(); ++i) {
      if (steps_[i] != 0 && StepFailed(steps_[i])) continue;
      numbers_[out++] = numbers_[i];
    }
    numbers_.resize(out);
  }
  steps_.clear();
  if (numbers_.empty()) return;
  base_.KillMsgs(numbers_, deleted_);
  keptNumber_ = base_.NumberAfterKills(keptNumber_, deleted_);
  numbers_.clear();
}
