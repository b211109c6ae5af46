// Crash states: what a crash at any moment of a run can leave on the disk.
//
// A run is recorded through the platform layer's watch on file operations
// (support/platform/file_ops_watch.h): every create, write (with its offset
// and bytes), truncate, flush of a file's data, flush of a directory, flush
// of a file system, rename, link, unlink and mkdir under one directory
// tree, in the order the run made them. From the tree as it was before the
// run and that record, CrashStates builds the trees that a crash just
// before operation k can leave, under one of four models of the disk:
//
// - Kill: the process dies, the page cache survives: every operation
//   before k is there.
// - Strict: only what a flush before k made durable is there: a file's
//   data flush covers the writes and truncates of that file (not a new name
//   of it), a directory flush the entries of that directory made, replaced
//   and removed before it, a file-system flush everything before it.
// - Ordered (as a journaling file system that writes data before the
//   metadata that names it): the durable state, plus a prefix in program
//   order of the directory operations not yet durable, plus for each file
//   its own prefix of its writes not yet durable (none, the first half or
//   all of them), files independent of one another.
// - Any: the durable state, plus any subset of the directory operations not
//   yet durable, plus per-file prefixes as in Ordered, the last write of a
//   file's prefix possibly torn (only its first half of the bytes there).
//
// Files are followed by identity, not by name: a write reaches the file the
// name led to when it was made, whatever became of the name later. A rename
// or link is one directory operation of the directories it touches (durable
// once each of them was flushed); a directory that is not reached from the
// top of the tree (its own entry lost) takes what is in it with it.
//
// Where the choices of a model at one crash point are too many to try all,
// a fixed number of them is drawn with a seeded generator (the same seed,
// the same states), after the corners: everything pending kept, nothing
// kept, the directory operations without the data and the data without the
// directory operations.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/test_util.h"

// In the process of the run to record (a child of the test), before the
// run: every operation on a path below `root` goes to the file `recordPath`
// (outside `root`), written as it is made, so that the record survives a
// kill of the process.
void StartRecordingFileOps(const std::string& root, const std::string& recordPath);

enum class CrashModel { Kill, Strict, Ordered, Any };
const char* CrashModelName(CrashModel model);

// A directory tree: files by their path below the top (with "/"), and the
// directories (empty ones too).
struct DiskTree {
  std::map<std::string, Bytes> files;
  std::set<std::string> dirs;

  bool operator==(const DiskTree&) const = default;
  uint64_t Hash() const;
};

// What is below `root` now (regular files and directories).
DiskTree ReadDiskTree(const std::string& root);
// Makes `root` hold exactly the tree (removing what else is in it).
bool WriteDiskTree(const std::string& root, const DiskTree& tree);

class CrashRecord {
 public:
  // The tree before the run and the record the run left; false, with the
  // reason, when the record does not fit the tree (an operation on a name
  // that does not exist).
  bool Load(const DiskTree& before, const std::string& recordPath, std::string& error);

  // Operations recorded; the crash points are 0 (before the first) to
  // Size() (after the last).
  std::size_t Size() const { return ops_.size(); }
  // What operation i was: "write zorvel.pending @0 +120", for messages.
  std::string Describe(std::size_t i) const;
  // Whether operation i is a flush (of a file, a directory or all).
  bool IsFlush(std::size_t i) const;

  // The distinct trees that a crash before operation `point` can leave
  // under the model: the corners and up to `limit` drawn ones (`seed`
  // picks them). Kill and Strict give one tree.
  std::vector<DiskTree> States(std::size_t point, CrashModel model, std::size_t limit, uint64_t seed) const;
  // The one tree under Kill (everything before `point`) or Strict (only the
  // durable part).
  DiskTree KillState(std::size_t point) const;
  DiskTree DurableState(std::size_t point) const;

 private:
  struct Inode {
    bool dir = false;
    Bytes data;
    std::map<std::string, int32_t> entries;
  };
  struct Change {
    int32_t dir;
    std::string name;
    int32_t inode;  // -1: the entry removed
  };
  enum class Kind : uint8_t { Data, Directory, Flush };
  struct Op {
    Kind kind;
    std::string text;  // for Describe
    // Data
    int32_t inode = -1;
    bool truncate = false;
    int64_t offset = 0;
    Bytes bytes;
    // Directory
    std::vector<Change> changes;
    std::set<int32_t> dirs;
    // Flush: inode -1 is a whole file system; `flushDir` a directory flush.
    bool flushDir = false;
    // The first flush that makes this operation durable (Size() when none).
    std::size_t durableAt = 0;
  };
  // Which of the pending operations a state keeps: per operation index, and
  // the one whose write is torn.
  struct Pick {
    std::vector<bool> keep;
    std::set<std::size_t> torn;
  };

  DiskTree Build(std::size_t point, const Pick& pick) const;
  Pick Pending(std::size_t point) const;

  std::vector<Inode> initial_;
  std::vector<Op> ops_;
};
