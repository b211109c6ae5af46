// The files this process changed since the last SyncWrittenFiles
// (platform.h), noted by the Win32 file layer as it writes them.
#pragma once

#include <string>

// Whether the run flushes at all (TrackWrittenFiles).
bool SyncEnabled();
// Counts the SyncWrittenFiles calls: a file noted in the current count needs
// no second note until the next one.
unsigned long long SyncGeneration();
// A write or truncate reached the file of that name.
void NoteFileWritten(const std::string& name);
