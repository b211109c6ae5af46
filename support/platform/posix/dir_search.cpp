// DirSearch over opendir/readdir. The directory part of the pattern is
// resolved like every program path; the name part is a DOS wildcard matched
// without regard to ASCII case. Entries of other kinds than files and
// directories (devices, pipes, sockets) count as system entries, so that the
// plain-file mask never offers them.

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <limits>

#include "support/date_time.h"
#include "support/platform/platform.h"
#include "support/platform/posix/host_path.h"
#include "support/platform/system_error.h"

namespace {

// Folds A to Z only, whatever the locale, so bytes above 127 must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool GlobMatch(const char* pattern, const char* name) {
  // Iterative match with one backtrack point for the last '*'.
  const char* starAt = nullptr;
  const char* resumeName = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      starAt = pattern++;
      resumeName = name;
    } else if (*pattern == '?' || (*pattern != '\0' && Lower(*pattern) == Lower(*name))) {
      ++pattern;
      ++name;
    } else if (starAt != nullptr) {
      // A mismatch after a star lets that star swallow one more character and tries again. With
      // "*ab" against "aab", the b fails on the second a, the name resumes there, and "ab" then
      // matches. An earlier star never needs another try, because the latest one can absorb
      // whatever it could.
      pattern = starAt + 1;
      name = ++resumeName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// Clamps to 1980 through 2107, the years a DOS stamp can hold: seven bits counted from 1980.
uint32_t DosStamp(time_t seconds) {
  struct tm local;
  DateTimeRec dt;
  if (localtime_r(&seconds, &local) == nullptr || local.tm_year + 1900 < 1980) {
    dt.year = 1980;
    dt.month = 1;
    dt.day = 1;
  } else if (local.tm_year + 1900 > 2107) {
    dt.year = 2107;
    dt.month = 12;
    dt.day = 31;
    dt.hour = 23;
    dt.minute = 59;
    // DOS stamps count seconds in steps of two, so 58 is the last one.
    dt.second = 58;
  } else {
    dt.year = static_cast<uint16_t>(local.tm_year + 1900);
    dt.month = static_cast<uint16_t>(local.tm_mon + 1);
    dt.day = static_cast<uint16_t>(local.tm_mday);
    dt.hour = static_cast<uint16_t>(local.tm_hour);
    dt.minute = static_cast<uint16_t>(local.tm_min);
    // tm_sec may be 60 in a leap second.
    dt.second = static_cast<uint16_t>(std::min(local.tm_sec, 59));
  }
  return DateTimeToDos(dt);
}

// Read-only means that nobody has a write bit: 0444 gives archive plus read-only, 0644 archive
// alone.
int32_t AttrFromMode(mode_t mode) {
  if (S_ISDIR(mode)) return AttrDirectory;
  if (S_ISREG(mode)) return AttrArchive | ((mode & 0222) == 0 ? AttrReadOnly : 0);
  return AttrSystem;
}

}  // namespace

bool DosWildcardMatch(const std::string& pattern, const std::string& name) {
  // As in DOS, this finds names without a dot too, which GlobMatch alone would refuse.
  if (pattern == "*.*") return true;
  if (GlobMatch(pattern.c_str(), name.c_str())) return true;
  // "NAME.*" also finds a NAME that has no extension at all.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return GlobMatch(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  return false;
}

namespace {

class PosixDirSearch final : public DirSearch {
 public:
  bool FindFirst(const std::string& pattern, int32_t mask) override {
    // Ends any earlier search, so one object can serve several in turn.
    FindClose();
    error = 0;
    mask_ = mask;
    const std::string host = ToHostSeparators(pattern);
    const std::size_t slash = host.rfind('/');
    const std::string dirPart = slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
    namePattern_ = slash == std::string::npos ? host : host.substr(slash + 1);
    // A pattern that ends in a separator names nothing to find; error stays 0.
    if (namePattern_.empty()) return false;
    dir_ = dirPart.empty() ? std::string(".") : ResolveHostPath(dirPart);
    // This path opens no handle, so a following FindNext returns false: one result at most.
    if (!HasWildcard(namePattern_)) return FindExact(pattern);
    handle_ = opendir(dir_.c_str());
    if (handle_ == nullptr) {
      error = errno;
      NoteSystemError(error);
      return false;
    }
    return FindNext();
  }

