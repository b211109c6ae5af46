// The deletions of one netmail area's originals, collected and carried out
// in batches (group commit): a batch is deleted when it holds BatchMessages
// messages or copies or BatchBytes bytes of text, at the end of the area,
// before a stop, and before the run ends on a fatal error. Before the
// originals of copied messages are deleted, everything written since the
// last batch (the copies) is brought to stable storage, unless SYNC NO says
// otherwise; a crash at any moment thus leaves each message in the netmail
// area, whole in its destination, or both. Between that flush and the
// deletions the originals of the copies are named in the journal of the
// batch (app/pending_deletions.h), so that the next run finishes deletions
// a crash cut short instead of copying those messages again. Messages
// deleted by KILL need no flush.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/open_destinations.h"
#include "msgbase/message_base.h"

constexpr std::size_t BatchMessages = 256;
constexpr int64_t BatchBytes = 4 * 1024 * 1024;

class DeletionBatch {
 public:
  // `areaId`: the area's identifier as the configuration gives it (for the
  // journal). `sync`: flush the copies before their originals go. `keptNumber` (a
  // message number of the area, 0 for none) follows the renumbering of every
  // batch deleted. The open destinations are closed before each flush.
  DeletionBatch(MessageBase& base, const std::string& areaId, bool sync, int32_t& keptNumber, OpenDestinations& destinations);
  ~DeletionBatch();
  DeletionBatch(const DeletionBatch&) = delete;
  DeletionBatch& operator=(const DeletionBatch&) = delete;

  // Called once its batch is done: whether every copy of the message got
  // its number (false: a copy was not stored after all, and its original
  // stays), and whether the original was deleted.
  using Done = std::function<void(bool named, bool deleted)>;

  // The message `number` (as the area numbers it now) is to be deleted;
  // `copied` when a copy of it was stored; `steps` the numbers of the steps
  // that give its copies their names after the flush (platform.h), from
  // `firstStep` on, 0 for none: the original goes only when all of them
  // worked. `bytes` the size of its text; `check` its check value (for the
  // journal; only looked at when `copied`). Deletes the batch when it is full.
  void Add(int32_t number, bool copied, uint64_t firstStep, uint64_t steps, int64_t bytes, std::string check,
           Done done);
  // A message that is not deleted: `copied` when a copy of it was stored
  // (flushed, and named, with the next batch: `firstStep` and `steps` as for
  // Add). `done`, when given, is called once its batch is done.
  void Keep(bool copied, int64_t bytes, uint64_t firstStep, uint64_t steps, Done done);
  // Deletes what is collected. Afterwards the area's `current` is where the
  // deletion of each in turn would have left it.
  void Flush();
  // Messages deleted by the batches so far.
  int32_t DeletedSoFar() const { return deletedSoFar_; }
  // Called at the end of every Flush, once the copies are on the disk and
  // named, the deletions done and every `done` called, with the numbers
  // deleted (as they were before): where the scan would resume moves on.
  using AfterCommit = std::function<void(const std::vector<int32_t>& deleted)>;
  void SetAfterCommit(AfterCommit after) { afterCommit_ = std::move(after); }

 private:
  struct Entry {
    int32_t number;
    bool copied;
    std::string check;
    uint64_t firstStep;
    uint64_t steps;
    Done done;
  };
  // A copy of a message that stays, waiting for its number.
  struct KeptCopy {
    uint64_t firstStep;
    uint64_t steps;
    Done done;
  };
  void NoteCopy(int64_t bytes);
  bool Full() const;

  MessageBase& base_;
  std::string areaId_;
  bool sync_;
  std::vector<Entry> entries_;
  std::vector<KeptCopy> keptCopies_;
  std::size_t kills_ = 0;
  std::size_t copyCount_ = 0;
  bool copies_ = false;
  int64_t bytes_ = 0;
  // The step number that was next at the last flush: a copy made since
  // (whether or not its message is deleted) waits for a flush to be named.
  uint64_t stepAtFlush_;
  int32_t deletedSoFar_ = 0;
  int32_t& keptNumber_;
  AfterCommit afterCommit_;
  OpenDestinations& destinations_;
};
