// The journal of the batch of deletions under way: once the copies of a
// batch are on stable storage and before its originals are deleted, the
// file "zorvel.pending" in STATEDIR, by default the current directory (beside the msgid file)
// names the netmail area and each original whose copies were stored, by
// number and BatchCheckValue (app/check_value.h):
//
//   Zorvel pending deletions 1
//   <area identifier>
//   <number, ten digits> <check value>
//   ...
//   end <entries> <hash of the lines above>
//
// A crash, kill -9 or power cut while the originals are being deleted leaves
// the file behind; the next run deletes the originals that are still there
// with their check value before it scans anything, so that no message ends
// up twice. A file that lacks its last line or whose hash does not fit was
// never written whole, so the deletions of its batch never began: it is
// ignored. The file is written through the file factory and flushed
// (SyncWrittenFiles) when the run flushes at all. It names its batch until
// the next batch of the area writes over it in place (after the flush of
// that batch's copies, which covers this batch's deletions), and it is
// removed at the end of the area once the last deletions are flushed. A
// file whose first byte is '#' (an earlier version's mark of a batch done)
// names nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PendingDeletion {
  int32_t number = 0;  // as the area numbered it before the batch
  std::string check;   // BatchCheckValue of the original (app/check_value.h)
};

struct PendingBatch {
  std::string areaId;  // as the configuration gives it (as in the msgid file)
  std::vector<PendingDeletion> entries;
};

// The file's bytes for a batch, and back. Decoding fails (leaving `batch`
// empty) for anything but a whole file of this form.
std::string EncodePendingBatch(const PendingBatch& batch);
bool DecodePendingBatch(const std::string& bytes, PendingBatch& batch);

// Writes the journal of the batch and, with `sync`, brings it to stable
// storage; false when it could not be written or flushed (the deletions may
// go on: their copies are flushed, only a crash would now leave them twice).
bool WritePendingBatch(const PendingBatch& batch, bool sync);
// The area is done: once the deletions of its last batch are flushed (with
// `sync`), the journal goes. The deletions of an earlier batch need no such
// step of their own: the flush of the next batch's copies covers them
// before its journal is written over this one.
void EndPendingBatch(bool sync);

// At the start of a real run, after the run lock and before any area is
// scanned: the deletions of a batch that a crash interrupted are finished.
// Each original still there with its check value is deleted (one line per
// area on the console and in the log), anything else is left as it is, and
// the journal goes. A dry run calls ShowPendingBatch instead, which only
// says that the real run will finish them.
void FinishPendingBatch();
void ShowPendingBatch();
