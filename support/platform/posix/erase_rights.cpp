// Whether the right to remove entries of a directory depends on the
// directory alone: write and search access to it, and no sticky bit that
// would make the owner of each file count.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"

bool EraseRightsOfDirectory(const std::string& dir) {
  std::string host = ResolveHostPath(dir);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  struct stat parent;
  if (stat(host.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) return false;
  if (faccessat(AT_FDCWD, host.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  const uid_t us = geteuid();
  return (parent.st_mode & S_ISVTX) == 0 || us == 0 || parent.st_uid == us;
}

bool MayMakeEntriesIn(const std::string& dir) {
  std::string host = ResolveHostPath(dir);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  // A read-only file system says no to this as well, also to root.
  return faccessat(AT_FDCWD, host.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}
