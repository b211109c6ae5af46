#include "support/platform/platform.h"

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
