// Group commit on POSIX: every file written and every directory in which an
// entry was made since the last call is brought to stable storage. A few
// files are flushed one by one (fdatasync, and fsync for the directories);
// many (a batch of new *.MSG files) cost one syncfs per file system instead,
// which covers their data and their directory entries in one journal commit.

#include "support/platform/posix/write_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/platform/file_ops_watch.h"
#include "support/platform/platform.h"

namespace {

// Above this many files and directories a whole-file-system flush is cheaper
// than one flush per file.
constexpr std::size_t MaxSingleFlushes = 8;

struct WrittenSet {
  std::unordered_map<std::string, dev_t> files;
  std::unordered_set<std::string> dirs;
};

WrittenSet& Written() {
  static WrittenSet written;
  return written;
}

int OpenForSync(const std::string& host, bool directory) {
  int fd;
  do {
    fd = open(host.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A file that is gone (deleted since by us or by a peer) needs no flush.
bool FlushOne(const std::string& host, bool directory) {
  const int fd = OpenForSync(host, directory);
  if (fd < 0) return errno == ENOENT;
  const bool ok = (directory ? fsync(fd) : fdatasync(fd)) == 0 || errno == EINVAL;
  close(fd);
  if (ok) ReportFileOp(directory ? FileOp::SyncDirectory : FileOp::SyncData, host);
  return ok;
}

// One syncfs per file system that the entries lie on; `done` holds the
// file systems flushed so far.
bool SyncFileSystemOf(const std::string& host, bool directory, std::unordered_set<dev_t>& done) {
  const int fd = OpenForSync(host, directory);
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  bool result = true;
  if (fstat(fd, &st) == 0 && done.insert(st.st_dev).second) {
    result = syncfs(fd) == 0;
    if (result) ReportFileOp(FileOp::SyncFileSystem, host);
  }
  close(fd);
  return result;
}

bool FlushDirectories(const std::unordered_set<std::string>& dirs) {
  bool ok = true;
  if (dirs.size() <= MaxSingleFlushes) {
    for (const std::string& dir : dirs) ok = FlushOne(dir, true) && ok;
  } else {
    std::unordered_set<dev_t> done;
    for (const std::string& dir : dirs) ok = SyncFileSystemOf(dir, true, done) && ok;
  }
  return ok;
}

bool SyncPosix() {
  WrittenSet& written = Written();
  bool ok = true;
  // The data first.
  if (written.files.size() + written.dirs.size() <= MaxSingleFlushes) {
    for (const auto& [host, device] : written.files) ok = FlushOne(host, false) && ok;
  } else {
    std::unordered_set<dev_t> done;
    for (const std::string& dir : written.dirs) ok = SyncFileSystemOf(dir, true, done) && ok;
    // A created file (device 0) lies on the file system of its directory,
    // which is among the directories.
    for (const auto& [host, device] : written.files)
      if (device != 0 && done.count(device) == 0) ok = SyncFileSystemOf(host, false, done) && ok;
  }
  written.files.clear();
  // Then what waited for it (new names of flushed copies) and the entries
  // of every directory changed.
  RunWaitingSteps(ok);
  ok = FlushDirectories(written.dirs) && ok;
  written.dirs.clear();
  EndSyncGeneration();
  return ok;
}

}  // namespace

void NoteFileWritten(const std::string& host, dev_t device) {
  if (SyncEnabled()) Written().files.emplace(host, device);
}

void NoteEntryMade(const std::string& hostDir) {
  if (SyncEnabled()) Written().dirs.insert(hostDir);
}

SyncFunction SyncWrittenFiles = SyncPosix;

void ForgetNotedWrites() {
  Written().files.clear();
  Written().dirs.clear();
}
