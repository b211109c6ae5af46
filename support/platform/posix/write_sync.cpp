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

bool tracking = true;
unsigned long long generation = 1;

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
  return ok;
}

bool SyncPosix() {
  WrittenSet& written = Written();
  bool ok = true;
  if (written.files.size() + written.dirs.size() <= MaxSingleFlushes) {
    for (const auto& [host, device] : written.files) ok = FlushOne(host, false) && ok;
    for (const std::string& dir : written.dirs) ok = FlushOne(dir, true) && ok;
  } else {
    // One syncfs per file system: a descriptor of each directory names it.
    std::unordered_set<dev_t> done;
    auto syncVia = [&](const std::string& host, bool directory) {
      const int fd = OpenForSync(host, directory);
      if (fd < 0) return errno == ENOENT;
      struct stat st;
      bool result = true;
      if (fstat(fd, &st) == 0 && done.insert(st.st_dev).second) result = syncfs(fd) == 0;
      close(fd);
      return result;
    };
    for (const std::string& dir : written.dirs) ok = syncVia(dir, true) && ok;
    for (const auto& [host, device] : written.files)
      if (done.count(device) == 0) ok = syncVia(host, false) && ok;
  }
  written.files.clear();
  written.dirs.clear();
  ++generation;
  return ok;
}

}  // namespace

void NoteFileWritten(const std::string& host, dev_t device) {
  if (tracking) Written().files.emplace(host, device);
}

bool SyncEnabled() { return tracking; }

unsigned long long SyncGeneration() { return generation; }

void NoteEntryMade(const std::string& hostDir) {
  if (tracking) Written().dirs.insert(hostDir);
}

SyncFunction SyncWrittenFiles = SyncPosix;

void TrackWrittenFiles(bool on) {
  tracking = on;
  Written().files.clear();
  Written().dirs.clear();
  ++generation;
}
