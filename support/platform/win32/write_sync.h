// The files this process changed since the last SyncWrittenFiles
// (platform.h), noted by the Win32 file layer as it writes them.
#pragma once

#include <string>

#include "support/platform/sync_steps.h"

// A write or truncate reached the file of that name.
void NoteFileWritten(const std::string& name);