  bool FindNext() override {
    if (handle_ == nullptr) return false;
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart. It
      // is cleared on each pass because a stat in Accept may have left it set.
      errno = 0;
      dirent* entry = readdir(handle_);
      if (entry == nullptr) {
        if (errno != 0) {
          error = errno;
          NoteSystemError(error);
        }
        break;
      }
      const std::string name = entry->d_name;
      if (!DosWildcardMatch(namePattern_, name)) continue;
      if (Accept(name, entry->d_type)) return true;
    }
    // The end of the search gives the directory back at once.
    FindClose();
    return false;
  }

  void FindClose() override {
    if (handle_ != nullptr) closedir(handle_);
    handle_ = nullptr;
  }

  void Done() override {
    FindClose();
    // The object frees itself here, so the caller must not use the pointer afterwards.
    delete this;
  }

 private:
  ~PosixDirSearch() override = default;

  // A name without wildcards: one status call instead of a directory read.
  bool FindExact(const std::string& pattern) {
    const std::string host = ResolveHostPath(pattern);
    std::string dir;
    std::string base;
    // The resolved base name goes into Name, so the caller gets the spelling found on disk, not
    // the one asked for.
    SplitHostPath(host, dir, base);
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return false;
    return Fill(base, st);
  }

  bool Accept(const std::string& name, unsigned char type) {
    const bool dotEntry = name == "." || name == "..";
    // The entry type saves a stat unless the file system gives none, or the entry is a link, which
    // is judged by its target.
    if (wantTimeAndSize || type == DT_UNKNOWN || type == DT_LNK) {
      struct stat st;
      // A dangling link, or a file gone since the read, is passed over and the search goes on.
      if (stat(JoinDir(name).c_str(), &st) != 0) return false;
      return Fill(name, st);
    }
    int32_t attr = type == DT_DIR ? AttrDirectory : type == DT_REG ? AttrArchive : AttrSystem;
    if (name[0] == '.' && !dotEntry) attr |= AttrHidden;
    if (!MaskAllows(attr)) return false;
    Name = name;
    Attr = attr;
    Time = 0;
    Size = 0;
    return true;
  }

  bool Fill(const std::string& name, const struct stat& st) {
    int32_t attr = AttrFromMode(st.st_mode);
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attr |= AttrHidden;
    if (!MaskAllows(attr)) return false;
    Name = name;
    Attr = attr;
    if (wantTimeAndSize) {
      Time = static_cast<int32_t>(DosStamp(st.st_mtim.tv_sec));
      // Size is 32-bit signed, so a 3 GiB file reports 2147483647.
      Size = static_cast<int32_t>(std::min<off_t>(st.st_size, std::numeric_limits<int32_t>::max()));
    } else {
      Time = 0;
      Size = 0;
    }
    return true;
  }

  // Hidden, system and directory entries need their bit in the mask;
  // read-only and archive never exclude.
  bool MaskAllows(int32_t attr) const {
    constexpr int32_t Excluding = AttrHidden | AttrSystem | AttrDirectory;
    // Any excluding bit left after removing those in the mask rejects the entry. With a mask of
    // AttrDirectory, a plain directory passes but a hidden one does not.
    return (attr & Excluding & ~mask_) == 0;
  }

  std::string JoinDir(const std::string& name) const {
    // dir_ may already end in a slash, as the root does; FindFirst never leaves it empty.
    return dir_.back() == '/' ? dir_ + name : dir_ + "/" + name;
  }

  // Open only while a wildcard search is under way; null makes FindNext return false.
  DIR* handle_ = nullptr;
  int32_t mask_ = 0;
  std::string dir_;
  std::string namePattern_;
};

}  // namespace

// The caller owns the search and releases it through Done.
DirSearch* PlatformNewDirSearch() { return new PosixDirSearch(); }
