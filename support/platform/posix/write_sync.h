// The files and directories this process changed since the last
// SyncWrittenFiles (platform.h), noted by the POSIX file layer as it writes
// and creates them, with the file system each lies on.
#pragma once

#include <string>
#include <sys/types.h>

#include "support/platform/sync_steps.h"

// A write or truncate reached the file of that host name.
void NoteFileWritten(const std::string& host, dev_t device);
// An entry was made in (or removed from) the directory of that host name.
void NoteEntryMade(const std::string& hostDir);
