// Start-up of the Win32 layer and the file utilities. Names go to the system
// as given: it takes "\" and "/" alike and ignores the case of names.

#include "support/platform/platform.h"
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

bool EraseFile(const std::string& name) { return DeleteFileA(name.c_str()) != 0; }

bool MakeDirectory(const std::string& path) {
  std::string name = path;
  // "C:\" is a drive root and keeps its separator.
  if (name.size() != 3 && !name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  return !name.empty() && CreateDirectoryA(name.c_str(), nullptr) != 0;
}

std::string HostPath(const std::string& name) { return name; }
