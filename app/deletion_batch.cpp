#include "app/deletion_batch.h"

#include "app/run_driver.h"
#include "support/platform/console.h"
#include "support/platform/platform.h"

namespace {
// The batch of the area being scanned, for a fatal end.
DeletionBatch* active = nullptr;
}  // namespace

DeletionBatch::DeletionBatch(MessageBase& base, bool sync, int32_t& keptNumber)
    : base_(base), sync_(sync), keptNumber_(keptNumber) {
  active = this;
  SetBeforeFatal([] {
    if (active != nullptr) active->Flush();
  });
}

DeletionBatch::~DeletionBatch() {
  if (active == this) {
    active = nullptr;
    SetBeforeFatal(nullptr);
  }
}

void DeletionBatch::Add(int32_t number, bool copied, int64_t bytes) {
  numbers_.push_back(number);
  copies_ = copies_ || copied;
  bytes_ += bytes > 0 ? bytes : 0;
  if (numbers_.size() >= BatchMessages || bytes_ >= BatchBytes) Flush();
}

void DeletionBatch::Flush() {
  if (numbers_.empty()) return;
  // A copy that may not have reached the disk keeps its original: when the
  // flush fails, nothing of this batch is deleted (the next run finds the
  // originals again).
  if (copies_ && sync_ && !SyncWrittenFiles()) {
    Console::Write("Cannot flush the copies to disk, their originals are kept");
    Console::WriteLineEnd();
    numbers_.clear();
    copies_ = false;
    bytes_ = 0;
    return;
  }
  base_.KillMsgs(numbers_, deleted_);
  keptNumber_ = base_.NumberAfterKills(keptNumber_, deleted_);
  numbers_.clear();
  copies_ = false;
  bytes_ = 0;
}
