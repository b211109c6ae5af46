// Start-up of the Win32 layer and the file utilities. Names go to the system
// as given: it takes "\" and "/" alike and ignores the case of names.

#include "support/platform/platform.h"
#include "support/platform/system_error.h"
#include "support/platform/win32/win32_api.h"

namespace {

TextBuffer* Win32NewTextBuffer(int32_t) { return new TextBuffer(); }

bool FindAny(const std::string& pattern) {
  DirSearch* search = NewDirSearch();
  search->wantTimeAndSize = false;
  const bool found = search->FindFirst(pattern, AttrAny);
  search->FindClose();
  search->Done();
  return found;
}

// Volume and file index of an existing file or directory.
bool FileIdentity(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE handle = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  return known;
}

}  // namespace

void InitPlatform() {
  NewDataFile = PlatformNewDataFile;
  NewTextBuffer = Win32NewTextBuffer;
  NewDirSearch = PlatformNewDirSearch;
}

// The path as given, no separator added: "DIR\" asks whether DIR has any
// entry, "DIR" whether its parent has an entry whose name begins with DIR.
bool DirectoryExists(const std::string& path) { return FindAny(path + "*.*"); }

bool PathExists(const std::string& name) { return FindAny(name); }

bool IsDirectory(const std::string& path) {
  std::string name = path;
  // "C:\" is a drive root and keeps its separator.
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/') && !(name.size() == 3 && name[1] == ':'))
    name.pop_back();
  if (name.empty()) return false;
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsPlainFileOrMissing(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool EraseFile(const std::string& name) {
  if (DeleteFileA(name.c_str()) != 0) return true;
  NoteSystemError(static_cast<int>(GetLastError()));
  return false;
}

PublishResult PublishFile(const std::string& temp, const std::string& name) {
  // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced.
  if (MoveFileExA(temp.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH) != 0) return PublishResult::Done;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? PublishResult::NameTaken : PublishResult::Failed;
}

bool CanEraseFile(const std::string& name) {
  // DeleteFile refuses a read-only file; that is what a tosser's or a
  // copied-from-CD area shows.
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool MoveFileOver(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool MakeDirectory(const std::string& path) {
  std::string name = path;
  // "C:\" is a drive root and keeps its separator.
  if (name.size() != 3 && !name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  if (name.empty()) return false;
  if (CreateDirectoryA(name.c_str(), nullptr) != 0) return true;
  NoteSystemError(static_cast<int>(GetLastError()));
  return false;
}

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  if (!FileIdentity(a, first) || !FileIdentity(b, second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::string HostPath(const std::string& name) { return name; }

void RefreshPathLookups() {}

void KeepConfiguredSpelling(const std::string&, const std::string&) {}

FileStamp GetFileStamp(const std::string& name) {
  FileStamp stamp;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data) == 0) return stamp;
  const auto time = [](const FILETIME& t) {
    return (static_cast<int64_t>(t.dwHighDateTime) << 32) | static_cast<int64_t>(t.dwLowDateTime);
  };
  stamp.valid = true;
  // The creation time tells one entry of the name from a later one.
  stamp.entry = static_cast<uint64_t>(time(data.ftCreationTime));
  stamp.size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | static_cast<int64_t>(data.nFileSizeLow);
  const int64_t written = time(data.ftLastWriteTime);  // 100 ns units
  stamp.seconds = written / 10000000;
  stamp.nanoseconds = written % 10000000 * 100;
  return stamp;
}

int64_t FileClockSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const int64_t ticks = (static_cast<int64_t>(now.dwHighDateTime) << 32) | static_cast<int64_t>(now.dwLowDateTime);
  return ticks / 10000000;
}

bool NameTaken(const std::string& name) { return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

void PauseMilliseconds(int32_t ms) { Sleep(static_cast<DWORD>(ms < 0 ? 0 : ms)); }

// Windows has no query for a lock: it is tried, and given back at once when
// it was had.
bool FirstByteLockedByOther(const std::string& name) {
  const HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at = {};
  bool held = false;
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    UnlockFileEx(handle, 0, 1, 0, &at);
  } else {
    const DWORD error = GetLastError();
    held = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
  }
  CloseHandle(handle);
  return held;
}

std::string ProgramDisplayName(const std::string&) { return "ZORVEL.EXE"; }
