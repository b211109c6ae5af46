#include "support/platform/platform.h"

#include <string>
#include <vector>

#include "support/platform/file_ops_watch.h"
#include "support/platform/run_error.h"

namespace {

// What the slots hold until InitPlatform: a call this early is a program
// fault.
DataFile* UnsetDataFile(const std::string&, int32_t) { RunError(RunErrorAbstract); }
TextBuffer* UnsetTextBuffer(int32_t) { RunError(RunErrorAbstract); }
DirSearch* UnsetDirSearch() { RunError(RunErrorAbstract); }

}  // namespace

DataFileFactory NewDataFile = UnsetDataFile;
TextBufferFactory NewTextBuffer = UnsetTextBuffer;
DirSearchFactory NewDirSearch = UnsetDirSearch;

FileOpWatch WatchFileOps = nullptr;

namespace {
// The directory a program path lies in, with its separator; empty when the
// path holds no separator (the current directory) or is a root itself.
std::string DirectoryAbove(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  const std::size_t slash = name.find_last_of("/\\");
  if (slash == std::string::npos || slash + 1 >= name.size()) return "";
  return name.substr(0, slash + 1);
}

// The missing directories of `path`, the deepest first; `existing` gets the
// nearest one above that is there (empty: the current directory).
std::vector<std::string> MissingDirectories(const std::string& path, std::string& existing) {
  std::vector<std::string> missing;
  existing.clear();
  for (std::string at = path; !at.empty(); at = DirectoryAbove(at)) {
    if (IsDirectory(at)) {
      existing = at;
      break;
    }
    missing.push_back(at);
  }
  return missing;
}
}  // namespace

bool MakeDirectories(const std::string& path) {
  std::string existing;
  const std::vector<std::string> missing = MissingDirectories(path, existing);
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    // Another program may have made it in between.
    if (!MakeDirectory(*at) && !IsDirectory(*at)) return false;
  }
  return true;
}

DirectoriesLook LookAtDirectories(const std::string& path, std::string& blocker) {
  blocker.clear();
  std::string existing;
  const std::vector<std::string> missing = MissingDirectories(path, existing);
  if (missing.empty()) return DirectoriesLook::There;
  // The top one missing is made first: something else of its name, or a
  // directory above that takes no entry, stops them all.
  std::string top = missing.back();
  while (top.size() > 1 && (top.back() == '\\' || top.back() == '/')) top.pop_back();
  if (PathExists(top)) {
    blocker = top;
    return DirectoriesLook::CannotBeMade;
  }
  if (!MayMakeEntriesIn(existing.empty() ? std::string(".") : existing)) {
    blocker = existing.empty() ? std::string(".") : existing;
    return DirectoriesLook::CannotBeMade;
  }
  return DirectoriesLook::CanBeMade;
}
