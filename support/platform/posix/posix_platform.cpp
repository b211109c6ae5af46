// Start-up of the POSIX layer and the file utilities.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <vector>

#include "support/platform/file_ops_watch.h"
#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"
#include "support/platform/posix/stat_stamp.h"
#include "support/platform/commit_order.h"
#include "support/platform/run_error.h"
#include "support/platform/system_error.h"

namespace {

void OutOfMemory() { RunError(RunErrorOutOfMemory); }

TextBuffer* PosixNewTextBuffer(int32_t) { return new TextBuffer(); }

bool FindAny(const std::string& pattern) {
  DirSearch* search = NewDirSearch();
  search->wantTimeAndSize = false;
  const bool found = search->FindFirst(pattern, AttrAny);
  search->FindClose();
  search->Done();
  return found;
}

}  // namespace

void InstallFaultHandlers() { std::set_new_handler(OutOfMemory); }

void InitPlatform() {
  NewDataFile = PlatformNewDataFile;
  NewTextBuffer = PosixNewTextBuffer;
  NewDirSearch = PlatformNewDirSearch;
}

// The path as given, no separator added: "DIR\" asks whether DIR has any
// entry, "DIR" whether its parent has an entry whose name begins with DIR.
bool DirectoryExists(const std::string& path) { return FindAny(path + "*.*"); }

bool PathExists(const std::string& name) { return FindAny(name); }

bool IsPlainFileOrMissing(const std::string& name) {
  struct stat st;
  if (lstat(ResolveHostPath(name).c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  // "/" or a drive root.
  if (ToHostSeparators(name).empty()) return !path.empty() && (path.back() == '\\' || path.back() == '/');
  // The entry of exactly that name, through the search (which finds it in
  // any case): a name with wildcards names no one directory.
  if (name.find_first_of("*?") != std::string::npos) return false;
  DirSearch* search = NewDirSearch();
  search->wantTimeAndSize = false;
  const bool found = search->FindFirst(name, AttrAny) && (search->Attr & AttrDirectory) != 0;
  search->FindClose();
  search->Done();
  return found;
}

bool CanEraseFile(const std::string& name) {
  const std::string host = ResolveHostPath(name);
  std::string dir;
  std::string base;
  SplitHostPath(host, dir, base);
  struct stat file;
  struct stat parent;
  if (lstat(host.c_str(), &file) != 0 || stat(dir.c_str(), &parent) != 0) return false;
  // Removing an entry needs write and search access to its directory (a
  // read-only file system says no to that as well, also to root).
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  // In a sticky directory only the owner of the file or of the directory
  // (or root) may remove it.
  const uid_t us = geteuid();
  if ((parent.st_mode & S_ISVTX) != 0 && us != 0 && file.st_uid != us && parent.st_uid != us) return false;
  return true;
}

bool EraseFile(const std::string& name) {
  std::vector<EraseResult> results;
  EraseFilesAsSeen({{name, FileStamp()}}, results);
  return results.front() == EraseResult::Erased;
}

PublishResult PublishFile(const std::string& temp, const std::string& name) {
  const std::string from = ResolveHostPath(temp);
  const std::string to = ResolveHostPath(name, true);
  std::string dir;
  std::string base;
  std::string fromDir;
  std::string fromBase;
  SplitHostPath(to, dir, base);
  SplitHostPath(from, fromDir, fromBase);
  const DirStamp before = DirChangeBefore(dir);
  // One call where the file system knows it, else a link (which never
  // replaces an entry) and the removal of the temporary name.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return PublishResult::NameTaken;
    if (errno != EINVAL && errno != ENOSYS) return PublishResult::Failed;
    if (link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? PublishResult::NameTaken : PublishResult::Failed;
    ReportFileOp(FileOp::Link, from, to);
    if (unlink(from.c_str()) == 0) ReportFileOp(FileOp::Unlink, from);
  } else {
    ReportFileOp(FileOp::Rename, from, to);
  }
  DirRenamed(dir, before, fromBase, base);
  NoteEntryMade(dir);
  return PublishResult::Done;
}

bool MoveFileOver(const std::string& from, const std::string& to) {
  const std::string source = ResolveHostPath(from);
  const std::string target = ResolveHostPath(to, true);
  std::string sourceDir;
  std::string sourceBase;
  std::string targetDir;
  std::string targetBase;
  SplitHostPath(source, sourceDir, sourceBase);
  SplitHostPath(target, targetDir, targetBase);
  const DirStamp sourceBefore = DirChangeBefore(sourceDir);
  const DirStamp targetBefore = DirChangeBefore(targetDir);
  if (rename(source.c_str(), target.c_str()) != 0) return false;
  ReportFileOp(FileOp::Rename, source, target);
  DirChangeAfter(sourceDir, sourceBefore, sourceBase, false);
  // One change of one directory: the listing just brought up to date takes
  // the new name too.
  DirChangeAfter(targetDir, targetDir == sourceDir ? DirChangeBefore(targetDir) : targetBefore, targetBase, true);
  return true;
}

bool MakeDirectory(const std::string& path) {
  std::string name = path;
  // "C:\" is a drive root and keeps its separator.
  if (name.size() != 3 && !name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  const std::string host = ResolveHostPath(name, true);
  std::string dir;
  std::string base;
  SplitHostPath(host, dir, base);
  const DirStamp before = DirChangeBefore(dir);
  if (mkdir(host.c_str(), 0777) != 0) {
    NoteSystemError(errno);
    return false;
  }
  ReportFileOp(FileOp::MakeDirectory, host);
  DirChangeAfter(dir, before, base, true);
  NoteEntryMade(dir);
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  if (stat(ResolveHostPath(a).c_str(), &first) != 0 || stat(ResolveHostPath(b).c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string HostPath(const std::string& name) { return ResolveHostPath(name); }

FileStamp GetFileStamp(const std::string& name) {
  struct stat st;
  if (stat(ResolveHostPath(name).c_str(), &st) != 0) return FileStamp();
  return StampOfStat(st);
}

int64_t FileClockSeconds() { return static_cast<int64_t>(time(nullptr)); }

bool NameTaken(const std::string& name) {
  struct stat st;
  return lstat(ResolveHostPath(name, true).c_str(), &st) == 0;
}

void PauseMilliseconds(int32_t ms) {
  struct timespec want = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&want, &want) != 0 && errno == EINTR) {
    // A signal (a stop asked for) cuts the pause short; the rest is slept
    // unless the waiter looks at the stop first.
    if (StopRequested()) return;
  }
}

bool FirstByteLockedByOther(const std::string& name) {
  const int fd = open(ResolveHostPath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  // The open-file-description query sees every other holder, this process
  // included; the classic one only other processes.
  int rc = -1;
#ifdef F_OFD_GETLK
  rc = fcntl(fd, F_OFD_GETLK, &lock);
#endif
  if (rc != 0) {
    lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    rc = fcntl(fd, F_GETLK, &lock);
  }
  close(fd);
  return rc == 0 && lock.l_type != F_UNLCK;
}

std::string ProgramDisplayName(const std::string& invokedAs) {
  const std::size_t slash = invokedAs.rfind('/');
  const std::string name = slash == std::string::npos ? invokedAs : invokedAs.substr(slash + 1);
  return name.empty() ? "zorvel" : name;
}
