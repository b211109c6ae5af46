// Start-up of the POSIX layer and the file utilities.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"
#include "support/platform/posix/write_sync.h"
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

bool EraseFile(const std::string& name) {
  const std::string host = ResolveHostPath(name);
  std::string dir;
  std::string base;
  SplitHostPath(host, dir, base);
  const DirStamp before = DirChangeBefore(dir);
  if (unlink(host.c_str()) != 0) {
    NoteSystemError(errno);
    return false;
  }
  DirChangeAfter(dir, before, base, false);
  return true;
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
    unlink(from.c_str());
  }
  DirRenamed(dir, before, fromBase, base);
  NoteEntryMade(dir);
  return PublishResult::Done;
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
  FileStamp stamp;
  struct stat st;
  if (stat(ResolveHostPath(name).c_str(), &st) != 0) return stamp;
  stamp.valid = true;
  stamp.device = st.st_dev;
  stamp.entry = st.st_ino;
  stamp.size = st.st_size;
  stamp.seconds = st.st_mtim.tv_sec;
  stamp.nanoseconds = st.st_mtim.tv_nsec;
  return stamp;
}

bool NameTaken(const std::string& name) {
  struct stat st;
  return lstat(ResolveHostPath(name, true).c_str(), &st) == 0;
}

std::string ProgramDisplayName(const std::string& invokedAs) {
  const std::size_t slash = invokedAs.rfind('/');
  const std::string name = slash == std::string::npos ? invokedAs : invokedAs.substr(slash + 1);
  return name.empty() ? "zorvel" : name;
}
