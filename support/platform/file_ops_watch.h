// A watch on the file-system operations that the platform layer performs,
// for tests that rebuild from them what a crash could leave on the disk
// (tests/crash_states.h). The POSIX layer reports each operation that
// succeeded, right after it, on the thread that runs the run; nothing
// watches until a test sets the slot.
#pragma once

#include <cstdint>
#include <string>

enum class FileOp : uint8_t {
  Create,          // `path` opened to be made; `offset` 1 when an existing file was emptied
  Write,           // `count` bytes of `bytes` at `offset` of `path`
  Truncate,        // `path` cut (or grown) to `offset` bytes
  SyncData,        // fdatasync of the file `path`
  SyncDirectory,   // fsync of the directory `path`
  SyncFileSystem,  // syncfs of the file system that `path` lies on
  Rename,          // `path` given the name `other`, replacing an entry of that name
  Link,            // `other` made a second name of `path`
  Unlink,          // the name `path` removed
  MakeDirectory,   // the directory `path` made
};

struct FileOpEvent {
  FileOp op;
  const std::string& path;  // host path, as the layer passed it to the system
  const std::string* other = nullptr;
  int64_t offset = 0;
  const uint8_t* bytes = nullptr;
  int64_t count = 0;
};

using FileOpWatch = void (*)(const FileOpEvent&);
extern FileOpWatch WatchFileOps;

inline void ReportFileOp(FileOp op, const std::string& path, int64_t offset = 0, const uint8_t* bytes = nullptr,
                         int64_t count = 0) {
  if (WatchFileOps != nullptr) WatchFileOps(FileOpEvent{op, path, nullptr, offset, bytes, count});
}

inline void ReportFileOp(FileOp op, const std::string& path, const std::string& other) {
  if (WatchFileOps != nullptr) WatchFileOps(FileOpEvent{op, path, &other});
}
