#include "app/deletion_batch.h"

#include "app/pending_deletions.h"
#include "app/run_driver.h"
#include "app/run_report.h"
#include "support/platform/commit_order.h"
#include "support/platform/platform.h"

namespace {
// The batch of the area being scanned, for a fatal end.
DeletionBatch* active = nullptr;
OpenDestinations* activeDestinations = nullptr;
}  // namespace

DeletionBatch::DeletionBatch(MessageBase& base, const std::string& areaId, bool sync, int32_t& keptNumber,
                             OpenDestinations& destinations)
    : base_(base),
      areaId_(areaId),
      sync_(sync),
      stepAtFlush_(NextStepNumber()),
      keptNumber_(keptNumber),
      destinations_(destinations) {
  active = this;
  activeDestinations = &destinations;
  SetBeforeFatal([] {
    if (active == nullptr) return;
    active->Flush();
    activeDestinations->CloseAll();
    EndPendingBatch(active->sync_);
  });
}

DeletionBatch::~DeletionBatch() {
  EndPendingBatch(sync_);
  if (active == this) {
    active = nullptr;
    activeDestinations = nullptr;
    SetBeforeFatal(nullptr);
  }
}

bool DeletionBatch::Full() const {
  return kills_ >= BatchMessages || copyCount_ >= BatchMessages || bytes_ >= BatchBytes;
}

void DeletionBatch::NoteCopy(int64_t bytes) {
  copies_ = true;
  ++copyCount_;
  bytes_ += bytes > 0 ? bytes : 0;
}

void DeletionBatch::Add(int32_t number, bool copied, uint64_t firstStep, uint64_t steps, int64_t bytes,
                         std::string check, Done done) {
  // The area still stands on the message: what it read of it is what the
  // batch checks before the deletion.
  base_.NoteKillPending(number);
  entries_.push_back({number, copied, copied ? std::move(check) : std::string(), firstStep, steps, std::move(done)});
  ++kills_;
  if (copied) NoteCopy(bytes);
  if (Full()) Flush();
}

void DeletionBatch::Keep(bool copied, int64_t bytes, uint64_t firstStep, uint64_t steps, Done done) {
  if (!copied) return;
  if (steps != 0 && done) keptCopies_.push_back({firstStep, steps, std::move(done)});
  NoteCopy(bytes);
  if (Full()) Flush();
}

void DeletionBatch::Flush() {
  // Copies whose messages stay (COPY, or a MOVE with a failed copy) are
  // named by the flush too.
  const bool flush = sync_ && (copies_ || NextStepNumber() != stepAtFlush_);
  copies_ = false;
  copyCount_ = 0;
  bytes_ = 0;
  kills_ = 0;
  std::vector<Entry> entries;
  entries.swap(entries_);
  std::vector<KeptCopy> keptCopies;
  keptCopies.swap(keptCopies_);
  bool flushed = true;
  // The destinations' base headers and buffers go to the files first, and
  // no base lock is kept across the flush, the journal or the deletions.
  destinations_.CloseForCommit();
  if (flush) {
    // Step 1 of the batch: the copies, and with them the deletions of the
    // batch before (support/platform/commit_order.h). A copy that may not
    // have reached the disk keeps its original: when the flush fails,
    // nothing of this batch is deleted (the next run finds the originals
    // again), and a copy that could not be named keeps its own.
    flushed = CommitCopies();
    stepAtFlush_ = NextStepNumber();
    if (!flushed) ReportFailure("Cannot flush the copies to disk, their originals are kept");
  }
  std::vector<int32_t> numbers;
  // The originals whose copies are stored, for the journal.
  PendingBatch journal;
  // Naming steps run also when the flush failed, and fail then.
  const auto allNamed = [](uint64_t firstStep, uint64_t steps) {
    for (uint64_t step = firstStep; step < firstStep + steps; ++step) {
      if (StepFailed(step)) return false;
    }
    return true;
  };
  std::vector<bool> namedEntries;
  namedEntries.reserve(entries.size());
  for (const Entry& e : entries) namedEntries.push_back(allNamed(e.firstStep, e.steps));
  // Taken now: the deletions may flush on their own, which forgets them.
  std::vector<bool> namedKept;
  namedKept.reserve(keptCopies.size());
  for (const KeptCopy& k : keptCopies) namedKept.push_back(allNamed(k.firstStep, k.steps));
  if (flushed) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (!namedEntries[i]) continue;
      numbers.push_back(e.number);
      if (e.copied) journal.entries.push_back(PendingDeletion{e.number, e.check});
    }
  }
  std::vector<int32_t> deleted;
  if (!numbers.empty()) {
    // Step 2: the journal names the originals of the copies, on the disk
    // before the first of them goes, so that a crash in the middle leaves
    // the next run what is still to delete. It is written over the journal
    // of the batch before only now, after step 1 flushed that batch's
    // deletions. Step 3, the deletions, is flushed by the next batch's step
    // 1 or, after the last batch of the area, before the journal goes
    // (EndPendingBatch).
    const bool journaled = !journal.entries.empty();
    if (journaled) {
      journal.areaId = areaId_;
      WritePendingBatch(journal, sync_);
    }
    base_.KillMsgs(numbers, deleted);
    keptNumber_ = base_.NumberAfterKills(keptNumber_, deleted);
    deletedSoFar_ += static_cast<int32_t>(deleted.size());
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    while (at < deleted.size() && deleted[at] < e.number) ++at;
    const bool gone = at < deleted.size() && deleted[at] == e.number;
    if (e.done) e.done(namedEntries[i], gone);
  }
  for (std::size_t i = 0; i < keptCopies.size(); ++i) keptCopies[i].done(namedKept[i], false);
  if (afterCommit_) afterCommit_(deleted);
}
