// DirSearch over FindFirstFileA, FindNextFileA and FindClose. The system
// matches the pattern (without regard to case, "*.*" finding every name);
// the attribute mask is applied here. A search that finds nothing, or comes
// to its end, gives its handle back at once.

#include <algorithm>
#include <limits>

#include "support/numbers.h"
#include "support/platform/platform.h"
#include "support/platform/system_error.h"
#include "support/platform/win32/win32_api.h"

namespace {

// The DOS stamp of a last-write time, in local time.
int32_t DosStamp(const FILETIME& written) {
  FILETIME local;
  WORD date = 0;
  WORD time = 0;
  if (!FileTimeToLocalFileTime(&written, &local) || !FileTimeToDosDateTime(&local, &date, &time)) {
    date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the first DOS day
    time = 0;
  }
  return static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
}

class Win32DirSearch final : public DirSearch {
 public:
  bool FindFirst(const std::string& pattern, int32_t mask) override {
    FindClose();
    error = 0;
    mask_ = mask;
    if (pattern.empty() || pattern.size() > MaxStringLength) return false;
    WIN32_FIND_DATAA found;
    handle_ = FindFirstFileA(pattern.c_str(), &found);
    if (handle_ == INVALID_HANDLE_VALUE) {
      NoteEnd(GetLastError());
      return false;
    }
    if (Accept(found)) return true;
    return FindNext();
  }

  bool FindNext() override {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    WIN32_FIND_DATAA found;
    while (FindNextFileA(handle_, &found)) {
      if (Accept(found)) return true;
    }
    NoteEnd(GetLastError());
    FindClose();
    return false;
  }

  void FindClose() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  void Done() override {
    FindClose();
    delete this;
  }

 private:
  ~Win32DirSearch() override = default;

  // Why the search ended: no (more) names is no error.
  void NoteEnd(DWORD code) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES || code == 0) return;
    error = static_cast<int>(code);
    NoteSystemError(error);
  }

  // Hidden, system and directory entries need their bit in the mask;
  // read-only and archive never exclude.
  bool Accept(const WIN32_FIND_DATAA& found) {
    constexpr int32_t Excluding = AttrHidden | AttrSystem | AttrDirectory;
    const int32_t attr = static_cast<int32_t>(found.dwFileAttributes & AttrAny);
    if ((attr & Excluding & ~mask_) != 0) return false;
    Name = CutString(found.cFileName);
    Attr = attr;
    Time = DosStamp(found.ftLastWriteTime);
    constexpr DWORD Largest = std::numeric_limits<int32_t>::max();
    Size = static_cast<int32_t>(found.nFileSizeHigh != 0 ? Largest : std::min(found.nFileSizeLow, Largest));
    return true;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  int32_t mask_ = 0;
};

}  // namespace

DirSearch* PlatformNewDirSearch() { return new Win32DirSearch(); }
